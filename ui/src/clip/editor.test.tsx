import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { GlobalModalHost, closeAllModals } from '../shared/modals';
import { setBridgeImplementation } from '../shared/bridge';
import { createMockBridge } from '../test/mockBridge';
import { ClipEditorWindow } from './ClipEditor';
import { FakeAudioContext, trackFetch } from '../test/fakeAudio';

beforeAll(() => {
  // jsdom plays no video: the clip reads as a loaded 10 s one.
  Object.defineProperty(HTMLMediaElement.prototype, 'duration', { configurable: true, get: () => 10 });
  Object.defineProperty(HTMLMediaElement.prototype, 'readyState', { configurable: true, get: () => 4 });
  if (!('ResizeObserver' in window))
    vi.stubGlobal(
      'ResizeObserver',
      class {
        observe() {}
        disconnect() {}
        unobserve() {}
      },
    );
});
afterEach(() => {
  setBridgeImplementation(null);
  act(() => closeAllModals());
});

describe('clip editor window', () => {
  it('Ctrl+Z in the overlay text field edits the text; outside it, it undoes', async () => {
    createMockBridge().answer('clip_editor_current', { path: '/c/a.webm', name: 'a' }).answer('clip_details', { audioTracks: [] }).install();
    render(
      <>
        <ClipEditorWindow />
        <GlobalModalHost />
      </>,
    );
    fireEvent.click(await screen.findByRole('button', { name: /Text/ }));
    const field = await screen.findByTestId('clip-text-field');
    field.focus();
    fireEvent.change(field, { target: { value: 'Hello' } });
    fireEvent.keyDown(field, { key: 'z', ctrlKey: true });
    expect(screen.getByTestId('clip-overlay-0')).toBeInTheDocument();
    expect(screen.getByTestId('clip-text-field')).toHaveValue('Hello');
    field.blur();
    await waitFor(() => expect(document.activeElement).not.toBe(field));
    await new Promise((r) => setTimeout(r, 10));
    fireEvent.keyDown(window, { key: 'z', ctrlKey: true });
    fireEvent.keyDown(window, { key: 'z', ctrlKey: true });
    await waitFor(() => expect(screen.queryByTestId('clip-overlay-0')).toBeNull());
  });

  it("the window manager's close request asks before unsaved changes are lost; Keep editing stays", async () => {
    const mock = createMockBridge('clip_editor').answer('clip_editor_current', { path: '/c/a.webm', name: 'a' }).answer('clip_details', { audioTracks: [] }).answer('clip_editor_close', null).install();
    render(
      <>
        <ClipEditorWindow />
        <GlobalModalHost />
      </>,
    );
    const box = await screen.findByRole('button', { name: /Box/ });
    // Nothing changed yet: the window closes at once.
    act(() => mock.emit('close-requested', null));
    await waitFor(() => expect(mock.callsOf('clip_editor_close')).toHaveLength(1));
    fireEvent.click(box);
    await screen.findByTestId('clip-overlay-0');
    act(() => mock.emit('close-requested', null));
    await screen.findByText('Close the editor?');
    // A second request while the question is open is ignored.
    act(() => mock.emit('close-requested', null));
    expect(screen.getAllByText('Close the editor?')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Keep editing' }));
    await waitFor(() => expect(mock.callsOf('plugin:event|emit').map((c) => c.args.event)).toEqual(['clip_editor_stayed']));
    expect(mock.callsOf('clip_editor_close')).toHaveLength(1);
    act(() => mock.emit('close-requested', null));
    fireEvent.click(await screen.findByRole('button', { name: 'Discard changes' }));
    await waitFor(() => expect(mock.callsOf('clip_editor_close')).toHaveLength(2));
  });

  it('a menu closes on Escape, keeping the chosen overlay, and on a press outside the menu bar', async () => {
    createMockBridge().answer('clip_editor_current', { path: '/c/a.webm', name: 'a' }).answer('clip_details', { audioTracks: [] }).install();
    render(<ClipEditorWindow />);
    fireEvent.click(await screen.findByRole('button', { name: /Text/ }));
    await screen.findByTestId('clip-text-field');
    fireEvent.click(screen.getByRole('button', { name: 'File' }));
    expect(screen.getByRole('menuitem', { name: /Save/ })).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    expect(screen.getByTestId('clip-text-field')).toBeInTheDocument();
    // Another menu's title inside the bar switches menus; a press outside the bar closes it.
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.mouseDown(screen.getByRole('button', { name: 'View' }));
    fireEvent.click(screen.getByRole('button', { name: 'View' }));
    expect(screen.getByRole('menuitemcheckbox', { name: /Tools/ })).toBeInTheDocument();
    fireEvent.mouseDown(screen.getByTestId('clip-text-field'));
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    // Without a menu, Escape lets go of the overlay.
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByTestId('clip-text-field')).toBeNull());
  });

  it('listens to the window\'s keys once, not again on each render', async () => {
    const added = vi.spyOn(window, 'addEventListener');
    createMockBridge().answer('clip_editor_current', { path: '/c/a.webm', name: 'a' }).answer('clip_details', { audioTracks: [] }).install();
    render(<ClipEditorWindow />);
    fireEvent.click(await screen.findByRole('button', { name: /Text/ }));
    const keyListeners = () => added.mock.calls.filter(([type]) => type === 'keydown').length;
    const before = keyListeners();
    for (const text of ['a', 'ab', 'abc']) fireEvent.change(await screen.findByTestId('clip-text-field'), { target: { value: text } });
    await waitFor(() => expect(screen.getByTestId('clip-text-field')).toHaveValue('abc'));
    expect(keyListeners()).toBe(before);
    added.mockRestore();
  });

  describe('audio preview of separate tracks', () => {
    const tracks = [
      { stream: 1, label: 'Game', adjustable: true, peaks: [10, 200] },
      { stream: 2, label: 'Microphone', adjustable: true, peaks: [50, 60] },
    ];
    let paused = true;
    const realFetch = globalThis.fetch;
    afterEach(() => {
      paused = true;
      globalThis.fetch = realFetch;
      delete (globalThis as { AudioContext?: unknown }).AudioContext;
    });
    const open = () => {
      (globalThis as { AudioContext?: unknown }).AudioContext = FakeAudioContext;
      globalThis.fetch = trackFetch;
      // jsdom plays nothing: play() and pause() only report, as a browser does.
      Object.defineProperty(HTMLMediaElement.prototype, 'paused', { configurable: true, get: () => paused });
      vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
        paused = false;
        this.dispatchEvent(new Event('play'));
        return Promise.resolve();
      });
      vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(function (this: HTMLMediaElement) {
        paused = true;
        this.dispatchEvent(new Event('pause'));
      });
      const mock = createMockBridge('clip_editor')
        .answer('clip_editor_current', { path: 'C:/clips/a.mp4', name: 'a' })
        .answer('clip_details', { audioTracks: tracks })
        .answer('clip_prepare_preview', null)
        .install();
      render(<ClipEditorWindow />);
      return mock;
    };

    it('plays the decoded tracks with the sliders once the preview of this clip is ready', async () => {
      const mock = open();
      await screen.findByText('Preparing the preview. Until then it plays the original mix.');
      await waitFor(() => expect(mock.callsOf('clip_prepare_preview').map((c) => c.args)).toEqual([{ path: 'C:/clips/a.mp4' }]));
      const made = FakeAudioContext.made.length;
      act(() => mock.emit('clip_audio_preview', { source: 'C:/clips/b.mp4', tracks: [{ stream: 1, path: 'C:/p/track1.opus' }] }));
      expect(FakeAudioContext.made).toHaveLength(made);
      // The engine names the clip with backslashes and another case: still this clip.
      act(() =>
        mock.emit('clip_audio_preview', {
          source: 'c:\\Clips\\A.mp4',
          tracks: [
            { stream: 1, path: 'C:/p/track1.opus' },
            { stream: 2, path: 'C:/p/track2.opus' },
          ],
        }),
      );
      await screen.findByText('The preview follows the sliders: what you hear is what gets saved.');
      const ctx = FakeAudioContext.made[made];
      const video = screen.getByTestId('clip-video') as HTMLVideoElement;
      expect(video.muted).toBe(true);
      fireEvent.click(screen.getByRole('button', { name: 'Play' }));
      await waitFor(() => expect(ctx.started.map(([stream]) => stream)).toEqual([1, 2]));
      fireEvent.change(screen.getByRole('slider', { name: 'Microphone' }), { target: { value: '50' } });
      await waitFor(() => expect(ctx.gains.map((g) => g.gain.value)).toEqual([1, 0.5]));
      fireEvent.click(screen.getByRole('button', { name: 'Pause' }));
      await waitFor(() => expect(screen.getByRole('button', { name: 'Play' })).toBeInTheDocument());
    });

    it('a preview that cannot be decoded stays on the original mix and says why', async () => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      const mock = open();
      await screen.findByText('Preparing the preview. Until then it plays the original mix.');
      act(() => mock.emit('clip_audio_preview', { source: 'C:/clips/a.mp4', tracks: [{ stream: 0, path: 'C:/p/track0.opus' }] }));
      await screen.findByText('Left alone, the audio is copied through untouched, so nothing is lost.');
      expect(warn.mock.calls.some((c) => c[0] === 'Could not load the preview audio')).toBe(true);
      fireEvent.change(screen.getByRole('slider', { name: 'Game' }), { target: { value: '150' } });
      await screen.findByText(/The preview keeps playing the original mix, because it cannot follow the sliders\./);
      expect((screen.getByTestId('clip-video') as HTMLVideoElement).muted).toBe(false);
    });
  });
});
