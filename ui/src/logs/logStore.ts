import { create } from 'zustand';
import { newParserState, parseLine, splitLines, type LogEntry, type ParserState } from './parser';

export const MAX_ENTRIES = 5000;
export const MAX_LAUNCHER_LINES = 500;

export interface LauncherLine {
  id: number;
  message: string;
  time: Date;
}

interface LogStore {
  entries: Record<string, LogEntry[]>;
  parsers: Record<string, ParserState>;
  launcherLines: Record<string, LauncherLine[]>;
  appendOutput(processId: string, output: string): void;
  appendLines(processId: string, lines: string[]): void;
  clearProcess(processId: string): void;
  addLauncherLine(profileId: string, message: string): void;
  clearLauncherLines(profileId: string): void;
}

let lineCounter = 0;

export const useLogStore = create<LogStore>()((set, get) => ({
  entries: {},
  parsers: {},
  launcherLines: {},
  appendOutput: (processId, output) => get().appendLines(processId, splitLines(output)),
  // One read's lines are parsed and added as one batch.
  appendLines: (processId, lines) => {
    if (lines.length === 0) return;
    const parser = get().parsers[processId] ?? newParserState();
    const now = new Date();
    const added = lines.map((l) => parseLine(l, processId, parser, now));
    const current = get().entries[processId] ?? [];
    let next = current.concat(added);
    if (next.length > MAX_ENTRIES) next = next.slice(next.length - MAX_ENTRIES);
    set((s) => ({ entries: { ...s.entries, [processId]: next }, parsers: { ...s.parsers, [processId]: parser } }));
  },
  clearProcess: (processId) =>
    set((s) => {
      const entries = { ...s.entries };
      const parsers = { ...s.parsers };
      delete entries[processId];
      delete parsers[processId];
      return { entries, parsers };
    }),
  addLauncherLine: (profileId, message) =>
    set((s) => {
      const list = (s.launcherLines[profileId] ?? []).concat({ id: ++lineCounter, message, time: new Date() });
      return { launcherLines: { ...s.launcherLines, [profileId]: list.slice(-MAX_LAUNCHER_LINES) } };
    }),
  clearLauncherLines: (profileId) =>
    set((s) => {
      const next = { ...s.launcherLines };
      delete next[profileId];
      return { launcherLines: next };
    }),
}));
