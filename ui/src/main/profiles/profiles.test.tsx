import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { VirtuosoMockContext } from 'react-virtuoso';
import { GlobalModalHost, closeAllModals } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge } from '../../test/mockBridge';
import { i18n } from '../../i18n';
import { defaultUiPreferences, useUiPreferenceStore } from '../../stores/uiPreferences';
import { useProfileStore } from '../stores/profiles';
import type { Profile } from '../stores/types';
import { formatPlayTime } from '../../shared/numbers';
import {
  filterProfiles,
  formatLastPlayed,
  groupTabs,
  sortProfiles,
  SORT_ORDERS,
  versionPrefix,
  versionSections,
} from './listLogic';
import { PINNED_STORAGE_KEY, usePinnedProfiles } from './pinned';
import { ICON_LIBRARY_KEY, isImageUrl, useIconLibrary } from './iconLibrary';
import { ProfilesPage } from './ProfilesPage';
import { IconPicker } from './IconPicker';
import { BLOCK_NAMES, blockLabel } from './blocks';
import { stubPictureLoads } from '../../test/fakePictures';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';

const t = (k: string, v?: Record<string, unknown>) => i18n.t(k, v ?? {}) as string;
const P = (id: string, o: Partial<Profile> & Record<string, unknown> = {}): Profile => ({
  id,
  name: id,
  game_version: '1.21.1',
  loader: 'vanilla',
  ...o,
});

describe('profile list rules', () => {
  it('tabs: TDX groups fold into "TDX"; Server and Modpacks always, TDX only when used; others sorted', () => {
    const tabs = groupTabs([P('a', { group: 'Tandel Client' }), P('b', { group: 'pvp' }), P('c', { group: 'Building' })]);
    expect(tabs.map((x) => [x.id, x.count])).toEqual([
      ['all', 3],
      ['tdx', 1],
      ['server', 0],
      ['modpacks', 0],
      ['building', 1],
      ['pvp', 1],
    ]);
    expect(groupTabs([P('a')]).map((x) => x.id)).toEqual(['all', 'server', 'modpacks']);
    expect(groupTabs([P('a', { group: 'SERVER' }), P('b', { group: 'server' })]).find((x) => x.id === 'server')!.count).toBe(1);
  });

  it('a group written in capitals is one tab that reads as its profiles write it, as their chip does', () => {
    const tabs = groupTabs([P('a', { group: 'PRISM' }), P('b', { group: 'Prism' }), P('c', { group: 'pvp' })]);
    expect(tabs.slice(3).map((x) => [x.id, x.label, x.count])).toEqual([
      ['prism', 'PRISM', 2],
      ['pvp', 'pvp', 1],
    ]);
  });

  it.each([
    ['1.21.4', '1.21'],
    ['26.1', '26.1'],
    ['', '?'],
    ['1.8', '1.8'],
  ])('version prefix of %j is %j', (v, prefix) => expect(versionPrefix(v)).toBe(prefix));

  it('selected versions "1.21" and "1.20" give two sections, "1.21" first', () => {
    const list = [P('a', { game_version: '1.20.1' }), P('b', { game_version: '1.21.4' }), P('c', { game_version: '1.19' })];
    const shown = filterProfiles(list, '', 'all', ['1.20', '1.21']);
    expect(versionSections(shown, ['1.20', '1.21']).map((s) => [s.prefix, s.profiles.map((p) => p.id)])).toEqual([
      ['1.21', ['b']],
      ['1.20', ['a']],
    ]);
  });

  it('search matches name or group ignoring case', () => {
    const list = [P('Alpha'), P('beta', { group: 'PvP' }), P('gamma')];
    expect(filterProfiles(list, 'pvp', 'all', []).map((p) => p.id)).toEqual(['beta']);
    expect(filterProfiles(list, 'ALP', 'all', []).map((p) => p.id)).toEqual(['Alpha']);
  });

  it.each(SORT_ORDERS)('a pinned profile is first under "%s"', (order) => {
    const list = [
      P('a', { name: 'A', game_version: '1.21', created: '2024-01-03T00:00:00Z', last_played: '2024-05-01T00:00:00Z' }),
      P('z', { name: 'Z', game_version: '1.20.5', created: '2024-01-01T00:00:00Z' }),
      P('m', { name: 'M', game_version: '1.20', created: '2024-01-02T00:00:00Z', last_played: '2024-04-01T00:00:00Z' }),
    ];
    expect(sortProfiles(list, order, ['z'])[0].id).toBe('z');
    expect(sortProfiles(list, order, [])[0].id).not.toBe('z');
  });

  it('"last_played": most recent first, never played last, those newest created first', () => {
    const list = [
      P('old-never', { created: '2024-01-01T00:00:00Z' }),
      P('played', { created: '2023-01-01T00:00:00Z', last_played: '2024-02-01T00:00:00Z' }),
      P('new-never', { created: '2024-03-01T00:00:00Z' }),
      P('recent', { created: '2023-01-01T00:00:00Z', last_played: '2024-06-01T00:00:00Z' }),
    ];
    expect(sortProfiles(list, 'last_played', []).map((p) => p.id)).toEqual(['recent', 'played', 'new-never', 'old-never']);
  });

  it('"version_newest" ranks 1.21.10 above 1.21.9; "version_oldest" the other way', () => {
    const list = [P('nine', { game_version: '1.21.9' }), P('ten', { game_version: '1.21.10' })];
    expect(sortProfiles(list, 'version_newest', []).map((p) => p.id)).toEqual(['ten', 'nine']);
    expect(sortProfiles(list, 'version_oldest', []).map((p) => p.id)).toEqual(['nine', 'ten']);
  });

  it.each([
    [10 * 1000, 'Just now'],
    [5 * 60 * 1000, '5m ago'],
    [3 * 3600 * 1000, '3h ago'],
    [6 * 86400 * 1000, '6d ago'],
    [14 * 86400 * 1000, '2w ago'],
    [330 * 86400 * 1000, '11mo ago'],
    [400 * 86400 * 1000, '1y ago'],
  ])('last played %i ms ago reads %j', (ago, text) => {
    const now = Date.parse('2025-06-01T12:00:00Z');
    expect(formatLastPlayed(new Date(now - ago).toISOString(), now, t)).toBe(text);
  });

  it('never played reads "Never played"', () => expect(formatLastPlayed(null, Date.now(), t)).toBe('Never played'));

  it.each([
    [30, '< 1m'],
    [5400, '1h 30m'],
    [36000, '10h'],
    [0, '—'],
    [null, '—'],
  ])('play time %j reads %j', (s, text) => expect(formatPlayTime(s as number | null, 'en')).toBe(text));
});

