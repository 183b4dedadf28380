import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { GlobalModalHost, closeAllModals } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge, type MockBridge } from '../../test/mockBridge';
import { useAccountStore } from '../stores/accounts';
import { useDuplicateDialog, useProfileSettingsDialog } from '../stores/dialogs';
import { useProfileStore } from '../stores/profiles';
import type { Profile } from '../stores/types';
import { ProfileSettingsDialogHost } from './ProfileSettingsDialog';
import { DuplicateDialogHost } from './DuplicateDialog';

const NEO: Profile = {
  id: 'p1',
  name: 'Neo',
  game_version: '1.20.4',
  loader: 'neoforge',
  loader_version: '20.4.1',
  group: 'pvp',
  selected_tandel_pack_id: null,
  settings: { memory: { min: 1024, max: 4096 } },
};
const CONFIG = { log_level: 'debug', global_memory_settings: { min: 2048, max: 4096 }, global_custom_jvm_args: null };

function bridge(): MockBridge {
  return createMockBridge()
    .answer('get_system_ram_mb', 16384)
    .answer('get_default_memory_max_mb', 4096)
    .answer('get_granted_permissions', [])
    .answer('get_minecraft_versions', { versions: [{ id: '1.20.4', type: 'release' }, { id: '1.19', type: 'release' }, { id: '24w10a', type: 'snapshot' }] })
    .answer('resolve_loader_version', { version: '20.4.1', reason: 'profile_default' })
    .answer('get_neoforge_versions', ['20.4.1', '20.4.2'])
    .answer('update_profile', null)
    .answer('get_all_profiles_and_last_played', { all_profiles: [], last_played_profile_id: null })
    .answer('detect_java_installations_command', [{ path: '/usr/lib/jvm/21/bin/java', major_version: 21, vendor: 'Eclipse', architecture: 'x64', is_default: true }])
    .answer('get_launcher_config', CONFIG)
    .answer('set_launcher_config', (a: Record<string, unknown>) => a.config);
}

function open(p: Profile) {
  act(() => useProfileSettingsDialog.getState().open(p));
  return render(
    <>
      <ProfileSettingsDialogHost />
      <DuplicateDialogHost />
      <GlobalModalHost />
      <GlobalToaster />
    </>,
  );
}
const tab = (name: string) => fireEvent.click(screen.getByRole('tab', { name }));
const saved = (mock: MockBridge) => mock.callsOf('update_profile').map((c) => (c.args as { params: Record<string, unknown> }).params);

beforeEach(() => {
  useAccountStore.setState(useAccountStore.getInitialState());
  act(() => {
    closeAllModals();
    useProfileSettingsDialog.getState().close();
    useDuplicateDialog.getState().close();
  });
});
afterEach(() => vi.restoreAllMocks());

