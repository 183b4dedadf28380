// The clip editor's edit document and the rules every control applies to it (times in seconds of the source clip).

const MIN_KEEP = 0.5;
export const MIN_PIECE = 0.1;
export const MIN_OVERLAY_TIME = 0.5;
const MAX_HISTORY = 100;

export interface Piece {
  startSeconds: number;
  endSeconds: number;
}

export type Shape = 'original' | 'vertical' | 'square' | 'wide';
export type OverlayKind = 'blur' | 'box' | 'arrow' | 'text';
export type Direction = 'top_left' | 'top' | 'top_right' | 'left' | 'right' | 'bottom_left' | 'bottom' | 'bottom_right';

export interface Overlay {
  kind: OverlayKind;
  left: number;
  top: number;
  width: number;
  height: number;
  startSeconds: number;
  endSeconds: number;
  strength?: number;
  colour?: number;
  thickness?: number;
  towards?: Direction;
  content?: string;
  size?: number;
  align?: 'left' | 'center' | 'right';
  vertical?: 'top' | 'center' | 'bottom';
}

export interface Range {
  start: number | null;
  end: number | null;
}

export interface EditDoc {
  start: number;
  end: number;
  picture: Range;
  windows: Record<number, Range>;
  volumes: Record<number, number>;
  shape: Shape;
  separate: boolean;
  overlays: Overlay[];
  cuts: { removed: Piece[]; blanked: Piece[]; muted: Record<number, Piece[]> };
}

export interface AudioTrack {
  stream: number;
  label: string;
  adjustable: boolean;
  peaks: number[];
}

export const newDoc = (duration: number): EditDoc => ({
  start: 0,
  end: duration,
  picture: { start: null, end: null },
  windows: {},
  volumes: {},
  shape: 'original',
  separate: false,
  overlays: [],
  cuts: { removed: [], blanked: [], muted: {} },
});

export const round2 = (x: number) => Math.round(x * 100) / 100;
const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

/** Linked tracks: the start moves within 0 .. end − 0.5 s, the end within start + 0.5 s .. duration. */
export const clampStart = (v: number, end: number) => clamp(v, 0, Math.max(0, end - MIN_KEEP));
export const clampEnd = (v: number, start: number, duration: number) => clamp(v, Math.min(duration, start + MIN_KEEP), duration);

/** A range inside an outer range, at least 0.5 s long (start or end moved). */
export function clampInner(which: 'start' | 'end', v: number, other: number, outer: { start: number; end: number }): number {
  if (which === 'start') return clamp(v, outer.start, Math.max(outer.start, other - MIN_KEEP));
  return clamp(v, Math.min(outer.end, other + MIN_KEEP), outer.end);
}

/** Minutes, ":", two-digit seconds, "." and tenths (cut off, not rounded). */
export function formatTime(seconds: number): string {
  const tenths = Math.floor(Math.max(0, seconds) * 10 + 1e-6);
  const m = Math.floor(tenths / 600);
  const s = Math.floor((tenths % 600) / 10);
  return `${m}:${String(s).padStart(2, '0')}.${tenths % 10}`;
}

export const formatLength = (seconds: number) => `${seconds.toFixed(1)} s`;

/** Pieces of one list sorted, with overlapping or touching ones joined. */
export function mergePieces(list: Piece[]): Piece[] {
  const sorted = [...list].sort((a, b) => a.startSeconds - b.startSeconds);
  const out: Piece[] = [];
  for (const p of sorted) {
    const last = out[out.length - 1];
    if (last && p.startSeconds <= last.endSeconds + 1e-9) last.endSeconds = Math.max(last.endSeconds, p.endSeconds);
    else out.push({ ...p });
  }
  return out;
}

/** Seconds of the pieces inside [from, to]. */
export function coveredIn(pieces: Piece[], from: number, to: number): number {
  return mergePieces(pieces).reduce((sum, p) => sum + Math.max(0, Math.min(to, p.endSeconds) - Math.max(from, p.startSeconds)), 0);
}

/** The kept length: the clip range minus the removed time in it. */
export const keptLength = (doc: EditDoc) => doc.end - doc.start - coveredIn(doc.cuts.removed, doc.start, doc.end);

