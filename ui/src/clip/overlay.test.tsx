import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { setBridgeImplementation } from '../shared/bridge';
import { createMockBridge, type MockBridge } from '../test/mockBridge';
import { CaptureOverlay } from './CaptureOverlay';
import { newDoc, newOverlay } from './editorLogic';
import { saveClip } from './saveJob';

const tones: number[] = [];
class FakeAudioContext {
  currentTime = 0;
  destination = {};
  createOscillator() {
    const osc = { type: '', frequency: { value: 0 }, connect: (x: unknown) => x, start: () => tones.push(osc.frequency.value), stop: () => undefined };
    return osc;
  }
  createGain() {
    return { gain: { setValueAtTime: () => undefined, linearRampToValueAtTime: () => undefined, exponentialRampToValueAtTime: () => undefined }, connect: (x: unknown) => x };
  }
  close() {
    return Promise.resolve();
  }
}

let mock: MockBridge;
beforeEach(() => {
  tones.length = 0;
  vi.stubGlobal('AudioContext', FakeAudioContext);
  mock = createMockBridge('clip-overlay').answer('capture_show_overlay', null).answer('capture_hide_overlay', null).install();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setBridgeImplementation(null);
});

describe('capture overlay', () => {
  it.each([
    ['buffer_empty', 'Nothing to save yet', 'Play for a few seconds, then press again.'],
    ['something_new', 'Could not save the clip', null],
  ])('error %s shows its card', async (code, title, hint) => {
    render(<CaptureOverlay />);
    await act(async () => mock.emit('clip_error', { code }));
    expect(screen.getByText(title)).toBeInTheDocument();
    if (hint) expect(screen.getByText(hint)).toBeInTheDocument();
    else expect(screen.getByTestId('capture-card').querySelectorAll('span.small')).toHaveLength(0);
    expect(tones).toEqual([740, 554]);
  });

  it('"audio_device" is ignored', async () => {
    render(<CaptureOverlay />);
    await act(async () => mock.emit('clip_error', { code: 'audio_device' }));
    expect(screen.queryByTestId('capture-card')).toBeNull();
    expect(tones).toEqual([]);
  });

  it('two "clip_saved" 1 s apart: the second card stays its full 3 s; tones 880 then 1318.5 Hz', async () => {
    vi.useFakeTimers();
    render(<CaptureOverlay />);
    await act(async () => mock.emit('clip_saved', { duration_seconds: 29.6, size_bytes: 41_600_000 }));
    expect(screen.getByText('30 seconds · 42 MB')).toBeInTheDocument();
    expect(tones).toEqual([880, 1318.5]);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await act(async () => mock.emit('clip_saved', { duration_seconds: 10, size_bytes: 5_000_000 }));
    await act(() => vi.advanceTimersByTimeAsync(2900));
    expect(screen.getByText('10 seconds · 5 MB')).toBeInTheDocument();
    expect(screen.getByTestId('capture-card')).toHaveClass('fading');
    await act(() => vi.advanceTimersByTimeAsync(150));
    expect(screen.queryByTestId('capture-card')).toBeNull();
    expect(mock.callsOf('capture_hide_overlay')).toHaveLength(1);
  });
});

const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)';
const LINUX = 'Mozilla/5.0 (X11; Linux x86_64)';

describe('saving an edit', () => {
  it('a "clip_error" "clip_write" naming the path with backslashes and other case ends it as failed', async () => {
    mock.answer('clip_export_vertical', 'C:/Clips/a_edited.mp4');
    const doc = newDoc(10);
    const saving = saveClip('C:/Clips/a.mp4', { ...doc, overlays: [newOverlay('text', doc)] }, [], () => undefined, WINDOWS);
    await vi.waitFor(() => expect(mock.callsOf('clip_export_vertical')).toHaveLength(1));
    mock.emit('clip_error', { code: 'clip_write', source: 'c:\\CLIPS\\other.mp4' });
    mock.emit('clip_error', { code: 'clip_write', source: 'c:\\CLIPS\\A.MP4' });
    expect(await saving).toEqual({ ok: false, message: 'The clip could not be saved' });
    expect(mock.listenerCount('clip_error')).toBe(0);
  });

  it('volumes only: clip_trim, done on "clip_trimmed" of this clip', async () => {
    mock.answer('clip_trim', '/c/a_trimmed.mp4');
    const saving = saveClip('/c/a.mp4', { ...newDoc(10), volumes: { 1: 40 } }, [{ stream: 1, label: 'Game', adjustable: true, peaks: [] }], () => undefined, WINDOWS);
    await vi.waitFor(() => expect(mock.callsOf('clip_trim')).toHaveLength(1));
    mock.emit('clip_trimmed', { source: '/c/other.mp4' });
    mock.emit('clip_trimmed', { source: '/c/a.mp4' });
    expect(await saving).toEqual({ ok: true });
  });

  it('on Linux no job is sent and the save fails at once', async () => {
    expect(await saveClip('/c/a.mp4', newDoc(10), [], () => undefined, LINUX)).toEqual({ ok: false, message: 'The clip could not be saved' });
    expect(mock.calls.filter((c) => c.cmd.startsWith('clip_'))).toHaveLength(0);
  });
});
