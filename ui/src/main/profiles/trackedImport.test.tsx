import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import { GlobalToaster } from '../../shared/Toaster';
import { toast } from '../../shared/toast';
import { createMockBridge, stateEvent, type MockBridge } from '../../test/mockBridge';
import { invoke } from '../../shared/bridge';
import { useProfileStore } from '../stores/profiles';
import { runTrackedImport } from './trackedImport';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// One pending import per test: `finish` answers it, `fail` rejects it.
function pendingImport(mock: MockBridge) {
  let finish: (v: unknown) => void = () => undefined;
  let fail: (e: unknown) => void = () => undefined;
  mock.answer('import_profile', () => new Promise((res, rej) => ((finish = res), (fail = rej))));
  return { finish: (v: unknown) => finish(v), fail: (e: unknown) => fail(e) };
}

// Toasts outlive a test in the toast library's own store: each test imports a file of its own.
let serial = 0;
let file = '';
const start = (extra: Partial<Parameters<typeof runTrackedImport>[0]> = {}) =>
  runTrackedImport<unknown>({
    key: `/packs/${file}`,
    label: file,
    job: (eventId) => invoke('import_profile', { filePathStr: `/packs/${file}`, eventId }),
    ...extra,
  });

const eventIdOf = (mock: MockBridge) => mock.callsOf('import_profile')[0].args.eventId as string;

// Under fake timers the checks poll on real time, which a busy machine stretches: the page tests' limit.
const SLOW = { timeout: 5000 };