describe('profile settings dialog', () => {
  it('moving to 1.19 keeps NeoForge selected but "Not compatible"; Save sends the cleared version, empty group and no pack', async () => {
    const mock = bridge().install();
    open(NEO);
    tab('Installation');
    fireEvent.click(await screen.findByRole('button', { name: '1.19' }));
    const neo = screen.getByRole('radio', { name: 'NeoForge' });
    expect(neo).toBeDisabled();
    expect(neo).toHaveAttribute('title', 'Not compatible');
    expect(neo).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByRole('radio', { name: 'Fabric' })).toBeEnabled();
    tab('General');
    fireEvent.change(screen.getByRole('textbox', { name: 'Group' }), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(saved(mock)).toHaveLength(1));
    expect(saved(mock)[0]).toMatchObject({
      game_version: '1.19',
      loader: 'neoforge',
      loader_version: '',
      clear_group: true,
      clear_selected_tandel_pack: true,
      clear_preferred_account: true,
      settings: { memory: { min: 1024, max: 4096 } },
    });
    expect(saved(mock)[0]).not.toHaveProperty('group');
    expect(await screen.findByText('Settings saved successfully!')).toBeInTheDocument();
  });

  it('Fabric is off at 1.13.2 and on at 1.14', async () => {
    bridge()
      .answer('get_minecraft_versions', [{ id: '1.13.2', type: 'release' }, { id: '1.14', type: 'release' }])
      .install();
    open({ ...NEO, loader: 'vanilla', game_version: '1.13.2' });
    tab('Installation');
    expect(await screen.findByRole('button', { name: '1.14' })).toBeInTheDocument();
    expect(screen.getByRole('radio', { name: 'Fabric' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: '1.14' }));
    expect(screen.getByRole('radio', { name: 'Fabric' })).toBeEnabled();
  });

  it('a failed save keeps the dialog and its edits', async () => {
    const mock = bridge().fail('update_profile', { message: 'database is locked' }).install();
    open(NEO);
    fireEvent.change(screen.getByRole('textbox', { name: 'Profile Name' }), { target: { value: 'Renamed' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    expect(await screen.findByText('Failed to save settings: database is locked')).toBeInTheDocument();
    expect(screen.getByRole('textbox', { name: 'Profile Name' })).toHaveValue('Renamed');
    expect(mock.callsOf('update_profile')).toHaveLength(1);
  });

  it('a standard profile writes the global memory at once (min kept), not on Save', async () => {
    const mock = bridge().install();
    open({ ...NEO, is_standard_version: true });
    tab('Java & Memory');
    expect(await screen.findByText('Global Memory Allocated')).toBeInTheDocument();
    const slider = await screen.findByRole('slider', { name: 'Memory Allocated' });
    fireEvent.change(slider, { target: { value: '8192' } });
    await waitFor(() => expect(mock.callsOf('set_launcher_config')).toHaveLength(1));
    expect(mock.callsOf('set_launcher_config')[0].args.config).toEqual({ ...CONFIG, global_memory_settings: { min: 2048, max: 8192 } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(saved(mock)).toHaveLength(1));
    expect((saved(mock)[0].settings as { memory: object }).memory).toEqual({ min: 1024, max: 4096 });
    expect(mock.callsOf('set_launcher_config')).toHaveLength(1);
  });

  it('a standard profile: memory and JVM arguments changed one right after the other both land in the configuration', async () => {
    let stored: Record<string, unknown> = structuredClone(CONFIG);
    const later = <T,>(value: () => T) => new Promise<T>((done) => setTimeout(() => done(value()), 10));
    const mock = bridge()
      .answer('get_launcher_config', () => later(() => structuredClone(stored)))
      .answer('set_launcher_config', (a: Record<string, unknown>) => later(() => (stored = structuredClone(a.config as Record<string, unknown>))))
      .install();
    open({ ...NEO, is_standard_version: true });
    tab('Java & Memory');
    const slider = await screen.findByRole('slider', { name: 'Memory Allocated' });
    fireEvent.change(slider, { target: { value: '8192' } });
    fireEvent.click(screen.getByRole('switch', { name: 'Custom Java Arguments' }));
    await waitFor(() => expect(mock.callsOf('set_launcher_config')).toHaveLength(2));
    await waitFor(() =>
      expect(stored).toEqual({ ...CONFIG, global_memory_settings: { min: 2048, max: 8192 }, global_custom_jvm_args: '-XX:+UseG1GC -XX:+ParallelRefProcEnabled -XX:MaxGCPauseMillis=200' }),
    );
  });

  it('a non-standard profile saves the slider with the dialog', async () => {
    const mock = bridge().install();
    open(NEO);
    tab('Java & Memory');
    fireEvent.change(await screen.findByRole('slider', { name: 'Memory Allocated' }), { target: { value: '6144' } });
    expect(screen.getByText('6144 MB (6.0 GB)')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(saved(mock)).toHaveLength(1));
    expect((saved(mock)[0].settings as { memory: object }).memory).toEqual({ min: 1024, max: 6144 });
    expect(mock.callsOf('set_launcher_config')).toHaveLength(0);
  });

  it('Java test: "Java path does not exist" reads "Selected Java path does not exist."; turning on takes the default runtime', async () => {
    bridge().fail('validate_java_path_command', { message: 'Other error: Java path does not exist: /nope' }).install();
    open(NEO);
    tab('Java & Memory');
    // Turned on before or after the runtimes are known: the default one is taken either way.
    fireEvent.click(screen.getByRole('switch', { name: 'Custom Java Installation' }));
    await waitFor(() => expect(screen.getByRole('textbox', { name: 'Java path' })).toHaveValue('/usr/lib/jvm/21/bin/java'));
    fireEvent.change(screen.getByRole('textbox', { name: 'Java path' }), { target: { value: '/nope' } });
    fireEvent.click(screen.getByRole('button', { name: 'Test & Use Path' }));
    expect(await screen.findByText('Java validation error: Selected Java path does not exist.')).toBeInTheDocument();
  });

  it('window tab: no resolution shows 854 × 480 with only "Default" marked', async () => {
    bridge().install();
    open(NEO);
    tab('Window');
    expect(screen.getByRole('textbox', { name: 'Width' })).toHaveValue('854');
    expect(screen.getByRole('textbox', { name: 'Height' })).toHaveValue('480');
    expect(screen.getAllByRole('button', { pressed: true }).map((b) => b.textContent)).toEqual(['Default']);
  });

  it('symlinks: a folder under the instance gives "screenshots/shots"; a folder beside it is refused', async () => {
    const picks = ['/data/shots', '/home/u/inst/screenshots', '/home/u/inst2/x'];
    const mock = bridge()
      .answer('get_profile_symlinks', [])
      .answer('get_default_profile_path', '/home/u')
      .answer('get_profile_instance_path', '/home/u/inst')
      .answer('add_profile_symlink', null)
      .answer('plugin:dialog|open', () => picks.shift() ?? null)
      .install();
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    open(NEO);
    tab('Symlinks');
    expect(await screen.findByText('No symlinks configured')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /Link folder/ }));
    expect(await screen.findByText('Configure Symlink')).toBeInTheDocument();
    expect(mock.callsOf('plugin:dialog|open')[0].args.options).toMatchObject({ directory: true, defaultPath: '/home/u' });
    await waitFor(() => expect(screen.getByTestId('symlink-target')).toHaveTextContent('/home/u/inst/shots'));
    fireEvent.click(screen.getByRole('button', { name: 'Advanced: Custom Location' }));
    await waitFor(() => expect(screen.getByTestId('symlink-target')).toHaveTextContent('/home/u/inst/screenshots/shots'));
    fireEvent.click(screen.getByRole('button', { name: 'Advanced: Custom Location' }));
    await waitFor(() => expect(alert).toHaveBeenCalledWith('Please select a folder inside the profile instance folder.'));
    fireEvent.click(screen.getByRole('button', { name: 'Create Symlink' }));
    await waitFor(() => expect(mock.callsOf('add_profile_symlink')).toHaveLength(1));
    expect(mock.callsOf('add_profile_symlink')[0].args).toEqual({ params: { profile_id: 'p1', relative_path: 'screenshots/shots', external_path: '/data/shots' } });
  });

  it('symlinks: the button chosen says file or folder, whatever the name; the list marks each by what it leads to', async () => {
    const picks = ['/data/servers', '/data/shots.v2'];
    const mock = bridge()
      .answer('get_profile_symlinks', [
        { link_path: 'options.txt', target_path: '/data/options.txt', link_type: 'symlink', is_directory: false },
        { link_path: 'saves', target_path: '/data/saves', link_type: 'symlink', is_directory: true },
      ])
      .answer('get_default_profile_path', '/home/u')
      .answer('get_profile_instance_path', '/home/u/inst')
      .answer('add_profile_symlink', null)
      .answer('plugin:dialog|open', () => picks.shift() ?? null)
      .install();
    open(NEO);
    tab('Symlinks');
    const row = (path: string) => screen.getByText(path).closest('.symlink-row') as HTMLElement;
    await screen.findByText('options.txt');
    expect(row('options.txt').querySelector('svg')?.getAttribute('class')).toMatch(/lucide-file\b/);
    expect(row('saves').querySelector('svg')?.getAttribute('class')).toMatch(/lucide-folder\b/);

    fireEvent.click(screen.getByRole('button', { name: /Link file/ }));
    expect(await screen.findByText('External File')).toBeInTheDocument();
    expect(mock.callsOf('plugin:dialog|open')[0].args.options).toMatchObject({ directory: false });
    expect(screen.getByText('Changes to this file will sync automatically with your profile')).toBeInTheDocument();
    await waitFor(() => expect(screen.getByTestId('symlink-target')).toHaveTextContent('/home/u/inst/servers'));
    fireEvent.click(screen.getByRole('button', { name: 'Create Symlink' }));
    await waitFor(() => expect(mock.callsOf('add_profile_symlink')).toHaveLength(1));
    expect(mock.callsOf('add_profile_symlink')[0].args).toEqual({ params: { profile_id: 'p1', relative_path: 'servers', external_path: '/data/servers' } });

    await waitFor(() => expect(screen.queryByText('Configure Symlink')).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: /Link folder/ }));
    expect(await screen.findByText('External Folder')).toBeInTheDocument();
    expect(screen.queryByText('External File')).toBeNull();
  });

  // The removal's answer says whether what the link had taken the place of (the player's own
  // file, set aside when it was made) is back: the toast says so.
  it.each([
    [true, 'Symlink removed: options.txt. Your own file that lay there before is back in its place.'],
    [false, 'Symlink removed: options.txt'],
  ])('symlinks: a removal whose answer says restored %s says whether the player\'s file came back', async (restored, said) => {
    const mock = bridge()
      .answer('get_profile_symlinks', [{ link_path: 'options.txt', target_path: '/mnt/gone/options.txt', link_type: 'symlink', is_directory: false }])
      .answer('remove_profile_symlink', { removed: 'options.txt', restored })
      .install();
    open(NEO);
    tab('Symlinks');
    await screen.findByText('options.txt');
    fireEvent.click(screen.getByRole('button', { name: 'Remove symlink' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Remove' }));
    expect(await screen.findByText(said)).toBeInTheDocument();
    expect(mock.callsOf('remove_profile_symlink')[0].args).toEqual({ profileId: 'p1', relativePath: 'options.txt' });
  });

  it('the designer tab follows the permission and "permissions:changed"', async () => {
    let granted: string[] = [];
    const mock = bridge()
      .answer('get_granted_permissions', () => granted)
      .install();
    open(NEO);
    await waitFor(() => expect(mock.callsOf('get_granted_permissions').length).toBeGreaterThan(0));
    expect(screen.queryByRole('tab', { name: 'Designer' })).toBeNull();
    granted = ['tandel.command.designer'];
    act(() => useAccountStore.getState().bumpPermissionRevision());
    fireEvent.click(await screen.findByRole('tab', { name: 'Designer' }));
    expect(screen.getByText('Keep Local Assets')).toBeInTheDocument();
    granted = [];
    act(() => useAccountStore.getState().bumpPermissionRevision());
    await waitFor(() => expect(screen.getByRole('tab', { name: 'General' })).toHaveAttribute('aria-selected', 'true'));
  });
});

describe('duplicate dialog', () => {
  function openDuplicate(p: Profile) {
    act(() => useDuplicateDialog.getState().open(p));
    return render(
      <>
        <DuplicateDialogHost />
        <GlobalToaster />
      </>,
    );
  }

  it('prefills "<name> (copy)", sends no file list, and an empty name is refused', async () => {
    const mock = bridge().answer('copy_profile', 'new-id').install();
    openDuplicate(NEO);
    const field = screen.getByRole('textbox', { name: 'New profile name' });
    expect(field).toHaveValue('Neo (copy)');
    fireEvent.change(field, { target: { value: '  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByText('Please enter a name for the new profile')).toBeInTheDocument();
    fireEvent.change(field, { target: { value: ' Neo 2 ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(await screen.findByText("Profile 'Neo 2' created successfully!")).toBeInTheDocument();
    expect(mock.callsOf('copy_profile')[0].args).toEqual({ params: { source_profile_id: 'p1', new_profile_name: 'Neo 2' } });
    expect(useDuplicateDialog.getState().isModalOpen).toBe(false);
  });

  it('a failure keeps the dialog open, its name, and the button ready for another try', async () => {
    bridge().fail('copy_profile', { message: 'Other error: copy_profile is not implemented yet' }).install();
    openDuplicate(NEO);
    fireEvent.click(screen.getByRole('button', { name: 'Duplicate' }));
    expect(await screen.findByText('Failed to duplicate profile: Other error: copy_profile is not implemented yet')).toBeInTheDocument();
    expect(useDuplicateDialog.getState().isModalOpen).toBe(true);
    expect(screen.getByRole('textbox', { name: 'New profile name' })).toHaveValue('Neo (copy)');
    expect(screen.getByRole('button', { name: 'Duplicate' })).toBeEnabled();
  });

  it('the store copy of a standard profile with files sends the leaves, then moves the copy to "CUSTOM"', async () => {
    const mock = bridge()
      .answer('get_profile_directory_structure', {
        path: '',
        is_dir: true,
        children: [
          { path: 'options.txt', is_dir: false, children: [] },
          { path: 'config', is_dir: true, children: [{ path: 'config/a.json', is_dir: false, children: [] }] },
        ],
      })
      .answer('copy_profile', 'copy-id')
      .install();
    await useProfileStore.getState().copyProfile({ ...NEO, is_standard_version: true }, 'Mine', true);
    expect(mock.callsOf('copy_profile')[0].args).toEqual({
      params: { source_profile_id: 'p1', new_profile_name: 'Mine', include_files: ['options.txt', 'config/a.json'] },
    });
    expect(mock.callsOf('update_profile')[0].args).toEqual({ id: 'copy-id', params: { group: 'CUSTOM' } });
  });
});
