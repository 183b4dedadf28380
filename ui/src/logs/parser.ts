export type Level = 'ERROR' | 'WARN' | 'INFO' | 'DEBUG' | 'TRACE' | 'UNKNOWN';
export const LEVELS: Level[] = ['ERROR', 'WARN', 'INFO', 'DEBUG', 'TRACE'];

export interface LogEntry {
  id: string;
  processId: string;
  timestamp: Date | null;
  level: Level;
  thread: string | null;
  message: string;
  raw: string;
}

export interface ParserState {
  lastLevel: Level;
  lastThread: string | null;
  nextId: number;
}

export const newParserState = (): ParserState => ({ lastLevel: 'INFO', lastThread: null, nextId: 0 });

const PATTERNS = [
  /^\s*\[(\d{2}:\d{2}:\d{2})\]\s+\[([^/]+)\/([^\]]+)\]:\s*(.*)$/,
  /^\s*\[([^\]]+)\]\s+\[([^/]+)\/([^\]]+)\]\s+\[[^\]]+\]:\s*(.*)$/,
  /^\s*\[([^\]]+)\]\s+\[([^/]+)\/([^\]]+)\]:\s*(.*)$/,
];
const TIME = /(\d{2}):(\d{2}):(\d{2})/;

function toLevel(text: string): Level {
  const up = text.toUpperCase();
  return (LEVELS as string[]).includes(up) ? (up as Level) : 'UNKNOWN';
}

function timeOf(text: string, now: Date): Date {
  const m = TIME.exec(text);
  if (!m) return new Date(now);
  const d = new Date(now);
  d.setHours(Number(m[1]), Number(m[2]), Number(m[3]), 0);
  return d;
}

/** One line of a game session log; a line matching no pattern continues the previous entry. */
export function parseLine(line: string, processId: string, state: ParserState, now: Date = new Date()): LogEntry {
  state.nextId += 1;
  const id = `${processId}-${state.nextId}`;
  for (const re of PATTERNS) {
    const m = re.exec(line);
    if (!m) continue;
    const level = toLevel(m[3]);
    state.lastLevel = level;
    state.lastThread = m[2];
    return { id, processId, timestamp: timeOf(m[1], now), level, thread: m[2], message: m[4].trim(), raw: line };
  }
  return { id, processId, timestamp: null, level: state.lastLevel, thread: state.lastThread, message: line.trimEnd(), raw: line };
}

/** A read's output as its non-blank lines. */
export const splitLines = (output: string) => output.split(/\r?\n/).filter((l) => l.trim() !== '');