describe('persisted lists of the profiles page', () => {
  it('a stored value of the wrong shape starts empty', async () => {
    localStorage.setItem(PINNED_STORAGE_KEY, JSON.stringify({ state: { pinnedProfileIds: 'x' }, version: 0 }));
    localStorage.setItem(ICON_LIBRARY_KEY, JSON.stringify({ state: { customIcons: { a: 1 } }, version: 0 }));
    await usePinnedProfiles.persist.rehydrate();
    await useIconLibrary.persist.rehydrate();
    expect(usePinnedProfiles.getState().pinnedProfileIds).toEqual([]);
    expect(useIconLibrary.getState().customIcons).toEqual([]);
  });

  it('pinning puts the id first, unpinning removes it', () => {
    usePinnedProfiles.setState({ pinnedProfileIds: ['a'] });
    usePinnedProfiles.getState().togglePin('b');
    expect(usePinnedProfiles.getState().pinnedProfileIds).toEqual(['b', 'a']);
    usePinnedProfiles.getState().togglePin('a');
    expect(usePinnedProfiles.getState().pinnedProfileIds).toEqual(['b']);
  });

  it('icon picker: 104 blocks, each drawn from the UI\'s own pictures and picked by name; "Add URL" takes only http or https', async () => {
    expect(BLOCK_NAMES).toHaveLength(104);
    const shipped = resolve(import.meta.dirname, '../../../public/blocks');
    expect(BLOCK_NAMES.filter((n) => !existsSync(`${shipped}/${n}.png`))).toEqual([]);
    expect(blockLabel('tnt_side')).toBe('TNT');
    expect(blockLabel('grass_block_side')).toBe('Grass Block');
    expect(isImageUrl('ftp://x/y.png')).toBe(false);
    useIconLibrary.setState({ customIcons: [] });
    const restore = stubPictureLoads();
    const picked: unknown[] = [];
    render(<IconPicker purpose="profile" onPick={(c) => picked.push(c)} onClose={() => undefined} />);
    expect(screen.getByText('Profile icon')).toBeInTheDocument();
    const tile = screen.getByTitle('Grass Block');
    expect(within(tile).getByRole('img').getAttribute('src')).toBe('/blocks/grass_block_side.png');
    await userEvent.click(tile);
    expect(picked).toEqual([{ block: 'grass_block_side' }]);
    picked.length = 0;
    await userEvent.click(screen.getByText('Add URL'));
    const field = screen.getByPlaceholderText('https://');
    await userEvent.type(field, 'javascript:alert(1){Enter}');
    expect(screen.getByText('Please enter a valid image URL.')).toBeInTheDocument();
    expect(picked).toEqual([]);
    await userEvent.clear(field);
    await userEvent.type(field, 'https://i.imgur.com/a.png{Enter}');
    await waitFor(() => expect(picked).toEqual([{ url: 'https://i.imgur.com/a.png' }]));
    expect(useIconLibrary.getState().customIcons.map((i) => i.value)).toEqual(['https://i.imgur.com/a.png']);
    restore();
  });

  it.each([
    ['a host the picture policy refuses', 'https://pictures.example/cat.png', { refusedHosts: ['pictures.example'] }, 'The launcher does not show pictures from pictures.example.'],
    ['a picture that does not load', 'https://i.imgur.com/gone.png', { failing: ['https://i.imgur.com/gone.png'] }, 'The picture at this address could not be loaded.'],
  ])('"Add URL" with %s is refused when it is added, with a message, and nothing is kept', async (_, address, policy, message) => {
    useIconLibrary.setState({ customIcons: [] });
    const restore = stubPictureLoads(policy);
    const picked: unknown[] = [];
    render(<IconPicker purpose="profile" onPick={(c) => picked.push(c)} onClose={() => undefined} />);
    await userEvent.click(screen.getByText('Add URL'));
    const field = screen.getByPlaceholderText('https://');
    // The field opens in the custom section, right after its tile, not below the dialog's end.
    const tile = screen.getByText('Add URL').closest('button')!;
    expect(tile.nextElementSibling).toBe(screen.getByTestId('icon-url-field'));
    await userEvent.type(field, `${address}{Enter}`);
    expect(await screen.findByRole('alert')).toHaveTextContent(message);
    expect(picked).toEqual([]);
    expect(useIconLibrary.getState().customIcons).toEqual([]);
    restore();
  });

  it('the picker is titled by what it picks for', () => {
    render(<IconPicker purpose="syncPack" onPick={() => undefined} onClose={() => undefined} />);
    expect(screen.getByText('Sync pack icon')).toBeInTheDocument();
    expect(screen.queryByText('Profile icon')).toBeNull();
  });

  it('a failing file dialog in the icon picker says so', async () => {
    createMockBridge().fail('plugin:dialog|open', { message: 'no portal' }).install();
    render(
      <>
        <IconPicker purpose="profile" onPick={() => undefined} onClose={() => undefined} />
        <GlobalToaster />
      </>,
    );
    await userEvent.click(screen.getByText('Upload'));
    expect(await screen.findByText('Could not get selected file path. Please try again.')).toBeInTheDocument();
  });
});

