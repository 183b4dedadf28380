import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { VirtuosoMockContext } from 'react-virtuoso';
import { GlobalModalHost, closeAllModals } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { setBridgeImplementation } from '../../shared/bridge';
import { createMockBridge, type MockBridge } from '../../test/mockBridge';
import { searchStartValues, useContentSearchStore, SEARCH_STORAGE_KEY } from '../stores/contentSearch';
import { useProfileStore } from '../stores/profiles';
import type { Profile } from '../stores/types';
import { resetTagsForTests } from './searchLogic';
import { ModsPage } from './ModsPage';
import { AddContentDrawerHost, openAddContentDrawer } from './AddContentDrawer';

const fabric: Profile = { id: 'p-fabric', name: 'Fabric World', game_version: '1.21.1', loader: 'fabric' };
const standard: Profile = { id: 'p-std', name: 'Standard', game_version: '1.20.1', loader: 'forge', is_standard_version: true };

const TAGS = {
  categories: [
    { name: 'adventure', project_type: 'mod', header: 'categories' },
    { name: 'realistic', project_type: 'shader', header: 'categories' },
  ],
  loaders: [{ name: 'fabric', supported_project_types: ['mod', 'modpack'] }],
  game_versions: [{ version: '1.21.1', version_type: 'release', date: '2024-08-08T00:00:00Z' }],
};
const hit = (id: string, o: Record<string, unknown> = {}) => ({
  project_id: id,
  source: 'Modrinth',
  project_type: 'mod',
  title: `Title ${id}`,
  slug: id,
  author: 'maker',
  description: `About ${id}`,
  icon_url: null,
  downloads: 1500,
  follows: 20,
  date_modified: '2024-01-01T00:00:00Z',
  categories: ['fabric', 'adventure'],
  display_categories: [],
  project_url: '',
  gallery: [],
  ...o,
});
const page = (results: unknown[], total = results.length) => ({ results, pagination: { index: 0, page_size: 20, result_count: results.length, total_count: total } });
const fileOf = (id: string) => ({ filename: `${id}.jar`, url: `https://cdn.modrinth.com/${id}.jar`, size: 10, hashes: { sha1: `sha-${id}` }, primary: true });
const ver = (id: string, date: string, o: Record<string, unknown> = {}) => ({
  id,
  project_id: 'm1',
  source: 'Modrinth',
  name: `Name ${id}`,
  version_number: id,
  dependencies: [],
  game_versions: ['1.21.1'],
  loaders: ['fabric'],
  files: [fileOf(id)],
  date_published: date,
  downloads: 5,
  release_type: 'release',
  url: '',
  ...o,
});

function bridge(): MockBridge {
  return createMockBridge()
    .answer('get_modrinth_tags_command', TAGS)
    .answer('search_mods_unified_command', page([hit('m1')]))
    .answer('batch_check_content_installed', { results: [] })
    .answer('get_all_profiles_and_last_played', { all_profiles: [fabric, standard], last_played_profile_id: null });
}

function show(path = '/mods') {
  const router = createMemoryRouter(
    [
      { path: '/mods', element: <ModsPage /> },
      { path: '/mods/:source/:projectId', element: <div>project page</div> },
      { path: '/profilesv2/:profileId', element: <div>profile page</div> },
      { path: '/elsewhere', element: <div>elsewhere</div> },
    ],
    { initialEntries: [path] },
  );
  render(
    <VirtuosoMockContext.Provider value={{ viewportHeight: 4000, itemHeight: 100 }}>
      <RouterProvider router={router} />
      <GlobalModalHost />
      <GlobalToaster />
    </VirtuosoMockContext.Provider>,
  );
  return router;
}

/** The add-content drawer for the Fabric profile (or a sync pack through it), with the modal layer and toasts. */
function showDrawer(type: 'Mod' | 'ShaderPack', syncPack?: Parameters<typeof openAddContentDrawer>[0]['syncPack']) {
  const router = createMemoryRouter([{ path: '/', element: <AddContentDrawerHost /> }]);
  render(
    <>
      <RouterProvider router={router} />
      <GlobalModalHost />
      <GlobalToaster />
    </>,
  );
  act(() => openAddContentDrawer({ profile: fabric, type, syncPack }));
}

const searches = (m: MockBridge) => m.callsOf('search_mods_unified_command').map((c) => c.args.params as Record<string, unknown>);

