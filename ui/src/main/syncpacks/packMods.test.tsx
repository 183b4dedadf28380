import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { VirtuosoMockContext } from 'react-virtuoso';
import { GlobalModalHost, closeAllModals } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { setBridgeImplementation } from '../../shared/bridge';
import { createMockBridge, type MockBridge } from '../../test/mockBridge';
import { localJar } from '../../test/contentItems';
import { ProfileContentList } from '../content/ProfileContentList';
import { useContentCache, type LocalContentItem } from '../content/localContent';
import { useProfileStore } from '../stores/profiles';
import type { Profile } from '../stores/types';
import { SyncPacksPage } from './SyncPacksPage';
import type { ProfileSyncMod, SyncPack } from './logic';

const version = (id: string, number: string) => ({
  id,
  project_id: 'P1',
  source: 'Modrinth',
  name: number,
  version_number: number,
  dependencies: [],
  game_versions: ['1.21.1'],
  loaders: ['fabric'],
  files: [],
  date_published: '2024-05-01T00:00:00Z',
  downloads: 1,
  release_type: 'release',
  url: '',
});

const packWithMod = (overrides: Record<string, unknown> = {}): SyncPack => ({
  id: 'pk',
  name: 'Shared',
  targets: [],
  mods: [{ id: 'm1', display_name: 'Sodium', source: { type: 'modrinth', project_id: 'P1' }, enabled: true, version_overrides: overrides as never }],
});
const matrix = [
  {
    mod_id: 'm1',
    rows: [
      { mc_version: '1.21.1', loader: 'fabric', status: 'override_pinned', resolved_version_name: 'Sodium 0.6', resolved_filename: 's.jar', resolved_version_id: 'v6' },
      { mc_version: '1.20.1', loader: 'fabric', status: 'unresolved' },
    ],
  },
];

function pageBridge(pack: SyncPack): MockBridge {
  return createMockBridge()
    .answer('get_all_profiles_and_last_played', { all_profiles: [], last_played_profile_id: null })
    .answer('get_sync_packs', () => [pack])
    .answer('get_sync_pack_local_jars', [])
    .answer('get_sync_pack_mod_matrix', matrix)
    .answer('set_sync_pack_mod_version_override', null)
    .answer('resolve_sync_pack_mod', null)
    .answer('get_mod_versions_unified_command', { versions: [version('v6', '0.6'), version('v7', '0.7')] })
    .install();
}

async function openCard() {
  useProfileStore.setState({ profiles: [{ id: 'p', name: 'B', game_version: '1.21.1', loader: 'fabric' }], loading: false });
  const router = createMemoryRouter([{ path: '/sync-packs', element: <SyncPacksPage /> }], { initialEntries: [{ pathname: '/sync-packs', state: { expandPackId: 'pk' } }] });
  render(
    <>
      <RouterProvider router={router} />
      <GlobalModalHost />
      <GlobalToaster />
    </>,
  );
  fireEvent.click(await screen.findByText('Sodium'));
  return screen.findByTestId('sync-row-m1-1.21.1-fabric');
}

afterEach(() => {
  setBridgeImplementation(null);
  act(() => closeAllModals());
});