function renderPage() {
  const router = createMemoryRouter([{ path: '/profiles', element: <ProfilesPage /> }, { path: '/profilesv2/:id', element: <div>profile page</div> }], {
    initialEntries: ['/profiles'],
  });
  render(
    <VirtuosoMockContext.Provider value={{ viewportHeight: 4000, itemHeight: 60 }}>
      <RouterProvider router={router} />
      <GlobalModalHost />
      <GlobalToaster />
    </VirtuosoMockContext.Provider>,
  );
  return router;
}

describe('profiles page', () => {
  beforeEach(() => {
    useUiPreferenceStore.setState(defaultUiPreferences());
    usePinnedProfiles.setState({ pinnedProfileIds: [] });
    useProfileStore.setState({ profiles: [], loading: true, error: null });
    act(() => closeAllModals());
  });

  it('without profiles says "No profiles yet"', async () => {
    createMockBridge().answer('get_all_profiles_and_last_played', { all_profiles: [], last_played_profile_id: null }).install();
    renderPage();
    expect(await screen.findByText('No profiles yet')).toBeInTheDocument();
    expect(screen.getByText('Create one with New profile, or bring one along from a modpack or another launcher.')).toBeInTheDocument();
  });

  it('a failing list shows the store error, never a spinner', async () => {
    createMockBridge().install();
    renderPage();
    expect(await screen.findByText('Failed to load profiles data')).toBeInTheDocument();
  });

  it('search narrows the rows and shows "shown of total"; nothing matching says so', async () => {
    const profiles = [P('a', { name: 'Survival' }), P('b', { name: 'Creative' }), P('c', { name: '§cRed' })];
    createMockBridge().answer('get_all_profiles_and_last_played', { all_profiles: profiles, last_played_profile_id: null }).install();
    renderPage();
    await waitFor(() => expect(screen.getAllByTestId('profile-row')).toHaveLength(3));
    const red = screen.getByText('Red');
    expect(red).toHaveStyle({ color: '#FF5555' });
    await userEvent.type(screen.getByPlaceholderText('Search profiles...'), 'surv');
    await waitFor(() => expect(screen.getAllByTestId('profile-row')).toHaveLength(1));
    expect(screen.getByText('1 of 3')).toBeInTheDocument();
    await userEvent.type(screen.getByPlaceholderText('Search profiles...'), 'zzz');
    expect(await screen.findByText('No profiles match')).toBeInTheDocument();
  });

  it('the layout choice is kept in the UI preferences and draws cards', async () => {
    createMockBridge().answer('get_all_profiles_and_last_played', { all_profiles: [P('a'), P('b'), P('c')], last_played_profile_id: null }).install();
    renderPage();
    await screen.findAllByTestId('profile-row');
    await userEvent.click(screen.getByTitle('Compact'));
    expect(useUiPreferenceStore.getState().profilesTabLayoutMode).toBe('compact');
    expect(await screen.findAllByTestId('profile-card')).toHaveLength(3);
    expect(JSON.parse(localStorage.getItem('tandel-theme-storage')!).state.profilesTabLayoutMode).toBe('compact');
  });

  it('delete asks first, then one toast follows it and the list is fetched again', async () => {
    const mock = createMockBridge()
      .answer('get_all_profiles_and_last_played', { all_profiles: [P('a', { name: 'Doomed' })], last_played_profile_id: null })
      .answer('delete_profile', null)
      .install();
    renderPage();
    const row = await screen.findByTestId('profile-row');
    await userEvent.click(within(row).getByLabelText('Options'));
    await userEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    expect(screen.getByText('Are you sure you want to delete this profile?')).toBeInTheDocument();
    const fetchesBefore = mock.callsOf('get_all_profiles_and_last_played').length;
    await userEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(await screen.findByText('Profile deleted successfully!')).toBeInTheDocument();
    expect(mock.callsOf('delete_profile')[0].args).toEqual({ id: 'a' });
    await waitFor(() => expect(mock.callsOf('get_all_profiles_and_last_played').length).toBe(fetchesBefore + 1));
  });

  it('open folder failing shows the backend answer', async () => {
    createMockBridge().answer('get_all_profiles_and_last_played', { all_profiles: [P('a')], last_played_profile_id: null }).install();
    renderPage();
    const row = await screen.findByTestId('profile-row');
    await userEvent.click(within(row).getByLabelText('Open Folder'));
    expect(await screen.findByText('Failed to open folder: Other error: open_profile_folder is not implemented yet')).toBeInTheDocument();
  });

  // The settings dialog itself is the frame's (its own tests show it); the menu asks for it and
  // closes.
  it('"Edit Profile" asks for the settings dialog of that profile and closes the menu', async () => {
    createMockBridge().answer('get_all_profiles_and_last_played', { all_profiles: [P('a')], last_played_profile_id: null }).install();
    renderPage();
    const row = await screen.findByTestId('profile-row');
    await userEvent.pointer({ keys: '[MouseRight]', target: row });
    const { useProfileSettingsDialog } = await import('../stores/dialogs');
    useProfileSettingsDialog.getState().close();
    await userEvent.click(screen.getByRole('menuitem', { name: 'Edit Profile' }));
    expect(useProfileSettingsDialog.getState()).toMatchObject({ isModalOpen: true, profile: { id: 'a' } });
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('a click on a row opens the profile page', async () => {
    createMockBridge().answer('get_all_profiles_and_last_played', { all_profiles: [P('a')], last_played_profile_id: null }).install();
    const router = renderPage();
    await userEvent.click(await screen.findByTestId('profile-row'));
    expect(router.state.location.pathname).toBe('/profilesv2/a');
  });
});
