import { beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { GlobalModalHost, closeAllModals } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge, type MockBridge } from '../../test/mockBridge';
import { useDropTargetStore } from '../events/dropTarget';
import { useAccountStore } from '../stores/accounts';
import { useLaunchStore } from '../stores/launchState';
import { usePageCache } from '../stores/pageCache';
import { useProfileStore } from '../stores/profiles';
import type { Profile } from '../stores/types';
import { ProfilePage } from './ProfilePage';
import { useContentCache } from '../content/localContent';
import { useWindowEvents } from '../events/windowEvents';
import { formatPlayTime } from '../../shared/numbers';
// A real game's exit event as the core sent it to the window (tests/process/exit_event_fixture_test.cpp).
import exitedEvent from '../../test/fixtures/minecraft-process-exited.json';

const ID = '7d3c1a52-0000-4000-8000-000000000001';
const fabric = (o: Partial<Profile> & Record<string, unknown> = {}): Profile => ({
  id: ID,
  name: 'Survival',
  game_version: '1.21.1',
  loader: 'fabric',
  loader_version: '0.15.0',
  group: 'pvp',
  playtime_seconds: 3700,
  last_played: new Date(Date.now() - 8 * 86_400_000).toISOString(),
  mod_count: 3,
  settings: { memory: { min: 1024, max: 4096 }, use_overwrite_loader_version: true, overwrite_loader_version: '0.15.0' },
  ...o,
});

function bridgeFor(profile: Profile): MockBridge {
  return createMockBridge()
    .answer('get_all_profiles_and_last_played', () => ({ all_profiles: [profile], last_played_profile_id: null }))
    .answer('resolve_loader_version', { version: '0.15.0', reason: 'user_overwrite' })
    .answer('get_profile_disk_size', 1536)
    .answer('update_profile', null)
    .answer('get_fabric_loader_versions', [{ loader: { version: '0.16.0', stable: true } }, { loader: { version: '0.15.0', stable: false } }]);
}

async function openPage(profile: Profile, path = `/profilesv2/${ID}`) {
  useProfileStore.setState({ profiles: [profile], loading: false, error: null });
  const router = createMemoryRouter(
    [
      { path: '/profilesv2/:profileId', element: <ProfilePage /> },
      { path: '/profiles', element: <div>profiles list</div> },
    ],
    { initialEntries: [path] },
  );
  render(
    <>
      <RouterProvider router={router} />
      <GlobalModalHost />
      <GlobalToaster />
    </>,
  );
  await screen.findByTestId('profile-page');
  return router;
}

const updates = (mock: MockBridge) => mock.callsOf('update_profile').map((c) => c.args);

beforeEach(() => {
  useProfileStore.setState(useProfileStore.getInitialState());
  usePageCache.getState().clear();
  useContentCache.getState().clear();
  useDropTargetStore.setState({ activeMainTab: null, activeDropProfileId: null, activeDropContentType: null, worldsRefresh: null });
  act(() => closeAllModals());
});

