import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { GlobalToaster } from '../../shared/Toaster';
import { setBridgeImplementation } from '../../shared/bridge';
import { createMockBridge, type MockBridge } from '../../test/mockBridge';
import { ClipsPage, STATUS_POLL_MS } from './ClipsPage';
import { createStillMaker, defaultStillDeps } from './stills';
import { clipSize, createLostFrameWatch, monthGroups, sortClips, type ClipEntry } from './clipsLogic';
import { navEntries } from '../frame/nav';

const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36';
const at = (y: number, m: number, d: number) => Date.UTC(y, m - 1, d, 12) / 1000;
const clip = (name: string, createdAt: number, sizeBytes: number): ClipEntry => ({ path: `C:/clips/${name}.mp4`, name, favourite: false, createdAt, sizeBytes, durationSeconds: 30, game: 'Minecraft' });

describe('clip library rules', () => {
  it.each([
    [1.5 * 1024 ** 3, '1.5 GB'],
    [5 * 1024 ** 2, '5 MB'],
    [100, '1 KB'],
  ])('%s bytes show as %s', (bytes, text) => expect(clipSize(bytes)).toBe(text));

  it('groups by month except when sorted by size', () => {
    const list = [clip('a', at(2026, 12, 2), 1), clip('b', at(2026, 11, 20), 3), clip('c', at(2026, 12, 9), 2)];
    expect(monthGroups(sortClips(list, 'newest'), 'newest').map((g) => [g.heading, g.clips.map((c) => c.name)])).toEqual([
      ['December 2026', ['c', 'a']],
      ['November 2026', ['b']],
    ]);
    expect(monthGroups(sortClips(list, 'largest'), 'largest')).toEqual([{ heading: null, clips: [list[1], list[2], list[0]] }]);
  });

  it('lost frames only after two polls over max(5, fps × 0.1)', () => {
    const watch = createLostFrameWatch();
    const poll = (dropped: number) => watch({ state: 'buffering', capture_fps: 60, dropped_frames: dropped });
    expect(poll(0)).toBe(false);
    expect(poll(6)).toBe(false); // 6 is not over 6 (60 fps × 0.1)
    expect(poll(13)).toBe(false); // first poll over
    expect(poll(20)).toBe(true); // second in a row
    expect(poll(21)).toBe(false);
    const slow = createLostFrameWatch();
    const p2 = (d: number) => slow({ state: 'buffering', capture_fps: 20, dropped_frames: d });
    p2(0);
    expect(p2(5)).toBe(false);
    expect(p2(11)).toBe(false);
    expect(p2(17)).toBe(true);
  });

  it('on Linux the navigation has no Clips entry; on Windows it has', () => {
    expect(navEntries(false, 'Mozilla/5.0 (X11; Linux x86_64)').some((e) => e.id === 'clips')).toBe(false);
    expect(navEntries(true, WINDOWS).some((e) => e.id === 'clips')).toBe(true);
  });
});