beforeEach(() => {
  sessionStorage.removeItem(SEARCH_STORAGE_KEY);
  useContentSearchStore.setState(searchStartValues());
  useProfileStore.setState({ profiles: [fabric, standard], loading: false, error: null });
  resetTagsForTests();
});
afterEach(() => {
  vi.useRealTimers();
  setBridgeImplementation(null);
  closeAllModals();
});

describe('Mods page search', () => {
  it('shows hits with counts, categories and loaders, and keeps the state in session storage', async () => {
    bridge().install();
    show();
    expect(await screen.findByText('Title m1')).toBeInTheDocument();
    const row = screen.getByTestId('result-row');
    expect(within(row).getByText('1.5k ↓')).toBeInTheDocument();
    expect(within(row).getByText('adventure')).toBeInTheDocument();
    expect(within(row).getByText('fabric')).toBeInTheDocument();
    expect(JSON.parse(sessionStorage.getItem(SEARCH_STORAGE_KEY)!).state.searchResults[0].project_id).toBe('m1');
  });

  it('an older search answer is dropped', async () => {
    let release: (v: unknown) => void = () => undefined;
    const mock = bridge()
      .answer('search_mods_unified_command', (a: Record<string, unknown>) => {
        const q = (a.params as { query: string }).query;
        if (q === 'slow') return new Promise((r) => (release = () => r(page([hit('old')]))));
        return page([hit(q || 'first')]);
      })
      .install();
    show();
    await screen.findByText('Title first');
    fireEvent.change(screen.getByPlaceholderText('Search mods'), { target: { value: 'slow' } });
    await waitFor(() => expect(searches(mock).map((p) => p.query)).toContain('slow'));
    fireEvent.change(screen.getByPlaceholderText('Search mods'), { target: { value: 'fast' } });
    expect(await screen.findByText('Title fast')).toBeInTheDocument();
    await act(async () => release(null));
    expect(screen.queryByText('Title old')).toBeNull();
    expect(screen.getByText('Title fast')).toBeInTheDocument();
  });

  it('the empty message shows only 250 ms after an empty search', async () => {
    vi.useFakeTimers();
    const mock = bridge().answer('search_mods_unified_command', page([])).install();
    const mockSearches = () => searches(mock).length;
    show();
    await act(() => vi.advanceTimersByTimeAsync(5));
    expect(mockSearches()).toBeGreaterThan(0);
    await act(() => vi.advanceTimersByTimeAsync(195));
    expect(screen.queryByText('No results found. Try adjusting filters or search term.')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(screen.getByText('No results found. Try adjusting filters or search term.')).toBeInTheDocument();
  });

  it('back on the Mods page the stored results return without a search', async () => {
    const mock = bridge().install();
    const router = show();
    await screen.findByText('Title m1');
    expect(searches(mock)).toHaveLength(1);
    await act(() => router.navigate('/elsewhere'));
    await screen.findByText('elsewhere');
    await act(() => router.navigate('/mods'));
    expect(await screen.findByText('Title m1')).toBeInTheDocument();
    expect(searches(mock)).toHaveLength(1);
  });

  it('a failed version fetch closes its list again', async () => {
    bridge().fail('get_mod_versions_unified_command', { message: 'offline' }).install();
    show();
    await screen.findByText('Title m1');
    fireEvent.click(screen.getByRole('button', { name: 'Show versions' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Show versions' })).toBeInTheDocument());
    expect(screen.queryByTestId('version-list')).toBeNull();
    expect(screen.queryByText('Loading versions...')).toBeNull();
  });

  it("a hit's game-version list keeps the sidebar's versions and releases until \"Show All Versions\"; a new search forgets the switch and the text", async () => {
    const gameVersions = [
      { version: '24w10a', version_type: 'snapshot', date: '2024-03-06T00:00:00Z' },
      { version: '1.21.1', version_type: 'release', date: '2024-08-08T00:00:00Z' },
      { version: '1.20.1', version_type: 'release', date: '2023-06-12T00:00:00Z' },
    ];
    bridge()
      .answer('get_modrinth_tags_command', { ...TAGS, game_versions: gameVersions })
      .answer('get_mod_versions_unified_command', {
        versions: [ver('v3', '2024-03-01', { game_versions: ['24w10a'] }), ver('v2', '2024-02-01'), ver('v1', '2024-01-01', { game_versions: ['1.20.1'] })],
        total_count: 3,
      })
      .install();
    show();
    await screen.findByText('Title m1');
    // The Fabric profile is the target: the sidebar ticks its 1.21.1.
    await waitFor(() => expect(useContentSearchStore.getState().selectedGameVersions).toEqual(['1.21.1']));
    const offered = () => within(within(screen.getByTestId('version-list')).getByRole('combobox', { name: 'All Game Versions' })).getAllByRole('option').map((o) => o.textContent);
    const openVersions = async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Show versions' }));
      return screen.findByTestId('version-list');
    };
    let list = await openVersions();
    expect(offered()).toEqual(['All Game Versions', '✓ 1.21.1']);
    fireEvent.click(within(list).getByRole('checkbox', { name: 'Show All Versions' }));
    expect(offered()).toEqual(['All Game Versions', '24w10a', '✓ 1.21.1', '1.20.1']);
    fireEvent.change(within(list).getByRole('textbox', { name: 'Search version...' }), { target: { value: 'W10' } });
    expect(offered()).toEqual(['All Game Versions', '24w10a']);
    // Closed and opened again without a new search, the list keeps its switch and text.
    fireEvent.click(screen.getByRole('button', { name: 'Hide versions' }));
    list = await openVersions();
    expect(within(list).getByRole('checkbox', { name: 'Show All Versions' })).toBeChecked();
    expect(offered()).toEqual(['All Game Versions', '24w10a']);

    // Nothing ticked in the sidebar: the releases of the loaded versions.
    fireEvent.click(within(screen.getByTestId('filter-chips')).getByRole('button', { name: /1\.21\.1/ }));
    await waitFor(() => expect(screen.queryByTestId('version-list')).toBeNull());
    list = await openVersions();
    expect(within(list).getByRole('checkbox', { name: 'Show All Versions' })).not.toBeChecked();
    expect(within(list).getByRole('textbox', { name: 'Search version...' })).toHaveValue('');
    expect(offered()).toEqual(['All Game Versions', '1.21.1', '1.20.1']);
    const sidebar = screen.getByTestId('filter-sidebar');
    fireEvent.click(within(sidebar).getByRole('button', { name: /^Game Versions/ }));
    fireEvent.click(within(sidebar).getByRole('checkbox', { name: 'Show snapshots' }));
    expect(offered()).toEqual(['All Game Versions', '24w10a', '1.21.1', '1.20.1']);
  });

  it('mods -> shaders keeps the game versions and shows the shader categories', async () => {
    bridge().install();
    show();
    await screen.findByText('Title m1');
    await waitFor(() => expect(useContentSearchStore.getState().selectedGameVersions).toEqual(['1.21.1']));
    fireEvent.click(screen.getByRole('tab', { name: 'Shaders' }));
    await waitFor(() => expect(within(screen.getByTestId('filter-sidebar')).getByText('realistic')).toBeInTheDocument());
    expect(useContentSearchStore.getState().selectedGameVersions).toEqual(['1.21.1']);
    expect(within(screen.getByTestId('filter-sidebar')).queryByText('adventure')).toBeNull();
  });
});

describe('install status', () => {
  it('after its own install the next automatic check is skipped once', async () => {
    const mock = bridge()
      .answer('get_mod_versions_unified_command', { versions: [ver('v1', '2024-01-01')], total_count: 1 })
      .answer('install_content_to_profile', null)
      .answer('get_profile', fabric)
      .install();
    useProfileStore.setState({ profiles: [fabric] });
    showDrawer('Mod');
    await screen.findByText('Title m1');
    await waitFor(() => expect(mock.callsOf('batch_check_content_installed')).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    expect(await screen.findByText('Installed')).toBeInTheDocument();
    expect(mock.callsOf('install_content_to_profile')[0].args).toEqual({
      payload: {
        profile_id: 'p-fabric',
        project_id: 'm1',
        version_id: 'v1',
        file_name: 'v1.jar',
        download_url: 'https://cdn.modrinth.com/v1.jar',
        file_hash_sha1: 'sha-v1',
        content_name: 'Title m1',
        version_number: 'v1',
        content_type: 'Mod',
        loaders: ['fabric'],
        game_versions: ['1.21.1'],
        source: 'Modrinth',
      },
    });
    expect(mock.callsOf('batch_check_content_installed')).toHaveLength(1);
  });

  it('with an installed override no check runs', async () => {
    const mock = bridge().install();
    useProfileStore.setState({ profiles: [fabric] });
    const { ModrinthSearchV2 } = await import('./ModrinthSearchV2');
    const router = createMemoryRouter([
      {
        path: '/',
        element: (
          <ModrinthSearchV2
            profiles={[fabric]}
            preselectedProfileId="p-fabric"
            sidebarAtStart={false}
            context="detail"
            allowedTypes={['mod']}
            virtualised={false}
            installedOverride={{ projectIds: ['m1'], versionIds: [] }}
          />
        ),
      },
    ]);
    render(<RouterProvider router={router} />);
    expect(await screen.findByText('Installed')).toBeInTheDocument();
    expect(mock.callsOf('batch_check_content_installed')).toHaveLength(0);
    expect(mock.callsOf('is_content_installed')).toHaveLength(0);
  });
});

describe('installs from the Mods page', () => {
  it('"Installing..." stays 3 s after a 200 ms version install', async () => {
    const mock = bridge()
      .answer('get_mod_versions_unified_command', { versions: [ver('v1', '2024-01-01')], total_count: 1 })
      .answer('install_content_to_profile', () => new Promise((r) => setTimeout(() => r(null), 200)))
      .install();
    show();
    await screen.findByText('Title m1');
    await waitFor(() => expect(screen.getByTestId('target-select')).toHaveValue('p-fabric'));
    fireEvent.click(screen.getByRole('button', { name: 'Show versions' }));
    const list = await screen.findByTestId('version-list');
    await waitFor(() => expect(mock.callsOf('batch_check_content_installed').length).toBeGreaterThan(1));
    vi.useFakeTimers();
    fireEvent.click(within(list).getByRole('button', { name: 'Install' }));
    expect(within(list).getByRole('button', { name: 'Installing...' })).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(mock.callsOf('install_content_to_profile')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(2300));
    expect(within(list).getByRole('button', { name: 'Installing...' })).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(within(list).queryByRole('button', { name: 'Installing...' })).toBeNull();
    expect(within(list).getByText('Installed')).toBeInTheDocument();
    expect(mock.callsOf('install_content_to_profile')[0].args.payload).toMatchObject({ version_id: 'v1' });
  });

  it('a modpack toast moves only on its own event id; the new profile opens', async () => {
    let finish: (v: unknown) => void = () => undefined;
    const mock = bridge()
      .answer('search_mods_unified_command', page([hit('pack', { project_type: 'modpack', title: 'Big Pack' })]))
      .answer('get_mod_versions_unified_command', { versions: [ver('b2', '2024-02-01', { release_type: 'beta' }), ver('r1', '2024-01-01')], total_count: 2 })
      .answer('download_and_install_modrinth_modpack', () => new Promise((r) => (finish = r)))
      .install();
    const router = show();
    await screen.findByText('Big Pack');
    fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    await waitFor(() => expect(mock.callsOf('download_and_install_modrinth_modpack')).toHaveLength(1));
    const args = mock.callsOf('download_and_install_modrinth_modpack')[0].args;
    expect(args).toMatchObject({ projectId: 'pack', versionId: 'r1', fileName: 'r1.jar', downloadUrl: 'https://cdn.modrinth.com/r1.jar', fileSize: 10 });
    expect(args.eventId).toMatch(/^[0-9a-f-]{36}$/);
    act(() => mock.emit('state_event', { event_id: 'someone-else', event_type: 'task_progress', progress: 0.9 }));
    expect(screen.queryByText('Installing r1.jar (90%)')).toBeNull();
    act(() => mock.emit('state_event', { event_id: args.eventId, event_type: 'task_progress', progress: 0.4 }));
    expect(await screen.findByText('Installing r1.jar (40%)')).toBeInTheDocument();
    await act(async () => finish('new-profile-id'));
    await waitFor(() => expect(router.state.location.pathname).toBe('/profilesv2/new-profile-id'));
    expect(mock.listenerCount('state_event')).toBe(0);
  });

  it('"abc" ids of a CurseForge modpack are refused', async () => {
    const { installModpack } = await import('./installLogic');
    const mock = bridge().answer('get_mod_versions_unified_command', { versions: [ver('abc', '2024-01-01')], total_count: 1 }).install();
    render(<GlobalToaster />);
    const ok = await installModpack({ project_id: 'abc', title: 'CF Pack', project_type: 'modpack', source: 'CurseForge' }, { source: 'CurseForge', navigate: () => undefined });
    expect(ok).toBe(false);
    expect(await screen.findByText('Error installing CF Pack: Invalid project or file ID for CurseForge modpack')).toBeInTheDocument();
    expect(mock.callsOf('download_and_install_curseforge_modpack_command')).toHaveLength(0);
  });

  it('a copied standard profile goes to the group "CUSTOM"', async () => {
    const { newProfileWithContent } = await import('./installActions');
    const mock = bridge()
      .answer('copy_profile', 'copy-id')
      .answer('update_profile', null)
      .answer('get_mod_versions_unified_command', { versions: [ver('v1', '2024-01-01', { game_versions: ['1.20.1'], loaders: ['forge'] })], total_count: 1 })
      .answer('install_content_to_profile', null)
      .install();
    const go = vi.fn();
    const ok = await newProfileWithContent(
      { project_id: 'm1', title: 'Title m1', project_type: 'mod', source: 'Modrinth' },
      { name: 'Copy', source: standard, filterVersions: [], filterLoaders: [], navigate: go },
    );
    expect(ok).toBe(true);
    expect(mock.callsOf('copy_profile')[0].args).toEqual({ params: { source_profile_id: 'p-std', new_profile_name: 'Copy' } });
    expect(mock.callsOf('update_profile')[0].args).toEqual({ id: 'copy-id', params: { group: 'CUSTOM' } });
    expect(mock.callsOf('install_content_to_profile')[0].args.payload).toMatchObject({ profile_id: 'copy-id', version_id: 'v1' });
    expect(go).toHaveBeenCalledWith('/profilesv2/copy-id');
  });

  it('30 profiles in the chooser: never more than 12 checks in flight', async () => {
    let inFlight = 0;
    let most = 0;
    const many = Array.from({ length: 30 }, (_, i) => ({ ...fabric, id: `p${i}`, name: `P${i}` }));
    bridge()
      .answer('is_content_installed', async () => {
        inFlight++;
        most = Math.max(most, inFlight);
        await new Promise((r) => setTimeout(r, 2));
        inFlight--;
        return { is_installed: false };
      })
      .install();
    useProfileStore.setState({ profiles: many });
    show();
    await screen.findByText('Title m1');
    fireEvent.change(screen.getByTestId('target-select'), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    expect(await screen.findByText('Install: Title m1')).toBeInTheDocument();
    expect(most).toBeLessThanOrEqual(12);
    expect(most).toBeGreaterThan(1);
  });

  it('deleting one of two installed versions keeps the project installed', async () => {
    const installed = { is_installed: true, is_included_in_tandel_pack: false, is_specific_version_in_pack: false, is_enabled: true, found_item_details: null, tandel_pack_item_details: null };
    const mock = bridge()
      .answer('get_mod_versions_unified_command', { versions: [ver('v2', '2024-02-01'), ver('v1', '2024-01-01')], total_count: 2 })
      .answer('batch_check_content_installed', (a: Record<string, unknown>) => ({
        results: (a.params as { requests: { request_id: string }[] }).requests.map((r) => ({ request_id: r.request_id, status: installed })),
      }))
      .answer('uninstall_content_from_profile', null)
      .install();
    show();
    await screen.findByText('Title m1');
    fireEvent.click(screen.getByRole('button', { name: 'Show versions' }));
    const list = await screen.findByTestId('version-list');
    await waitFor(() => expect(within(list).getAllByRole('button', { name: 'Delete' })).toHaveLength(2));
    fireEvent.click(within(list).getAllByRole('button', { name: 'Delete' })[0]);
    await waitFor(() => expect(mock.callsOf('uninstall_content_from_profile')).toHaveLength(1));
    expect(mock.callsOf('uninstall_content_from_profile')[0].args).toEqual({ payload: { profile_id: 'p-fabric', sha1_hash: 'sha-v2' } });
    await waitFor(() => expect(within(list).getAllByRole('button', { name: 'Install' })).toHaveLength(1));
    const row = screen.getByTestId('result-row');
    expect(within(row).getAllByText('Installed').length).toBeGreaterThan(0);
  });

  it('Iris absent after a shader install: the hint, and "Install Iris" falls back to CurseForge', async () => {
    const mock = bridge()
      .answer('search_mods_unified_command', page([hit('sh', { project_type: 'shader', title: 'Shiny' })]))
      .answer('get_mod_versions_unified_command', (a: Record<string, unknown>) => {
        const p = a.params as { project_id: string };
        if (p.project_id === 'YL57xq9U') throw { message: 'modrinth down' };
        if (p.project_id === '455508') return { versions: [ver('cf1', '2024-01-01', { source: 'CurseForge', name: 'Iris CF' })], total_count: 1 };
        return { versions: [ver('s1', '2024-01-01')], total_count: 1 };
      })
      .answer('install_content_to_profile', null)
      .answer('get_profile', { ...fabric, mods: [{ display_name: 'Sodium' }] })
      .install();
    useProfileStore.setState({ profiles: [fabric] });
    showDrawer('ShaderPack');
    await screen.findByText('Shiny');
    fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    expect(await screen.findByText('Shader Pack Setup')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Install Iris' }));
    expect(await screen.findByText('Iris successfully installed!')).toBeInTheDocument();
    const iris = mock.callsOf('get_mod_versions_unified_command').slice(-2).map((c) => c.args.params);
    expect(iris).toEqual([
      { source: 'Modrinth', project_id: 'YL57xq9U', loaders: ['fabric'], game_versions: ['1.21.1'], limit: 1 },
      { source: 'CurseForge', project_id: '455508', loaders: ['fabric'], game_versions: ['1.21.1'], limit: 1 },
    ]);
    expect(mock.callsOf('install_content_to_profile').at(-1)!.args.payload).toMatchObject({ project_id: '455508', content_type: 'Mod', source: 'CurseForge' });
  });
});

describe('add-content drawer', () => {
  it.each([
    ['a profile', undefined],
    ['a sync pack', { packId: 'pk', packName: 'Shared Worlds', mods: [] }],
  ])('for %s, over the Mods page\'s kept results: searches at once for the profile\'s version and loader, and gives the page its results back', async (_what, syncPack) => {
    const mock = bridge()
      .answer('search_mods_unified_command', (a: Record<string, unknown>) => {
        const p = a.params as { game_version?: string };
        return page([hit(p.game_version === '1.21.1' ? 'for-profile' : 'other')]);
      })
      .install();
    // The Mods page searched before with no filter: its hits are kept in the window's search state.
    useContentSearchStore.setState({ ...searchStartValues(), projectType: 'mod', searchResults: [hit('mods-page')] as never, totalHits: 1, offset: 1 });
    const router = createMemoryRouter([{ path: '/', element: <AddContentDrawerHost /> }]);
    render(<RouterProvider router={router} />);
    act(() => openAddContentDrawer({ profile: fabric, type: 'Mod', syncPack }));
    expect(await screen.findByText('Title for-profile')).toBeInTheDocument();
    expect(screen.queryByText('Title mods-page')).toBeNull();
    expect(searches(mock)).toEqual([expect.objectContaining({ query: '', project_type: 'Mod', game_version: '1.21.1', mod_loaders: ['fabric'], offset: 0 })]);
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByTestId('add-content-drawer')).toBeNull());
    expect(useContentSearchStore.getState()).toMatchObject({ projectType: 'mod', selectedGameVersions: [], searchResults: [expect.objectContaining({ project_id: 'mods-page' })] });
  });

  it('closed after searching shaders leaves the Mods page on its type and text', async () => {
    bridge().install();
    useContentSearchStore.setState({ ...searchStartValues(), projectType: 'mod', searchTerm: 'sodium' });
    const router = createMemoryRouter([{ path: '/', element: <AddContentDrawerHost /> }]);
    render(<RouterProvider router={router} />);
    act(() => openAddContentDrawer({ profile: fabric, type: 'ShaderPack' }));
    await screen.findByTestId('add-content-drawer');
    await waitFor(() => expect(useContentSearchStore.getState().projectType).toBe('shader'));
    fireEvent.change(screen.getByPlaceholderText('Search shaders'), { target: { value: 'bsl' } });
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByTestId('add-content-drawer')).toBeNull());
    expect(useContentSearchStore.getState()).toMatchObject({ projectType: 'mod', searchTerm: 'sodium' });
  });

  it('for a sync pack: names the pack as the target; the automatic install sends pin_version false and marks the card, a chosen version true', async () => {
    const mock = bridge()
      .answer('get_mod_versions_unified_command', { versions: [ver('v2', '2024-02-01'), ver('v1', '2024-01-01')], total_count: 2 })
      .answer('add_content_to_sync_pack', null)
      .install();
    const router = createMemoryRouter([{ path: '/', element: <AddContentDrawerHost /> }]);
    render(
      <>
        <RouterProvider router={router} />
        <GlobalToaster />
      </>,
    );
    act(() => openAddContentDrawer({ profile: fabric, type: 'Mod', syncPack: { packId: 'pk', packName: 'Shared Worlds', mods: [] } }));
    expect(await screen.findByText('Add Mods / Shared Worlds')).toBeInTheDocument();
    expect(screen.getByTestId('install-into-pack')).toHaveTextContent('Install into Shared Worlds');
    expect(screen.queryByTestId('target-select')).toBeNull();
    await screen.findByText('Title m1');
    fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    await waitFor(() => expect(mock.callsOf('add_content_to_sync_pack')).toHaveLength(1));
    expect(mock.callsOf('add_content_to_sync_pack')[0].args).toMatchObject({ params: { pack_id: 'pk', pin_version: false, payload: { version_id: 'v2', profile_id: fabric.id } } });
    expect(mock.callsOf('install_content_to_profile')).toHaveLength(0);
    const row = screen.getByTestId('result-row');
    expect(await within(row).findByText('Installed')).toBeInTheDocument();
    expect(within(row).queryByRole('button', { name: 'Install' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Show versions' }));
    const list = await screen.findByTestId('version-list');
    fireEvent.click(within(list).getByRole('button', { name: /Install/ }));
    await waitFor(() => expect(mock.callsOf('add_content_to_sync_pack')).toHaveLength(2));
    expect(mock.callsOf('add_content_to_sync_pack')[1].args).toMatchObject({ params: { pack_id: 'pk', pin_version: true, payload: { version_id: 'v1' } } });
  });
});

describe('delete for a sync-pack target', () => {
  it('takes the project out of the pack; the card and its versions offer Install again', async () => {
    const mock = bridge()
      .answer('get_mod_versions_unified_command', { versions: [ver('v2', '2024-02-01'), ver('v1', '2024-01-01')], total_count: 2 })
      .answer('add_content_to_sync_pack', null)
      .answer('remove_content_from_sync_pack', null)
      .install();
    // The pack already holds m1: the card says so before anything is installed here.
    showDrawer('Mod', { packId: 'pk', packName: 'Shared Worlds', mods: [{ source: { project_id: 'm1' } }] });
    const row = await screen.findByTestId('result-row');
    expect(await within(row.querySelector<HTMLElement>('.result-actions')!).findByText('Installed')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Show versions' }));
    const list = await screen.findByTestId('version-list');
    fireEvent.click(within(list).getAllByRole('button', { name: 'Install' })[0]);
    await waitFor(() => expect(mock.callsOf('add_content_to_sync_pack')).toHaveLength(1));
    // No switch for a pack's item: only its delete.
    const del = await within(list).findByRole('button', { name: 'Delete' });
    expect(within(list).queryByRole('button', { name: 'Active' })).toBeNull();
    fireEvent.click(del);
    await waitFor(() => expect(mock.callsOf('remove_content_from_sync_pack')).toHaveLength(1));
    expect(mock.callsOf('remove_content_from_sync_pack')[0].args).toEqual({ packId: 'pk', projectId: 'm1' });
    expect(mock.callsOf('uninstall_content_from_profile')).toHaveLength(0);
    expect(await screen.findByText('Successfully removed Title m1 (v2) from Shared Worlds')).toBeInTheDocument();
    await waitFor(() => expect(within(list).getAllByRole('button', { name: 'Install' })).toHaveLength(2));
    const card = row.querySelector<HTMLElement>('.result-actions')!;
    expect(within(card).getByRole('button', { name: 'Install' })).toBeInTheDocument();
    expect(within(card).queryByText('Installed')).toBeNull();
  });
});
