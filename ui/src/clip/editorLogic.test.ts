import { describe, expect, it } from 'vitest';
import {
  clampEnd,
  clampStart,
  createHistory,
  errorBelongs,
  formatTime,
  fromView,
  keptLength,
  newDoc,
  newOverlay,
  rulerLabel,
  rulerStep,
  saveArgs,
  startPiece,
  storePiece,
  toView,
  upperCamel,
} from './editorLogic';

describe('clip editor rules', () => {
  it.each([
    ['start past end − 0.5', () => clampStart(9.8, 10), 9.5],
    ['start below 0', () => clampStart(-1, 10), 0],
    ['end before start + 0.5', () => clampEnd(2.1, 2, 10), 2.5],
    ['end past the clip', () => clampEnd(12, 2, 10), 10],
  ])('limits: %s', (_name, f, want) => expect(f()).toBeCloseTo(want));

  it.each([
    ['0.3 s for a short kept length, around the playhead', 5, 1, { start: 0, end: 10 }, [4.85, 5.15]],
    ['15 % of a long kept length', 30, 60, { start: 0, end: 60 }, [25.5, 34.5]],
    ['clamped into its lane at the lane start', 0.05, 10, { start: 0, end: 10 }, [0, 1.5]],
    ['clamped at the lane end', 9.99, 10, { start: 2, end: 10 }, [8.5, 10]],
  ] as const)('a new cut: %s', (_name, playhead, kept, lane, [from, to]) => {
    const p = startPiece(playhead, kept, lane)!;
    expect(p.startSeconds).toBeCloseTo(from);
    expect(p.endSeconds).toBeCloseTo(to);
  });

  it('touching and overlapping pieces merge; a piece leaving under 0.5 s is refused', () => {
    const lane = { start: 0, end: 3 };
    let r = storePiece([], { startSeconds: 0.5, endSeconds: 1 }, lane);
    expect(r.ok).toBe(true);
    r = storePiece(r.ok ? r.pieces : [], { startSeconds: 1, endSeconds: 1.5 }, lane);
    expect(r).toEqual({ ok: true, pieces: [{ startSeconds: 0.5, endSeconds: 1.5 }] });
    r = storePiece(r.ok ? r.pieces : [], { startSeconds: 1.2, endSeconds: 2.0 }, lane);
    expect(r).toEqual({ ok: true, pieces: [{ startSeconds: 0.5, endSeconds: 2 }] });
    expect(storePiece(r.ok ? r.pieces : [], { startSeconds: 0, endSeconds: 2.6 }, lane)).toEqual({ ok: false });
    // 0.4 s clip: nothing fits to be cut out.
    expect(storePiece([], startPiece(0.2, 0.4, { start: 0, end: 0.4 })!, { start: 0, end: 0.4 })).toEqual({ ok: false });
  });

  it('view time skips removed pieces, both ways; the kept length leaves them out', () => {
    const removed = [{ startSeconds: 2, endSeconds: 3 }];
    expect(toView(1, removed)).toBe(1);
    expect(toView(2.5, removed)).toBe(2);
    expect(toView(4, removed)).toBe(3);
    expect(fromView(3, removed)).toBe(4);
    expect(fromView(1.5, removed)).toBe(1.5);
    const doc = { ...newDoc(10), cuts: { removed, blanked: [], muted: {} } };
    expect(keptLength(doc)).toBe(9);
  });

  it.each([
    [3, 0.5, 5],
    [0.9, 0.1, 5],
    [100, 10, 5],
    [5000, 600, 6],
    [9000, 1200, 6],
  ])('ruler for %s s: %s s steps, %s minor', (span, step, minor) => expect(rulerStep(span)).toEqual({ step, minor }));

  it.each([
    [65.99, '1:05.9'],
    [0, '0:00.0'],
    [600.05, '10:00.0'],
  ])('%s s shows as %s', (s, text) => expect(formatTime(s)).toBe(text));

  it('ruler labels carry tenths only below 1 s steps', () => {
    expect(rulerLabel(90, 30)).toBe('1:30');
    expect(rulerLabel(1.5, 0.5)).toBe('0:01.5');
  });

  it('undo keeps 100 steps', () => {
    const h = createHistory(0);
    for (let i = 1; i <= 150; i++) h.push(i);
    let steps = 0;
    while (h.undo() !== null) steps++;
    expect(steps).toBe(100);
    expect(h.present).toBe(50);
    expect(h.redo()).toBe(51);
  });

  it('volumes only → clip_trim; an overlay, a shape or a cut → clip_export_vertical with the pieces', () => {
    const tracks = [
      { stream: 1, label: 'Game', adjustable: true, peaks: [] },
      { stream: 2, label: 'Microphone', adjustable: true, peaks: [] },
    ];
    const doc = { ...newDoc(10), volumes: { 1: 50 } };
    const trim = saveArgs('/c/a.mp4', doc, tracks);
    expect(trim.cmd).toBe('clip_trim');
    expect(trim.args.levels).toEqual([
      { stream: 1, volume: 50, offsetSeconds: 0, startSeconds: null, endSeconds: null },
      { stream: 2, volume: 100, offsetSeconds: 0, startSeconds: null, endSeconds: null },
    ]);
    expect(saveArgs('/c/a.mp4', { ...doc, overlays: [newOverlay('box', doc)] }, tracks).cmd).toBe('clip_export_vertical');
    expect(saveArgs('/c/a.mp4', { ...doc, shape: 'square' }, tracks).cmd).toBe('clip_export_vertical');
    const cut = saveArgs('/c/a.mp4', { ...doc, cuts: { removed: [{ startSeconds: 1, endSeconds: 2 }], blanked: [], muted: { 2: [{ startSeconds: 3, endSeconds: 4 }] } } }, tracks);
    expect(cut.cmd).toBe('clip_export_vertical');
    expect(cut.args).toMatchObject({ removed: [{ startSeconds: 1, endSeconds: 2 }], muted: [{ stream: 2, startSeconds: 3, endSeconds: 4 }] });
  });

  it.each([
    [{ code: 'clip_write', source: 'C:\\Clips\\A.MP4' }, true],
    [{ code: 'protocol' }, true],
    [{ code: 'clip_write', source: 'c:/clips/b.mp4' }, false],
    [{ code: 'buffer_empty', source: 'c:/clips/a.mp4' }, false],
  ])('clip_error %j belongs to the clip: %s', (payload, want) => expect(errorBelongs(payload, 'c:/clips/a.mp4')).toBe(want));

  it('error codes become key names', () => expect(upperCamel('buffer_empty')).toBe('BufferEmpty'));
});