describe('pack card version rows', () => {
  it('"Latest" removes the pin, forgets the picker list and resolves that row only', async () => {
    const mock = pageBridge(packWithMod({ '1.21.1': { type: 'pin', version_id: 'v6' } }));
    const row = await openCard();
    fireEvent.click(within(row).getByText('Sodium 0.6'));
    await within(row).findByText('0.7');
    expect(mock.callsOf('get_mod_versions_unified_command')[0].args).toEqual({
      params: { source: 'Modrinth', project_id: 'P1', loaders: ['fabric'], game_versions: ['1.21.1'] },
    });
    fireEvent.click(within(row).getByText('Latest'));
    await waitFor(() => expect(mock.callsOf('resolve_sync_pack_mod')).toHaveLength(1));
    expect(mock.callsOf('set_sync_pack_mod_version_override')[0].args).toEqual({ params: { pack_id: 'pk', mod_id: 'm1', mc_version: '1.21.1', override: null } });
    expect(mock.callsOf('resolve_sync_pack_mod')[0].args).toEqual({ packId: 'pk', modId: 'm1', mcVersion: '1.21.1', loader: 'fabric' });
    // The list was forgotten: opening the picker again asks anew.
    fireEvent.click(within(await screen.findByTestId('sync-row-m1-1.21.1-fabric')).getByText('Sodium 0.6'));
    await waitFor(() => expect(mock.callsOf('get_mod_versions_unified_command')).toHaveLength(2));
  });

  it('switching a row off writes {type: "disabled"} and resolves nothing; an unresolved row warns', async () => {
    const mock = pageBridge(packWithMod());
    await openCard();
    const old = screen.getByTestId('sync-row-m1-1.20.1-fabric');
    expect(within(old).getByText('Not resolved yet')).toHaveClass('warn-text');
    fireEvent.click(within(old).getByRole('switch', { name: 'Skip this mod for this version' }));
    await waitFor(() => expect(mock.callsOf('set_sync_pack_mod_version_override')).toHaveLength(1));
    expect(mock.callsOf('set_sync_pack_mod_version_override')[0].args).toEqual({ params: { pack_id: 'pk', mod_id: 'm1', mc_version: '1.20.1', override: { type: 'disabled' } } });
    await waitFor(() => expect(mock.callsOf('get_sync_packs').length).toBeGreaterThan(1));
    expect(mock.callsOf('resolve_sync_pack_mod')).toHaveLength(0);
  });
});

const syncMod = (o: Partial<ProfileSyncMod>): ProfileSyncMod => ({
  pack_id: 'pk',
  pack_name: 'Shared Worlds',
  mod_key: 'k',
  mod_id: 'm',
  display_name: 'Mod',
  platform: 'modrinth',
  project_id: 'P',
  version_name: '1.0',
  version_id: 'v1',
  pinned: false,
  status: 'active',
  ...o,
});

const profile: Profile = { id: 'prof', name: 'B', game_version: '1.21.1', loader: 'fabric', sync_pack_ids: ['pk'] };

function tabBridge(entries: ProfileSyncMod[], items: LocalContentItem[] = []): MockBridge {
  return createMockBridge()
    .answer('get_local_content', items)
    .answer('check_mod_updates_unified_command', { updates: {}, failed_platforms: [] })
    .answer('get_modrinth_project_details', [])
    .answer('get_profile_sync_pack_mods', () => entries)
    .answer('set_profile_sync_mods_excluded', null)
    .answer('set_sync_pack_mod_version_override', null)
    .answer('resolve_sync_pack_mod', null)
    .answer('toggle_contents_from_profile', { failed: 0 })
    .answer('get_mod_versions_unified_command', { versions: [version('v6', '0.6')] })
    .install();
}

function showTab() {
  const router = createMemoryRouter([{ path: '/', element: <ProfileContentList profile={profile} type="Mod" /> }]);
  render(
    <VirtuosoMockContext.Provider value={{ viewportHeight: 4000, itemHeight: 50 }}>
      <RouterProvider router={router} />
      <GlobalModalHost />
      <GlobalToaster />
    </VirtuosoMockContext.Provider>,
  );
}
const syncRow = (name: string) => screen.getAllByTestId('sync-content-row').find((r) => within(r).queryByText(name))!;

beforeEach(() => useContentCache.getState().clear());