/**
 * A new piece around the playhead: max(0.3 s, 15 % of the kept length), moved into the lane's
 * range and cut to it; none when less than 0.1 s fits.
 */
export function startPiece(playhead: number, kept: number, lane: { start: number; end: number }): Piece | null {
  const length = Math.max(0.3, 0.15 * kept);
  let from = playhead - length / 2;
  let to = from + length;
  if (from < lane.start) {
    to += lane.start - from;
    from = lane.start;
  }
  if (to > lane.end) {
    from -= to - lane.end;
    to = lane.end;
  }
  from = Math.max(from, lane.start);
  if (to - from < MIN_PIECE) return null;
  return { startSeconds: from, endSeconds: to };
}

export type StoreResult = { ok: true; pieces: Piece[] } | { ok: false };

/** Stores a piece into a list (rounded to 0.01 s, merged) unless less than 0.5 s of the lane would stay. */
export function storePiece(list: Piece[], piece: Piece, lane: { start: number; end: number }): StoreResult {
  const rounded = { startSeconds: round2(piece.startSeconds), endSeconds: round2(piece.endSeconds) };
  if (rounded.endSeconds - rounded.startSeconds < MIN_PIECE - 1e-9) return { ok: false };
  const pieces = mergePieces([...list, rounded]);
  const left = lane.end - lane.start - coveredIn(pieces, lane.start, lane.end);
  if (left < MIN_KEEP - 1e-9) return { ok: false };
  return { ok: true, pieces };
}

/** Clip time to timeline time: the removed time before the point is taken out. */
export function toView(t: number, removed: Piece[]): number {
  return t - coveredIn(removed, -Infinity, t);
}

/** Timeline time back to clip time: the removed pieces before it are added back. */
export function fromView(v: number, removed: Piece[]): number {
  let t = v;
  for (const p of mergePieces(removed)) {
    if (p.startSeconds <= t + 1e-9) t += p.endSeconds - p.startSeconds;
    else break;
  }
  return t;
}

const STEPS = [0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300];
const MINORS = [5, 4, 5, 4, 4, 5, 5, 3, 6, 4, 4, 5];

/** The ruler's major step for a span: at most 12 major ticks; past 300 s a multiple of 600 s. */
export function rulerStep(span: number): { step: number; minor: number } {
  for (let i = 0; i < STEPS.length; i++) if (span / STEPS[i] <= 12) return { step: STEPS[i], minor: MINORS[i] };
  return { step: Math.max(1, Math.ceil(span / 12 / 600)) * 600, minor: 6 };
}

export function rulerLabel(t: number, step: number): string {
  const m = Math.floor(t / 60 + 1e-9);
  const s = t - m * 60;
  if (step >= 1) return `${m}:${String(Math.floor(s + 1e-6)).padStart(2, '0')}`;
  return formatTime(t);
}

/** A bounded undo history of edit documents. */
export function createHistory<T>(first: T, max = MAX_HISTORY) {
  let past: T[] = [];
  let present = first;
  let future: T[] = [];
  return {
    get present() {
      return present;
    },
    push(next: T) {
      past.push(present);
      if (past.length > max) past = past.slice(past.length - max);
      present = next;
      future = [];
    },
    undo(): T | null {
      const prev = past.pop();
      if (prev === undefined) return null;
      future.push(present);
      present = prev;
      return present;
    },
    redo(): T | null {
      const next = future.pop();
      if (next === undefined) return null;
      past.push(present);
      present = next;
      return present;
    },
    get depth() {
      return past.length;
    },
  };
}

const NAMES: Record<OverlayKind, string> = { blur: 'Blur', box: 'Box', arrow: 'Arrow', text: 'Text' };

/** "Blur <n>", "Box <n>"…: the kind and its number among the overlays of that kind. */
export function overlayName(list: Overlay[], index: number): string {
  const kind = list[index].kind;
  const n = list.slice(0, index + 1).filter((o) => o.kind === kind).length;
  return `${NAMES[kind]} ${n}`;
}

