import { describe, expect, it } from 'vitest';
import { newDoc } from './editorLogic';
import { PREVIEW_MAX_BYTES, PreviewMixer, trackGain } from './previewAudio';
import { SeamlessSkip, type VideoLike } from './seamlessSkip';
import { FakeAudioContext, trackFetch } from '../test/fakeAudio';

const mixer = () => {
  const ctx = new FakeAudioContext();
  return { ctx, m: new PreviewMixer(() => ctx as unknown as AudioContext, trackFetch) };
};

describe('preview of the separate tracks', () => {
  const doc = newDoc(10);
  it.each([
    ['left alone', doc, 1, 2, 1],
    ['at 50 %', { ...doc, volumes: { 1: 50 } }, 1, 2, 0.5],
    ['at 200 %', { ...doc, volumes: { 1: 200 } }, 1, 2, 2],
    ['inside a silenced piece of that track', { ...doc, cuts: { ...doc.cuts, muted: { 1: [{ startSeconds: 1.5, endSeconds: 3 }] } } }, 1, 2, 0],
    ['inside a silenced piece of another track', { ...doc, cuts: { ...doc.cuts, muted: { 2: [{ startSeconds: 1.5, endSeconds: 3 }] } } }, 1, 2, 1],
    ['outside its own range while tracks are separate', { ...doc, separate: true, windows: { 1: { start: 4, end: null } } }, 1, 2, 0],
    ['inside its own range while tracks are separate', { ...doc, separate: true, windows: { 1: { start: 4, end: null } } }, 1, 5, 1],
  ])('a track %s plays at the saved loudness', (_, d, stream, t, gain) => expect(trackGain(d, stream, t)).toBe(gain));

  it('starts every track at the picture, follows the sliders live and jumps with the picture', async () => {
    const { ctx, m } = mixer();
    await m.load([
      { stream: 1, path: '/c/track1.opus' },
      { stream: 2, path: '/c/track2.opus' },
    ]);
    m.play(1.2, doc);
    expect(ctx.started).toEqual([
      [1, 1.2],
      [2, 1.2],
    ]);
    m.follow({ ...doc, volumes: { 2: 35 } }, 1.25);
    expect(ctx.gains.map((g) => g.gain.value)).toEqual([1, 0.35]);
    // In step (well within the drift allowed): nothing starts again.
    ctx.currentTime = 1;
    m.follow(doc, 2.25);
    expect(ctx.started).toHaveLength(2);
    // The picture jumped a removed piece: the tracks start again where it went.
    m.follow(doc, 4.6);
    expect(ctx.started.slice(2)).toEqual([
      [1, 4.6],
      [2, 4.6],
    ]);
    m.stop();
    expect(m.position()).toBeNull();
  });

  it.each([
    ['a track that cannot be decoded', [{ stream: 0, path: '/c/track0.opus' }], trackFetch],
    ['a track the shell refuses', [{ stream: 1, path: '/c/track1.opus' }], (async () => ({ ok: false, status: 403 })) as unknown as typeof fetch],
    [
      'a track too large to decode here',
      [{ stream: 1, path: '/c/track1.opus' }],
      (async () => ({ ok: true, status: 200, headers: new Headers({ 'content-length': String(PREVIEW_MAX_BYTES + 1) }), arrayBuffer: async () => new ArrayBuffer(1) })) as unknown as typeof fetch,
    ],
    ['no track at all', [], trackFetch],
  ])('%s: the preview fails as a whole and lets its audio go', async (_, tracks, fetcher) => {
    const made = FakeAudioContext.made.length;
    const m = new PreviewMixer(() => new FakeAudioContext() as unknown as AudioContext, fetcher);
    await expect(m.load(tracks)).rejects.toThrow();
    expect(m.ready).toBe(false);
    expect(FakeAudioContext.made.slice(made).every((c) => c.closed)).toBe(true);
  });
});

type FakeVideo = Omit<VideoLike, 'paused' | 'seeking' | 'readyState'> & { paused: boolean; seeking: boolean; readyState: number; plays: number };

function video(at = 0): FakeVideo {
  const v = {
    currentTime: at,
    paused: false,
    seeking: false,
    readyState: 4,
    muted: false,
    plays: 0,
    style: { visibility: 'hidden' },
    play: async () => {
      v.paused = false;
      v.plays++;
    },
    pause: () => void (v.paused = true),
  };
  return v;
}

describe('playing over removed pieces', () => {
  const removed = [{ startSeconds: 4, endSeconds: 5 }];

  it('the hidden copy waits at the end of the piece, shows for 0.3 s while the picture seeks, then hands back', () => {
    const main = video(2.4);
    const standby = video();
    standby.paused = true;
    const skip = new SeamlessSkip(main, standby);
    expect(skip.step(removed, 10)).toEqual({ time: 2.4, jumped: false });
    expect(standby.currentTime).toBe(0); // 1.6 s before the piece: not yet
    main.currentTime = 2.6;
    skip.step(removed, 10);
    expect([standby.currentTime, standby.paused]).toEqual([5, true]);
    main.currentTime = 4.01;
    expect(skip.step(removed, 10)).toEqual({ time: 5, jumped: true });
    expect([skip.active, standby.style.visibility, standby.paused, main.paused, main.currentTime]).toEqual([true, 'visible', false, true, 5.3]);
    standby.currentTime = 5.2;
    expect(skip.step(removed, 10)).toEqual({ time: 5.2, jumped: false });
    // The picture is still seeking when the 0.3 s are over: the copy shows a little longer.
    standby.currentTime = 5.31;
    main.seeking = true;
    expect(skip.step(removed, 10).time).toBe(5.31);
    main.seeking = false;
    expect(skip.step(removed, 10)).toEqual({ time: 5.3, jumped: false });
    expect([skip.active, standby.style.visibility, standby.paused, main.plays, skip.count]).toEqual([false, 'hidden', true, 1, 1]);
  });

  it.each([
    ['the copy is still seeking', (s: FakeVideo) => (s.seeking = true)],
    ['the copy has no frame yet', (s: FakeVideo) => (s.readyState = 1)],
  ])('when %s, the picture jumps the piece itself', (_, spoil) => {
    const main = video(3);
    const standby = video();
    const skip = new SeamlessSkip(main, standby);
    skip.step(removed, 10);
    spoil(standby);
    main.currentTime = 4.02;
    expect(skip.step(removed, 10)).toEqual({ time: 5, jumped: true });
    expect([skip.active, main.currentTime, main.paused, standby.style.visibility]).toEqual([false, 5, false, 'hidden']);
  });

  it('a piece reaching the end of the range is jumped straight to the end', () => {
    const main = video(8.9);
    const standby = video();
    const skip = new SeamlessSkip(main, standby);
    const toEnd = [{ startSeconds: 9, endSeconds: 10 }];
    skip.step(toEnd, 10);
    main.currentTime = 9;
    expect(skip.step(toEnd, 10)).toEqual({ time: 10, jumped: true });
    expect(skip.active).toBe(false);
  });

  it('pausing during the takeover leaves the picture paused where the copy was', () => {
    const main = video(3.5);
    const standby = video();
    const skip = new SeamlessSkip(main, standby);
    skip.step(removed, 10);
    main.currentTime = 4;
    skip.step(removed, 10);
    standby.currentTime = 5.1;
    skip.handBack(false);
    expect([skip.active, main.paused, main.currentTime, standby.paused, standby.style.visibility]).toEqual([false, true, 5.1, true, 'hidden']);
  });
});