describe('clips page under a Windows user agent', () => {
  let mock: MockBridge;
  beforeEach(() => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(WINDOWS);
    mock = createMockBridge()
      .answer('get_launcher_config', { clips: { enabled: true, hotkey_save: 'F8' } })
      .answer('clip_list', [clip('Ender fight', at(2026, 12, 2), 1.5 * 1024 ** 3), clip('Boat race', at(2026, 11, 20), 5 * 1024 ** 2)])
      .answer('clip_storage_usage', { usedBytes: 1.6 * 1024 ** 3, limitBytes: 20 * 1024 ** 3 })
      .answer('capture_status', { running: true, state: 'buffering', capture_method: 'graphics hook', active_encoder: 'nvenc', dropped_frames: 0, capture_fps: 60 });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    setBridgeImplementation(null);
  });

  it('lists the clips by month with their sizes and the status line; lost frames after two bad polls', async () => {
    mock.install();
    vi.useFakeTimers();
    render(
      <>
        <ClipsPage />
        <GlobalToaster />
      </>,
    );
    await act(() => vi.advanceTimersByTimeAsync(50));
    const groups = screen.getAllByTestId('clips-group');
    expect(within(groups[0]).getByText('December 2026')).toBeInTheDocument();
    expect(within(groups[0]).getByText(/1\.5 GB/)).toBeInTheDocument();
    expect(within(groups[1]).getByText(/5 MB/)).toBeInTheDocument();
    expect(screen.getByTestId('clips-count')).toHaveTextContent('2 clips · 1.6 GB / 20.0 GB');
    expect(screen.getByTestId('clips-status')).toHaveTextContent('Ready to clip · Straight from the game · Graphics card · Save a clip with F8');

    let dropped = 0;
    mock.answer('capture_status', () => ({ running: true, state: 'buffering', capture_fps: 60, dropped_frames: (dropped += 10) }));
    await act(() => vi.advanceTimersByTimeAsync(STATUS_POLL_MS));
    expect(screen.queryByTestId('clips-lost-frames')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(STATUS_POLL_MS));
    expect(screen.getByTestId('clips-lost-frames')).toBeInTheDocument();
  });

  const cmake = resolve(import.meta.dirname, '../../../../CMakeLists.txt');
  it.skipIf(!existsSync(cmake))("the Feedback link opens the build's default invitation to the maker's chat", async () => {
    mock.install();
    render(<ClipsPage stills={(done) => ({ grab: () => new Promise(() => undefined), save: async () => '', done })} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Feedback' }));
    const chat = /set\(TDX_MAKER_CHAT\s+"([^"]+)"/.exec(readFileSync(cmake, 'utf8'))?.[1];
    expect(chat).toMatch(/^https:\/\//);
    expect(mock.callsOf('plugin:opener|open_url').map((c) => c.args.url)).toEqual([chat]);
  });

  it('makes a still for a clip without one, stores it with clip_save_thumbnail and shows it; once per clip', async () => {
    const withStill = { ...clip('Ender fight', at(2026, 12, 2), 1024), thumbnail: 'C:/clips/.meta/Ender fight.jpg' };
    const without = clip('Boat race', at(2026, 12, 1), 2048);
    mock.answer('clip_list', [withStill, without]).answer('clip_save_thumbnail', 'C:/clips/.meta/Boat race.jpg').install();
    const grabbed: string[] = [];
    render(
      <ClipsPage
        stills={(done) => ({
          ...defaultStillDeps(done),
          // jsdom decodes no video: the frame is handed in.
          grab: async (path) => (grabbed.push(path), new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 7])),
        })}
      />,
    );
    const card = (name: string) => screen.getByRole('button', { name }).querySelector('img')?.getAttribute('src');
    await waitFor(() => expect(card('Boat race')).toBe(`asset://localhost/${encodeURIComponent('C:/clips/.meta/Boat race.jpg')}`));
    expect(card('Ender fight')).toBe(`asset://localhost/${encodeURIComponent('C:/clips/.meta/Ender fight.jpg')}`);
    expect(grabbed).toEqual([without.path]);
    expect(mock.callsOf('clip_save_thumbnail').map((c) => c.args)).toEqual([{ path: without.path, jpeg: [0xff, 0xd8, 0xff, 0xe0, 7] }]);
    // The list reloads still without it (say the sidecar could not be read): no second try.
    act(() => mock.emit('clip_saved', {}));
    await waitFor(() => expect(mock.callsOf('clip_list')).toHaveLength(2));
    await new Promise((r) => setTimeout(r, 20));
    expect(grabbed).toEqual([without.path]);
  });
});

describe('still maker', () => {
  it.each([
    ['a frame that is not a JPEG', async () => new Uint8Array([0x89, 0x50, 0x4e, 0x47])],
    ['a frame above 2 MiB', async () => Object.assign(new Uint8Array(2 * 1024 * 1024 + 1), { 0: 0xff, 1: 0xd8 })],
    ['a clip that gives no frame', async () => Promise.reject(new Error('the clip could not be read'))],
  ])('%s is not stored; the next clip still gets its still', async (_, bad) => {
    const saved: string[] = [];
    const done: string[] = [];
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const maker = createStillMaker({
      grab: (path) => (path === 'a' ? bad() : Promise.resolve(new Uint8Array([0xff, 0xd8, 1]))),
      save: async (path) => (saved.push(path), `${path}.jpg`),
      done: (path, still) => done.push(`${path}=${still}`),
    });
    maker.want(['a', 'b', 'a']);
    await waitFor(() => expect(done).toEqual(['b=b.jpg']));
    expect(saved).toEqual(['b']);
    expect(warn.mock.calls.some((c) => String(c[0]).startsWith('Could not make a still for a'))).toBe(true);
  });

  it('makes one still at a time and stops with the page', async () => {
    let open = 0;
    let most = 0;
    const grabbed: string[] = [];
    const done: string[] = [];
    const maker = createStillMaker({
      grab: async (path) => {
        grabbed.push(path);
        most = Math.max(most, ++open);
        await new Promise((r) => setTimeout(r, 5));
        open--;
        return new Uint8Array([0xff, 0xd8]);
      },
      save: async (path) => path,
      done: (path) => {
        done.push(path);
        if (path === 'b') maker.stop();
      },
    });
    maker.want(['a', 'b']);
    maker.want(['c']);
    await waitFor(() => expect(done).toEqual(['a', 'b']));
    // The maker goes on to the next clip in the same step that hands over a still: stopped
    // there, it never starts "c".
    expect(grabbed).toEqual(['a', 'b']);
    expect(most).toBe(1);
  });
});