export function newOverlay(kind: OverlayKind, doc: EditDoc): Overlay {
  const base = { kind, left: 0.25, top: 0.25, width: 0.5, height: 0.5, startSeconds: doc.start, endSeconds: doc.end };
  if (kind === 'blur') return { ...base, strength: 12 };
  if (kind === 'box') return { ...base, colour: 0xffffff };
  if (kind === 'arrow') return { ...base, colour: 0xffffff, thickness: 6, towards: 'bottom_right' };
  return { ...base, content: 'Your text', size: 48, colour: 0xffffff, align: 'center', vertical: 'center' };
}

/** Nothing but trimming and volumes: the engine's trim job; anything more: the shape export. */
export const needsExport = (doc: EditDoc) =>
  doc.overlays.length > 0 ||
  doc.shape !== 'original' ||
  doc.cuts.removed.length > 0 ||
  doc.cuts.blanked.length > 0 ||
  Object.values(doc.cuts.muted).some((l) => l.length > 0);

/** The track levels sent on save: one per adjustable track, or the only track. */
export function trackLevels(doc: EditDoc, tracks: AudioTrack[]) {
  const chosen = tracks.length === 1 ? tracks : tracks.filter((x) => x.adjustable);
  return chosen.map((x) => ({
    stream: x.stream,
    volume: doc.volumes[x.stream] ?? 100,
    offsetSeconds: 0,
    startSeconds: doc.separate ? (doc.windows[x.stream]?.start ?? null) : null,
    endSeconds: doc.separate ? (doc.windows[x.stream]?.end ?? null) : null,
  }));
}

/** The arguments of the save job for a document. */
export function saveArgs(path: string, doc: EditDoc, tracks: AudioTrack[]) {
  const levels = trackLevels(doc, tracks);
  const videoStartSeconds = doc.separate ? doc.picture.start : null;
  const videoEndSeconds = doc.separate ? doc.picture.end : null;
  if (!needsExport(doc)) return { cmd: 'clip_trim', args: { path, startSeconds: doc.start, endSeconds: doc.end, videoStartSeconds, videoEndSeconds, levels } };
  const muted = Object.entries(doc.cuts.muted).flatMap(([stream, list]) => list.map((p) => ({ stream: Number(stream), ...p })));
  return {
    cmd: 'clip_export_vertical',
    args: {
      path,
      shape: doc.shape,
      overlays: doc.overlays,
      startSeconds: doc.start,
      endSeconds: doc.end,
      levels,
      videoStartSeconds,
      videoEndSeconds,
      removed: doc.cuts.removed,
      blanked: doc.cuts.blanked,
      muted,
    },
  };
}

/** Paths compared as the engine may write them: "\" read as "/", letter case ignored. */
export const samePath = (a: string, b: string) => a.replace(/\\/g, '/').toLowerCase() === b.replace(/\\/g, '/').toLowerCase();

/** A "clip_error" about this clip: a write or protocol failure naming no source or this one. */
export function errorBelongs(payload: { code?: string; source?: string | null } | null | undefined, path: string): boolean {
  if (!payload || (payload.code !== 'clip_write' && payload.code !== 'protocol')) return false;
  return !payload.source || samePath(payload.source, path);
}

/** The user agent names Linux (and not Android): no capture engine there. */
export const isLinux = (ua: string = navigator.userAgent) => /linux/i.test(ua) && !/android/i.test(ua);
export const isMac = (ua: string = navigator.userAgent) => /mac os|macintosh/i.test(ua);

/** Where a time sits among 14 equal parts: the middle of each. */
export const stripTimes = (duration: number, count = 14) => Array.from({ length: count }, (_, i) => ((i + 0.5) * duration) / count);

/** Peaks reduced to at most `columns` columns, each the highest of its share. */
export function reducePeaks(peaks: number[], columns = 320): number[] {
  if (peaks.length <= columns) return peaks;
  const out: number[] = [];
  for (let c = 0; c < columns; c++) {
    const from = Math.floor((c * peaks.length) / columns);
    const to = Math.max(from + 1, Math.floor(((c + 1) * peaks.length) / columns));
    out.push(Math.max(...peaks.slice(from, to)));
  }
  return out;
}

/** "buffer_empty" → "BufferEmpty". */
export const upperCamel = (code: string) =>
  code
    .split('_')
    .filter(Boolean)
    .map((w) => w[0].toUpperCase() + w.slice(1))
    .join('');
