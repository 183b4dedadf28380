import { afterEach, describe, expect, it, vi } from 'vitest';
import { waitFor } from '@testing-library/react';
import { createMockBridge } from '../test/mockBridge';
import { firstScreenLoaded, mountPage, showWhenPainted } from './boot';

const shows = (mock: ReturnType<typeof createMockBridge>) => mock.callsOf('plugin:window|show').length;

describe('a window created hidden shows itself once its page is painted', () => {
  it.each([
    // A visible page paints on its animation frames: the window shows after the second one.
    { visibility: 'visible', beforeFrames: 0, afterOneFrame: 0, afterTwoFrames: 1 },
    // A window not on the screen leaves its page hidden and the engine gives it no frames: it
    // shows at once, and its first paint follows.
    { visibility: 'hidden', beforeFrames: 1, afterOneFrame: 1, afterTwoFrames: 1 },
  ])('$visibility page', async ({ visibility, beforeFrames, afterOneFrame, afterTwoFrames }) => {
    const mock = createMockBridge('minecraft_log_window').install();
    const frames: (() => void)[] = [];
    showWhenPainted({ visibilityState: visibility as DocumentVisibilityState }, (run) => frames.push(run));
    expect(shows(mock)).toBe(beforeFrames);
    frames.shift()?.();
    expect(shows(mock)).toBe(afterOneFrame);
    frames.shift()?.();
    expect(shows(mock)).toBe(afterTwoFrames);
    expect(frames).toHaveLength(0);
  });
});

describe('mountPage', () => {
  afterEach(() => {
    document.body.innerHTML = '';
    delete (document as { visibilityState?: unknown }).visibilityState;
  });

  it('shows a hidden window once, after the first render of its page', async () => {
    const mock = createMockBridge('minecraft_log_window').install();
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.body.innerHTML = '<div id="root"></div>';
    mountPage(<p>the game log</p>, { showAfterFirstPaint: true });
    await waitFor(() => expect(shows(mock)).toBe(1));
    expect(document.body.textContent).toContain('the game log');
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(shows(mock)).toBe(1);
  });
});

describe('the first screen waits for its faces, at most its cap', () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    // Faces that load: the wait ends with them.
    { face: 'loads', doneBy: 10 },
    // A face that fails: no waiting for it; the page draws with the fallback.
    { face: 'fails', doneBy: 0 },
    // A face that never answers: the cap ends the wait.
    { face: 'hangs', doneBy: 1000 },
  ])('a face that $face', async ({ face, doneBy }) => {
    vi.useFakeTimers();
    const load = () =>
      face === 'loads'
        ? new Promise<FontFace[]>((resolve) => setTimeout(() => resolve([]), 10))
        : face === 'fails'
          ? Promise.reject(new Error('not a font'))
          : new Promise<FontFace[]>(() => undefined);
    const doc = { fonts: { load } } as unknown as Document;
    let done = false;
    void firstScreenLoaded(['16px Inter', '16px Archivo'], [], 1000, doc).then(() => (done = true));
    if (doneBy > 0) {
      await vi.advanceTimersByTimeAsync(doneBy - 1);
      expect(done).toBe(false);
    }
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });
});