describe('pack mods in the Mods tab', () => {
  it.each([
    ['pending', {}, 'Loads on start', 'Gets loaded the next time you play.'],
    ['disabled', {}, 'Turned off', 'You turned this mod off in the sync pack.'],
    ['excluded_here', {}, 'Off here', 'You turned this mod off only in this profile. It is still on in your other profiles.'],
    ['disabled_for_version', {}, 'Not for 1.21.1', 'You turned this mod off for 1.21.1 in the sync pack.'],
    ['shadowed', { shadowed_by_pack: 'Other' }, 'Overridden', 'The sync pack "Other" has this mod too. So the one from there is used.'],
    ['shadowed', {}, 'Overridden', 'You already have this mod in your mods. So your version is used.'],
  ] as const)('status %s shows its chip and hint', async (status, extra, chip, hint) => {
    tabBridge([syncMod({ status, ...extra })]);
    showTab();
    const row = await screen.findByTestId('sync-content-row');
    expect(within(row).getByText(chip)).toBeInTheDocument();
    expect(within(row).getByText(hint)).toBeInTheDocument();
  });

  it('a locked entry has its switch disabled with the hint; the group names the pack', async () => {
    tabBridge([syncMod({ status: 'disabled', display_name: 'Off' })]);
    showTab();
    const group = await screen.findByTestId('sync-group-pk');
    expect(within(group).getByText('Shared Worlds')).toBeInTheDocument();
    expect(within(group).getByText('Sync Pack')).toBeInTheDocument();
    expect(within(syncRow('Off')).getByRole('switch', { name: 'This mod is off in the sync pack. You can turn it on with Edit.' })).toBeDisabled();
  });

  it("pinning in a 1.21.1 profile writes the override for 1.21.1 only, then resolves 1.21.1 and fabric", async () => {
    const mock = tabBridge([syncMod({ display_name: 'Sodium' })]);
    showTab();
    await screen.findByTestId('sync-content-row');
    fireEvent.click(within(syncRow('Sodium')).getByText('1.0'));
    fireEvent.click(await within(syncRow('Sodium')).findByText('0.6'));
    await waitFor(() => expect(mock.callsOf('resolve_sync_pack_mod')).toHaveLength(1));
    expect(mock.callsOf('set_sync_pack_mod_version_override').map((c) => c.args)).toEqual([
      { params: { pack_id: 'pk', mod_id: 'm', mc_version: '1.21.1', override: { type: 'pin', version_id: 'v6' } } },
    ]);
    expect(mock.callsOf('resolve_sync_pack_mod')[0].args).toEqual({ packId: 'pk', modId: 'm', mcVersion: '1.21.1', loader: 'fabric' });
  });

  it('a failed action says "That didn\'t work. Try again."', async () => {
    const mock = tabBridge([syncMod({ display_name: 'Sodium' })]);
    mock.fail('set_profile_sync_mods_excluded', { message: 'x' });
    showTab();
    await screen.findByTestId('sync-content-row');
    fireEvent.click(within(syncRow('Sodium')).getByRole('switch', { name: 'Turn off only in this profile' }));
    expect(await screen.findByText("That didn't work. Try again.")).toBeInTheDocument();
  });

  it('batch: one call for the unlocked entries whose state differs; "Delete" is off while pack mods are selected', async () => {
    const mock = tabBridge(
      [
        syncMod({ mod_key: 'a', display_name: 'On A' }),
        syncMod({ mod_key: 'b', display_name: 'Off B', status: 'excluded_here' }),
        syncMod({ mod_key: 'c', display_name: 'Locked C', status: 'disabled' }),
      ],
      [localJar('x', {}, 'Local x')],
    );
    showTab();
    await screen.findByText('Local x');
    for (const name of ['On A', 'Off B', 'Locked C']) fireEvent.click(within(syncRow(name)).getByRole('checkbox', { name }));
    const bar = screen.getByTestId('content-batch-bar');
    expect(within(bar).getByText('3 / 4')).toBeInTheDocument();
    expect(within(bar).getByText('Delete')).toBeDisabled();
    fireEvent.click(within(bar).getByText('Enable'));
    await waitFor(() => expect(mock.callsOf('set_profile_sync_mods_excluded')).toHaveLength(1));
    expect(mock.callsOf('set_profile_sync_mods_excluded')[0].args).toEqual({ profileId: 'prof', mods: [{ pack_id: 'pk', mod_key: 'b' }], excluded: false });
    expect(await screen.findByText('1 turned on')).toBeInTheDocument();
  });
});