describe('profile page', () => {
  it('shows the statistics in the page formats and the effective loader version on its chip', async () => {
    bridgeFor(fabric()).install();
    await openPage(fabric());
    const stats = screen.getByTestId('profile-stats');
    expect(stats).toHaveTextContent('Last week');
    expect(stats).toHaveTextContent('1h 1m');
    await waitFor(() => expect(stats).toHaveTextContent('1.50 KB'));
    await waitFor(() => expect(screen.getByTestId('chip-loader')).toHaveTextContent('Fabric 0.15.0'));
    expect(screen.getByTestId('chip-group')).toHaveTextContent('pvp');
  });

  it('the Mods count is the count of the Mods tab\'s rows: a jar the profile does not track counts too', async () => {
    // Imported with one tracked mod and a jar of its own: the store counts 1, the folder holds 2.
    const jar = (name: string, o: Record<string, unknown> = {}) => ({ filename: `${name}.jar`, path_str: `/g/${name}.jar`, file_size: 1, is_disabled: false, content_type: 'Mod', ...o });
    bridgeFor(fabric({ mod_count: 1 }))
      .answer('get_local_content', [jar('tracked', { id: 'm1', sha1_hash: 'sha-t' }), jar('own')])
      .answer('uninstall_content_from_profile', null)
      .install();
    await openPage(fabric({ mod_count: 1 }));
    const rail = screen.getByRole('tab', { name: /Mods/ });
    await waitFor(() => expect(rail).toHaveTextContent('Mods2'));
    expect(screen.getByTestId('profile-stats')).toHaveTextContent('Mods2');
  });

  it('a game that ends while the page is open: the page shows its play time and last played at once', async () => {
    const record = JSON.parse(exitedEvent.message) as { profile_id: string };
    const before = fabric({ id: record.profile_id, playtime_seconds: null, last_played: null });
    // What the core holds once the exit added the play time; the launch stamped the last played.
    const after = { ...before, playtime_seconds: 20, last_played: new Date().toISOString() };
    const mock = bridgeFor(before).answer('get_profile', ({ id }: Record<string, unknown>) => (id === record.profile_id ? after : null)).install();
    function WindowListeners() {
      useWindowEvents(() => undefined);
      return null;
    }
    render(<WindowListeners />);
    await openPage(before, `/profilesv2/${record.profile_id}`);
    const stats = screen.getByTestId('profile-stats');
    expect(stats).toHaveTextContent('Last PlayedNever');
    expect(stats).toHaveTextContent('Playtime—');
    await waitFor(() => expect(mock.listenerCount('state_event')).toBeGreaterThan(0));

    act(() => mock.emit('state_event', exitedEvent));

    await waitFor(() => expect(stats).toHaveTextContent('Playtime< 1m'));
    expect(stats).toHaveTextContent('Last Playedjust now');
    expect(mock.callsOf('get_profile').map((c) => c.args)).toEqual([{ id: record.profile_id }]);
    // The profiles list writes the same seconds the same way.
    expect(formatPlayTime(20, 'en')).toBe('< 1m');
    expect(screen.getByTestId('profile-page')).toBeInTheDocument();
  });

  it('an id that is not among the profiles: "Profile not found"', async () => {
    bridgeFor(fabric()).install();
    useProfileStore.setState({ profiles: [fabric()], loading: false });
    const router = createMemoryRouter([{ path: '/profilesv2/:profileId', element: <ProfilePage /> }], { initialEntries: ['/profilesv2/other'] });
    render(<RouterProvider router={router} />);
    expect(await screen.findByText('Profile not found')).toBeInTheDocument();
  });

  it('switching loader to Quilt sends an empty version, the override kept under fabric and turned off', async () => {
    const mock = bridgeFor(fabric()).install();
    await openPage(fabric());
    fireEvent.click(screen.getByTestId('loader-picker'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Quilt' }));
    await waitFor(() => expect(updates(mock)).toHaveLength(1));
    expect(updates(mock)[0]).toEqual({
      id: ID,
      params: {
        loader: 'quilt',
        loader_version: '',
        settings: { memory: { min: 1024, max: 4096 }, use_overwrite_loader_version: false, overwrite_loader_version: null, overwrite_loader_versions: { fabric: '0.15.0' } },
      },
    });
    expect(await screen.findByText('Settings saved successfully!')).toBeInTheDocument();
    await waitFor(() => expect(mock.callsOf('get_all_profiles_and_last_played').length).toBeGreaterThan(0));
  });

  it('the active override picked again sends nothing; another version is saved as the override', async () => {
    const profile = fabric({ settings: { memory: { min: 1024, max: 4096 }, use_overwrite_loader_version: true, overwrite_loader_versions: { fabric: '0.15.0' } } });
    const mock = bridgeFor(profile).install();
    await openPage(profile);
    await waitFor(() => expect(screen.getByTestId('chip-loader')).toHaveTextContent('0.15.0'));
    fireEvent.click(screen.getByTestId('chip-loader'));
    expect(await screen.findByText('override')).toBeInTheDocument();
    fireEvent.click(screen.getByText('0.15.0'));
    fireEvent.click(screen.getByTestId('chip-loader'));
    fireEvent.click(await screen.findByText('0.16.0 (stable)'));
    await waitFor(() => expect(updates(mock)).toHaveLength(1));
    expect((updates(mock)[0].params as { settings: { overwrite_loader_versions: object } }).settings.overwrite_loader_versions).toEqual({ fabric: '0.16.0' });
  });

  it('a group of blanks clears the group; the same group saves nothing', async () => {
    const mock = bridgeFor(fabric()).install();
    await openPage(fabric());
    fireEvent.click(screen.getByTestId('chip-group'));
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Group' }), { key: 'Enter' });
    fireEvent.click(screen.getByTestId('chip-group'));
    fireEvent.change(screen.getByRole('textbox', { name: 'Group' }), { target: { value: '   ' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Group' }), { key: 'Enter' });
    await waitFor(() => expect(updates(mock)).toEqual([{ id: ID, params: { clear_group: true } }]));
  });

  it('a failed chip save shows the error', async () => {
    const mock = bridgeFor(fabric()).install();
    mock.fail('update_profile', { message: 'disk full' });
    await openPage(fabric());
    fireEvent.click(screen.getByTestId('chip-group'));
    fireEvent.change(screen.getByRole('textbox', { name: 'Group' }), { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText('Failed to save settings: disk full')).toBeInTheDocument();
  });

  it('a standard profile: chips and loader picker disabled with the lock text; Delete says it cannot', async () => {
    const standard = fabric({ is_standard_version: true });
    const mock = bridgeFor(standard).install();
    await openPage(standard);
    for (const id of ['chip-version', 'chip-loader', 'chip-group', 'loader-picker']) {
      expect(screen.getByTestId(id)).toBeDisabled();
      expect(screen.getByTestId(id)).toHaveAttribute('title', 'Standard profile — editing disabled');
    }
    fireEvent.click(screen.getByRole('button', { name: 'More Options' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    expect(await screen.findByText('Cannot delete standard profile')).toBeInTheDocument();
    expect(mock.callsOf('delete_profile')).toHaveLength(0);
  });

  it('delete asks, deletes, fetches the list and returns to the profiles page', async () => {
    const mock = bridgeFor(fabric()).install().answer('delete_profile', null);
    const router = await openPage(fabric());
    fireEvent.click(screen.getByRole('button', { name: 'More Options' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    expect(await screen.findByText('Are you sure you want to delete the profile "Survival"?')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(router.state.location.pathname).toBe('/profiles'));
    expect(mock.callsOf('delete_profile')[0].args).toEqual({ id: ID });
    expect(await screen.findByText('Profile deleted successfully!')).toBeInTheDocument();
  });

  it('the tab rail reports content tabs as "content" and clears the main tab when the page closes', async () => {
    bridgeFor(fabric()).install().answer('get_worlds_for_profile', []).answer('get_servers_for_profile', []);
    await openPage(fabric());
    await waitFor(() => expect(useDropTargetStore.getState().activeMainTab).toBe('content'));
    expect(screen.getByRole('tab', { name: /Mods/ })).toHaveTextContent('3');
    fireEvent.click(screen.getByRole('tab', { name: 'Worlds' }));
    await waitFor(() => expect(useDropTargetStore.getState().activeMainTab).toBe('worlds'));
    fireEvent.click(screen.getByRole('button', { name: /Back/ }));
    await waitFor(() => expect(useDropTargetStore.getState().activeMainTab).toBeNull());
  });

  it.each([
    ['Resource Packs', 'content'],
    ['Data Packs', 'content'],
    ['Photon shader', 'zarvo_shader'],
    ['Logs', 'logs'],
  ])('the %s tab of a companion-client profile is reported as "%s"', async (label, reported) => {
    bridgeFor(fabric({ game: 'vantor' })).install();
    await openPage(fabric({ game: 'vantor' }));
    fireEvent.click(screen.getByRole('tab', { name: label }));
    await waitFor(() => expect(useDropTargetStore.getState().activeMainTab).toBe(reported));
  });

  it('after the page cache is cleared the disk size shows "…" until fetched again', async () => {
    const mock = bridgeFor(fabric()).install();
    mock.answer('get_profile_disk_size', () => new Promise(() => undefined));
    usePageCache.getState().setDiskSize(ID, 1536);
    await openPage(fabric());
    expect(screen.getByTestId('profile-stats')).toHaveTextContent('1.50 KB');
    act(() => usePageCache.getState().clear());
    expect(screen.getByTestId('profile-stats')).toHaveTextContent('…');
  });

  it('a world played from the Worlds tab starts a quick-play launch through the launch controller', async () => {
    const alex = { id: 'a1', username: 'Alex', active: true };
    useAccountStore.setState({ ...useAccountStore.getInitialState(), activeAccount: alex as never, accounts: [alex as never], accountsLoaded: true });
    useLaunchStore.setState({ byProfile: {} });
    const mock = bridgeFor(fabric())
      .answer('get_worlds_for_profile', [{ folder_name: 'Hard', display_name: 'Hard World', game_mode: 0, difficulty: 3 }])
      .answer('get_servers_for_profile', [])
      .answer('get_profile', { id: ID, name: 'Survival', sync_pack_ids: [] })
      .answer('check_for_group_migration_command', { direction: 'None' })
      .answer('get_launcher_config', { is_experimental: false })
      .answer('launch_profile', null)
      .answer('is_profile_launching', true)
      .install();
    await openPage(fabric());
    fireEvent.click(screen.getByRole('tab', { name: 'Worlds' }));
    fireEvent.click(await screen.findByRole('button', { name: /Play/, description: 'Play this world' }));
    expect(await screen.findByText('Launching world: Hard World')).toBeInTheDocument();
    await waitFor(() => expect(mock.callsOf('launch_profile')).toHaveLength(1));
    expect(mock.callsOf('launch_profile')[0].args).toMatchObject({ id: ID, quickPlaySingleplayer: 'Hard', quickPlayMultiplayer: null });
  });
});

