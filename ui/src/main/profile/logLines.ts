import { LEVELS, newParserState, parseLine, type Level } from '../../logs/parser';

export type LineLevel = Exclude<Level, 'UNKNOWN'>;
export const LINE_LEVELS = LEVELS as LineLevel[];

/** One line of a log file as the logs tab shows it. */
export interface FileLine {
  id: number;
  raw: string;
  timestamp: string | null;
  thread: string | null;
  /** The line's own level, or the last level seen before it (continuation lines). */
  level: LineLevel | null;
  text: string;
}

const STAMP = /^\s*\[([^\]]+)\]/;

/** A log file's text as lines: each parsed by the window-wide parser, levels carried forward. */
export function parseLogFile(content: string): FileLine[] {
  const state = newParserState();
  const lines = content.split(/\r?\n/);
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  let lastLevel: LineLevel | null = null;
  let lastThread: string | null = null;
  const out: FileLine[] = new Array(lines.length);
  for (let i = 0; i < lines.length; i++) {
    const raw = lines[i];
    const e = parseLine(raw, 'f', state);
    if (e.timestamp !== null) {
      // A line of one of the three forms: its level counts only when it is one of the five.
      const own = e.level === 'UNKNOWN' ? null : e.level;
      if (own) lastLevel = own;
      lastThread = e.thread;
      out[i] = { id: i, raw, timestamp: STAMP.exec(raw)?.[1] ?? null, thread: e.thread, level: own ?? lastLevel, text: e.message };
    } else {
      out[i] = { id: i, raw, timestamp: null, thread: lastThread, level: lastLevel, text: raw.trimEnd() };
    }
  }
  return out;
}

/**
 * The lines shown: a line whose level is switched off is hidden, one without any level only when
 * every level is off; a search must be found in the text, thread and level (ignoring case).
 */
export function filterLogLines(lines: FileLine[], enabled: ReadonlySet<LineLevel>, search: string): FileLine[] {
  const q = search.trim().toLowerCase();
  const noneOn = enabled.size === 0;
  const out: FileLine[] = [];
  for (const l of lines) {
    if (l.level ? !enabled.has(l.level) : noneOn) continue;
    if (q && !`${l.text} ${l.thread ?? ''} ${l.level ?? ''}`.toLowerCase().includes(q)) continue;
    out.push(l);
  }
  return out;
}

export const DEFAULT_LEVELS: LineLevel[] = ['ERROR', 'WARN', 'INFO', 'DEBUG'];
