import { beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { GlobalModalHost, closeAllModals } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge, type MockBridge } from '../../test/mockBridge';
import { useAccountStore } from '../stores/accounts';
import { useSettingsDialog } from '../stores/dialogs';
import { usePageCache } from '../stores/pageCache';
import { SettingsDialogHost } from './SettingsDialog';

const CONFIG = { log_level: 'debug', hooks: { pre_launch: null, wrapper: null, post_exit: null } };
const MIB = 1024 * 1024;

function bridge(): MockBridge {
  return createMockBridge()
    .answer('get_launcher_config', CONFIG)
    .answer('set_launcher_config', (a: Record<string, unknown>) => a.config)
    .answer('get_granted_permissions', [])
    .answer('list_launcher_logs', [{ name: 'launcher.log', path: '/l/launcher.log', size: 5 * MIB, modified: 1_700_000_000 }])
    .answer('list_all_mc_logs', [])
    .answer('list_process_logs', [])
    .answer('list_crash_reports', [{ name: 'crash-1.txt', path: '/c/crash-1.txt', size: 0, modified: 0 }])
    .answer('get_cached_permissions', { nodes: ['a.b'], last_fetched: null })
    .answer('get_all_profiles_and_last_played', { all_profiles: [], last_played_profile_id: null });
}

function open() {
  act(() => useSettingsDialog.getState().open('debug'));
  return render(
    <>
      <SettingsDialogHost />
      <GlobalModalHost />
      <GlobalToaster />
    </>,
  );
}

const fileRow = (name: string) => screen.getAllByTestId('debug-file').find((r) => r.textContent?.includes(name))!;

beforeEach(() => {
  useAccountStore.setState(useAccountStore.getInitialState());
  act(() => {
    closeAllModals();
    useSettingsDialog.getState().close();
  });
});

describe('debug tab', () => {
  it('a log level picked and the dialog closed at once is saved', async () => {
    const mock = bridge().install();
    open();
    fireEvent.change(await screen.findByRole('combobox', { name: 'Launcher log level' }), { target: { value: 'trace' } });
    act(() => useSettingsDialog.getState().close());
    await waitFor(() => expect(mock.callsOf('set_launcher_config')).toHaveLength(1));
    expect(mock.callsOf('set_launcher_config')[0].args.config).toMatchObject({ log_level: 'trace' });
  });

  it('file sizes: 5 MiB "5.0 MB", 0 "-"; permissions counted', async () => {
    bridge().install();
    open();
    await waitFor(() => expect(fileRow('launcher.log')).toHaveTextContent('5.0 MB'));
    expect(within(fileRow('crash-1.txt')).getByText('-', { selector: '.debug-size' })).toBeInTheDocument();
    expect(await screen.findByText('1 permission node cached')).toBeInTheDocument();
  });

  it('cleaning with an empty keep-set shows the skipped message as an error', async () => {
    bridge().answer('clean_mod_cache_command', { scanned: 4, deleted: [], failed: [], freed_bytes: 0, skipped_empty_keepset: true }).install();
    open();
    fireEvent.click(await screen.findByRole('button', { name: 'Clean' }));
    const text = await screen.findByText('Skipped: keep-set empty (config not loaded) — nothing deleted');
    expect(text.closest('[data-type]')).toHaveAttribute('data-type', 'error');
    expect(screen.getByTestId('clean-result')).toHaveTextContent('scanned 4 · deleted 0 · failed 0 · freed 0.0 MB · SKIPPED (empty keep-set)');
  });

  it('clearing the content cache asks, reports rows and megabytes and empties the page caches', async () => {
    bridge().answer('clear_content_cache_command', { rows_deleted: 12, bytes_before: 5 * MIB, bytes_after: 2 * MIB }).install();
    usePageCache.getState().setDiskSize('p1', 100);
    open();
    fireEvent.click(await screen.findByRole('button', { name: 'Clear' }));
    expect(screen.getByText('Clear the content cache?')).toBeInTheDocument();
    fireEvent.click(screen.getAllByRole('button', { name: 'Clear' }).at(-1)!);
    expect(await screen.findByText('Removed 12 entries, freed 3.0 MB')).toBeInTheDocument();
    expect(usePageCache.getState().diskSizes).toEqual({});
  });

  it('a running restore disables every Restore; the profiles are fetched again afterwards', async () => {
    let finish: (v: unknown) => void = () => undefined;
    const mock = bridge()
      .answer('list_profile_backups', [
        { path: '/b/1', backup_time: 1_700_000_000, profile_count: 3, file_size: 2048 },
        { path: '/b/2', backup_time: 1_700_100_000, profile_count: 4, file_size: 4096 },
      ])
      .answer('restore_profile_backup', () => new Promise((r) => (finish = r)))
      .install();
    open();
    fireEvent.click(await screen.findByRole('button', { name: 'Load' }));
    const restores = await screen.findAllByRole('button', { name: 'Restore' });
    expect(screen.getByText('2 backups')).toBeInTheDocument();
    fireEvent.click(restores[0]);
    expect(screen.getByText(/Restore the backup from .* with 3 profiles\?/)).toBeInTheDocument();
    const confirm = screen.getAllByRole('button', { name: 'Restore' }).at(-1)!;
    fireEvent.click(confirm);
    await waitFor(() => expect(mock.callsOf('restore_profile_backup')).toHaveLength(1));
    for (const b of within(screen.getByTestId('backups')).getAllByRole('button', { name: 'Restore' })) expect(b).toBeDisabled();
    const fetchesBefore = mock.callsOf('get_all_profiles_and_last_played').length;
    await act(async () => finish(null));
    await waitFor(() => expect(mock.callsOf('get_all_profiles_and_last_played').length).toBe(fetchesBefore + 1));
    expect(await screen.findByText(/Restored 3 profiles from/)).toBeInTheDocument();
    for (const b of within(screen.getByTestId('backups')).getAllByRole('button', { name: 'Restore' })) expect(b).toBeEnabled();
  });
});