describe('tracked import runner', () => {
  let mock: MockBridge;
  beforeEach(() => {
    useProfileStore.setState({ importingPaths: new Set() });
    file = `pack-${++serial}.mrpack`;
    mock = createMockBridge().answer('get_all_profiles_and_last_played', { all_profiles: [], last_played_profile_id: null }).install();
    render(<GlobalToaster />);
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it('the same file twice: one import, the second asks to wait; the key is free again after a failure', async () => {
    const job = pendingImport(mock);
    const first = start();
    await waitFor(() => expect(mock.callsOf('import_profile')).toHaveLength(1));
    expect(useProfileStore.getState().isImporting(`/packs/${file}`)).toBe(true);
    expect(await start()).toBeUndefined();
    expect(await screen.findByText('This file is already being imported.')).toBeInTheDocument();
    expect(mock.callsOf('import_profile')).toHaveLength(1);
    job.fail({ message: 'boom' });
    expect(await first).toBeUndefined();
    expect(useProfileStore.getState().isImporting(`/packs/${file}`)).toBe(false);
    expect(mock.listenerCount('state_event')).toBe(0);

    const again = pendingImport(mock);
    const second = start();
    await waitFor(() => expect(mock.callsOf('import_profile')).toHaveLength(2));
    again.finish('new-id');
    expect(await second).toBe('new-id');
  });

  it('progress comes only from events of its own fresh id', async () => {
    const job = pendingImport(mock);
    const seen: number[] = [];
    const run = start({ onProgress: (p) => seen.push(p) });
    await waitFor(() => expect(mock.callsOf('import_profile')).toHaveLength(1));
    const id = eventIdOf(mock);
    expect(id).toMatch(UUID);
    expect(await screen.findByText(`Importing ${file}`)).toBeInTheDocument();
    expect(screen.getAllByText('0%').length).toBeGreaterThan(0);
    act(() => mock.emit('state_event', stateEvent({ event_id: crypto.randomUUID(), progress: 0.9 })));
    act(() => mock.emit('state_event', stateEvent({ event_id: id, event_type: 'exporting_profile', progress: 0.8 })));
    expect(seen).toEqual([]);
    act(() => mock.emit('state_event', stateEvent({ event_id: id, progress: 0.426, message: 'Downloading mods' })));
    expect(seen).toEqual([0.426]);
    expect(await screen.findByText('43%')).toBeInTheDocument();
    expect(screen.getByText(`Importing ${file}`).closest('li')).toHaveTextContent('43%');
    job.finish('p-1');
    await run;
  });

  it.each([
    ['success', (job: ReturnType<typeof pendingImport>) => job.finish('p-2'), 'Profile from {file} imported successfully! Opening profile...'],
    ['failure', (job: ReturnType<typeof pendingImport>) => job.fail({ message: 'boom' }), 'Failed to import profile: boom'],
  ] as const)('the %s toast replaces the progress toast without its figure or its Cancel', async (_, end, text) => {
    const job = pendingImport(mock);
    const run = start({ cancel: async () => undefined });
    await waitFor(() => expect(mock.callsOf('import_profile')).toHaveLength(1));
    act(() => mock.emit('state_event', stateEvent({ event_id: eventIdOf(mock), progress: 0.37 })));
    expect(await screen.findByText('37%')).toBeInTheDocument();
    end(job);
    await run;
    const outcome = await screen.findByText(text.replace('{file}', file));
    const toastItem = outcome.closest('li')!;
    expect(toastItem).not.toHaveTextContent('%');
    expect(toastItem.querySelector('button')?.textContent ?? '').not.toBe('Cancel');
    expect(screen.queryByText(`Importing ${file}`)).toBeNull();
  });

  it('Cancel calls the cancel action once with the event id', async () => {
    const job = pendingImport(mock);
    const cancel = vi.fn(async () => undefined);
    const run = start({ cancel });
    await waitFor(() => expect(mock.callsOf('import_profile')).toHaveLength(1));
    const button = await screen.findByRole('button', { name: 'Cancel' });
    act(() => button.click());
    act(() => button.click());
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull());
    expect(cancel.mock.calls).toEqual([[eventIdOf(mock)]]);
    expect(mock.callsOf('log_message_command').map((c) => c.args.message)).toContain(`[TrackedImport] Cancelling '${file}'`);
    job.fail({ message: 'Import cancelled by user' });
    expect(await run).toBeUndefined();
  });

  it('Cancel leaves the toast open: an outcome answered at once stays its 3 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const job = pendingImport(mock);
    const run = start({ cancel: async () => undefined });
    await vi.waitFor(() => expect(mock.callsOf('import_profile')).toHaveLength(1), SLOW);
    const button = await vi.waitFor(() => screen.getByRole('button', { name: 'Cancel' }), SLOW);
    act(() => button.click());
    job.fail({ message: 'Import cancelled by user' });
    expect(await run).toBeUndefined();
    const outcome = () => screen.queryByText(`Import of ${file} was cancelled`);
    await vi.waitFor(() => expect(outcome()).not.toBeNull(), SLOW);
    await act(() => vi.advanceTimersByTimeAsync(2500));
    expect(outcome()).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await vi.waitFor(() => expect(outcome()).toBeNull(), SLOW);
  });

  it('without a cancel action the toast has no Cancel', async () => {
    const job = pendingImport(mock);
    const run = start();
    await screen.findByText(`Importing ${file}`);
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    job.finish('x');
    await run;
  });

  it.each([
    ['Import cancelled by user', 'info', 'Import of {file} was cancelled', 3000, 'Cancelled'],
    ['Insufficient disk space: need 2 GB', 'error', 'Insufficient disk space: need 2 GB\n\nTip: You can change the data location in Settings.', 8000, 'Failed'],
    ['Archive is not a pack', 'error', 'Failed to import profile: Archive is not a pack', undefined, 'Failed'],
  ] as const)('failure "%s" shows its outcome', async (error, kind, text, duration, logWord) => {
    const shown = vi.spyOn(toast, kind);
    const cancelled = vi.fn();
    const job = pendingImport(mock);
    const run = start({ onCancelled: cancelled });
    await waitFor(() => expect(mock.callsOf('import_profile')).toHaveLength(1));
    job.fail({ message: error });
    expect(await run).toBeUndefined();
    const last = shown.mock.calls.at(-1)!;
    expect(last[0]).toBe(text.replace('{file}', file));
    expect(last[1]?.duration).toBe(duration);
    expect(cancelled).toHaveBeenCalledTimes(kind === 'info' ? 1 : 0);
    expect(mock.callsOf('log_message_command').some((c) => String(c.args.message).startsWith(`[TrackedImport] ${logWord} '${file}'`))).toBe(true);
    expect(useProfileStore.getState().importingPaths.size).toBe(0);
    expect(mock.listenerCount('state_event')).toBe(0);
  });

  it('the disk-space tip stays for 8 seconds', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const job = pendingImport(mock);
    const run = start();
    await vi.waitFor(() => expect(mock.callsOf('import_profile')).toHaveLength(1), SLOW);
    const error = `Insufficient disk space: need 2 GB for ${file}`;
    job.fail({ message: error });
    await run;
    const shown = () => screen.queryByText((_, el) => el?.tagName === 'DIV' && el.hasAttribute('data-title') && el.textContent?.startsWith(error) === true);
    await vi.waitFor(() => expect(shown()).not.toBeNull(), SLOW);
    expect(shown()!.textContent).toBe(`${error}\n\nTip: You can change the data location in Settings.`);
    await act(() => vi.advanceTimersByTimeAsync(7500));
    expect(shown()).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1500));
    await vi.waitFor(() => expect(shown()).toBeNull(), SLOW);
  });

  it('success: the default text for 3 s, the profile list reloaded, the answer returned', async () => {
    const shown = vi.spyOn(toast, 'success');
    const job = pendingImport(mock);
    const run = start();
    await waitFor(() => expect(mock.callsOf('import_profile')).toHaveLength(1));
    job.finish('p-9');
    expect(await run).toBe('p-9');
    expect(shown.mock.calls.at(-1)).toEqual([`Profile from ${file} imported successfully! Opening profile...`, expect.objectContaining({ duration: 3000 })]);
    expect(mock.callsOf('get_all_profiles_and_last_played')).toHaveLength(1);
    expect(useProfileStore.getState().importingPaths.size).toBe(0);
  });
});
