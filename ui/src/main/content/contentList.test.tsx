import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { VirtuosoMockContext } from 'react-virtuoso';
import { GlobalModalHost, closeAllModals } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { setBridgeImplementation } from '../../shared/bridge';
import { i18n } from '../../i18n';
import { createMockBridge, type MockBridge } from '../../test/mockBridge';
import { localJar } from '../../test/contentItems';
import { createDropHandler } from '../events/dropRouter';
import type { Profile } from '../stores/types';
import { ProfileContentList } from './ProfileContentList';
import { useContentCache, type LocalContentItem } from './localContent';

const profile: Profile = { id: 'prof', name: 'Survival', game_version: '1.21.1', loader: 'fabric' };
const mod = localJar;
const newer = (name: string) => ({
  id: `v2-${name}`,
  project_id: `P-${name}`,
  source: 'Modrinth',
  name: `${name} 2`,
  version_number: '2.0',
  dependencies: [],
  game_versions: ['1.21.1'],
  loaders: ['fabric'],
  files: [{ filename: `${name}-2.jar`, url: `https://cdn.modrinth.com/${name}-2.jar`, size: 1, hashes: { sha1: `sha2-${name}` }, primary: true }],
  date_published: '2024-05-01T00:00:00Z',
  downloads: 1,
  release_type: 'release',
  url: '',
});

function bridge(items: LocalContentItem[], updates: Record<string, unknown> = {}): MockBridge {
  return createMockBridge()
    .answer('get_local_content', items)
    .answer('check_mod_updates_unified_command', { updates, failed_platforms: [] })
    .answer('get_modrinth_project_details', [])
    .answer('toggle_content_from_profile', null)
    .answer('uninstall_content_from_profile', null);
}

function show(type: 'Mod' | 'ResourcePack' | 'TandelMod' = 'Mod') {
  const router = createMemoryRouter([{ path: '/', element: <ProfileContentList profile={profile} type={type} /> }]);
  render(
    <VirtuosoMockContext.Provider value={{ viewportHeight: 4000, itemHeight: 50 }}>
      <RouterProvider router={router} />
      <GlobalModalHost />
      <GlobalToaster />
    </VirtuosoMockContext.Provider>,
  );
}
const rowOf = (name: string) => screen.getAllByTestId('content-row').find((r) => within(r).queryByText(name))!;

beforeEach(() => useContentCache.getState().clear());
afterEach(() => {
  setBridgeImplementation(null);
  closeAllModals();
});

describe('profile content list', () => {
  it('a row has one check box, for the selection, and a switch for enabling', async () => {
    bridge([mod('a')]).install();
    show();
    await screen.findByText('Mod a');
    expect(within(rowOf('Mod a')).getAllByRole('checkbox').map((c) => c.getAttribute('aria-label'))).toEqual(['Mod a']);
    expect(within(rowOf('Mod a')).getAllByRole('switch').map((c) => c.getAttribute('aria-label'))).toEqual(['Disable']);
  });

  it('of a vanilla profile: no "Add Mods" on its Mods tab, which says why; other content is still added', async () => {
    bridge([]).install();
    const vanilla = { ...profile, loader: 'vanilla' };
    const view = (type: 'Mod' | 'ResourcePack') => {
      const router = createMemoryRouter([{ path: '/', element: <ProfileContentList profile={vanilla} type={type} /> }]);
      return render(<RouterProvider router={router} />);
    };
    const mods = view('Mod');
    expect(await screen.findByText('Vanilla Minecraft loads no mods')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Add Mods' })).toBeNull();
    mods.unmount();
    view('ResourcePack');
    expect(await screen.findByRole('button', { name: 'Add Resource Packs' })).toBeInTheDocument();
  });

  it('toggling flips ".jar" and ".jar.disabled" without a reload', async () => {
    const mock = bridge([mod('a')]).install();
    show();
    await screen.findByText('Mod a');
    fireEvent.click(within(rowOf('Mod a')).getByRole('switch', { name: 'Disable' }));
    await waitFor(() => expect(mock.callsOf('toggle_content_from_profile')).toHaveLength(1));
    expect(mock.callsOf('toggle_content_from_profile')[0].args).toEqual({ payload: { profile_id: 'prof', enabled: false, content_type: 'Mod', sha1_hash: 'sha-a' } });
    await waitFor(() => expect(within(rowOf('Mod a')).getByRole('switch', { name: 'Enable' })).not.toBeChecked());
    expect(useContentCache.getState().entries['prof:Mod'].items[0]).toMatchObject({ is_disabled: true, path_str: '/g/prof/mods/a.jar.disabled' });
    fireEvent.click(within(rowOf('Mod a')).getByRole('switch', { name: 'Enable' }));
    await waitFor(() => expect(useContentCache.getState().entries['prof:Mod'].items[0]).toMatchObject({ is_disabled: false, path_str: '/g/prof/mods/a.jar' }));
    expect(mock.callsOf('get_local_content')).toHaveLength(1);
  });

  it('a modpack mod with explicit checks is in "Update all"; with default checks it is not; the result is counted', async () => {
    const items = [
      mod('a'),
      mod('b', { modpack_origin: 'modrinth:pack', updates_enabled: true }),
      mod('c', { modpack_origin: 'modrinth:pack' }),
      mod('d', { updates_enabled: false }),
      mod('e'),
    ];
    const updates = Object.fromEntries(items.map((i) => [i.sha1_hash!, newer(i.filename.replace('.jar', ''))]));
    const mock = bridge(items, updates).answer('update_contents_from_profile', { applied: [0, 2], failed: [1] }).install();
    show();
    const button = await screen.findByRole('button', { name: /Update all \(3\)/ });
    expect(mock.callsOf('check_mod_updates_unified_command')[0].args).toMatchObject({
      request: { hashes: ['sha-a', 'sha-b', 'sha-c', 'sha-d', 'sha-e'], algorithm: 'sha1', loaders: ['fabric'], game_versions: ['1.21.1'] },
      cacheBehaviour: 'stale_while_revalidate',
    });
    fireEvent.click(button);
    expect(await screen.findByText('Finished: 2 succeeded, 1 failed.')).toBeInTheDocument();
    const sent = (mock.callsOf('update_contents_from_profile')[0].args.payloads as { current_item_details: LocalContentItem }[]).map((p) => p.current_item_details.filename);
    expect(sent).toEqual(['a.jar', 'b.jar', 'e.jar']);
    await waitFor(() => expect(screen.getByText('e-2.jar')).toBeInTheDocument());
    expect(screen.getByText('b.jar')).toBeInTheDocument();
  });

  it('in German, "Update all" names the list in the German words of its table from the first toast to the last', async () => {
    await i18n.changeLanguage('de');
    try {
      let finish: (v: unknown) => void = () => undefined;
      bridge([mod('a'), mod('b')], { 'sha-a': newer('a'), 'sha-b': newer('b') })
        .answer('update_contents_from_profile', () => new Promise((r) => (finish = r)))
        .install();
      show();
      fireEvent.click(await screen.findByRole('button', { name: /Alle aktualisieren \(2\)/ }));
      expect(await screen.findByText('2 Elemente werden aktualisiert (Mods)...')).toBeInTheDocument();
      await act(async () => finish({ applied: [0, 1], failed: [] }));
      expect(await screen.findByText('Alle 2 Elemente aktualisiert (Mods).')).toBeInTheDocument();
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  it('draws the column header; a pack mod no platform knows is a local file from the pack, not a Modrinth mod "x"', async () => {
    const unknown = mod('unknown-mod-2.0', {
      modpack_origin: 'modrinth:manifest',
      modrinth_info: { project_id: 'zzUnknwn', version_id: 'x', version_number: 'x', name: 'unknown-mod-2.0.jar' },
      platform: 'Modrinth',
      updates_enabled: false,
    });
    const mock = bridge([mod('a', { platform: 'Modrinth' }), unknown]).install();
    show();
    await screen.findByText('Mod a');
    expect([...screen.getByTestId('content-head').children].map((c) => c.textContent).filter(Boolean)).toEqual(['Name', 'Version', 'Source', 'Size']);
    const known = rowOf('Mod a');
    expect(within(known).getByRole('button', { name: 'Mod a' })).toBeInTheDocument();
    expect(within(known).getByText('Modrinth')).toBeInTheDocument();
    const file = rowOf('From modpack · modrinth');
    expect(within(file).queryByRole('button', { name: 'unknown-mod-2.0.jar' })).toBeNull();
    expect(within(file).getByText('Local')).toBeInTheDocument();
    expect(within(file).queryByText('x')).toBeNull();
    fireEvent.click(within(file).getByRole('button', { name: '—' }));
    expect(await screen.findByText('This item has no linked project — can\'t switch versions.')).toBeInTheDocument();
    expect(mock.callsOf('get_mod_versions_unified_command')).toHaveLength(0);
    expect(mock.callsOf('get_modrinth_project_details').flatMap((c) => c.args.ids as string[])).not.toContain('zzUnknwn');
  });

  it('a modpack mod with default checks refuses its own update button', async () => {
    const items = [mod('c', { modpack_origin: 'modrinth:pack' })];
    bridge(items, { 'sha-c': newer('c') }).install();
    show();
    const row = await screen.findByText('Mod c');
    expect(within(row.closest('[data-testid="content-row"]') as HTMLElement).getByRole('button', { name: 'Update to latest' })).toBeDisabled();
  });

  it('deleting a resource pack sends its path; a failed delete keeps the row and says why', async () => {
    const pack = mod('r', { filename: 'r.zip', path_str: '/g/prof/resourcepacks/r.zip', content_type: 'ResourcePack', modrinth_info: null, id: null });
    const mock = bridge([pack]).fail('uninstall_content_from_profile', { message: 'file is busy' }).install();
    show('ResourcePack');
    await screen.findByText('r.zip', { selector: 'span' });
    fireEvent.click(within(screen.getByTestId('content-row')).getByRole('button', { name: 'More' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Delete' }));
    expect(await screen.findByText('Failed to delete r.zip: file is busy')).toBeInTheDocument();
    expect(mock.callsOf('uninstall_content_from_profile')[0].args).toEqual({ payload: { profile_id: 'prof', file_path: '/g/prof/resourcepacks/r.zip' } });
    expect(screen.getAllByTestId('content-row')).toHaveLength(1);
  });

  it('a deleted mod leaves the list and the window\'s cache of it, which the profile page counts', async () => {
    bridge([mod('a'), mod('b')]).install();
    show();
    await screen.findByText('Mod a');
    fireEvent.click(within(rowOf('Mod a')).getByRole('button', { name: 'More' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(screen.getAllByTestId('content-row')).toHaveLength(1));
    expect(useContentCache.getState().entries['prof:Mod'].items.map((i) => i.filename)).toEqual(['b.jar']);
  });

  it('a file dropped on the Mods tab is installed and the list loads again', async () => {
    const mock = bridge([mod('a')]).answer('install_local_content_to_profile', null).install();
    show();
    await screen.findByText('Mod a');
    mock.answer('get_local_content', [mod('a'), mod('z')]);
    const drop = createDropHandler({ requestPackImport: () => undefined, now: () => 0 });
    await act(() => drop(['/home/u/Downloads/z.jar']));
    expect(mock.callsOf('install_local_content_to_profile')[0].args).toEqual({
      payload: { profile_id: 'prof', file_paths: ['/home/u/Downloads/z.jar'], content_type: 'Mod' },
    });
    expect(await screen.findByText('Mod z')).toBeInTheDocument();
    expect(mock.callsOf('get_local_content').at(-1)!.args).toMatchObject({ params: { cache_behaviour: 'must_revalidate' } });
  });

  it('batch disable sends only the enabled ones in one call; the bar shows done over total while it runs', async () => {
    let answer: (v: unknown) => void = () => undefined;
    const items = [mod('a'), mod('b', { is_disabled: true, filename: 'b.jar.disabled', path_str: '/g/prof/mods/b.jar.disabled' }), mod('c'), mod('d')];
    const mock = bridge(items)
      .answer('toggle_contents_from_profile', () => new Promise((r) => (answer = r)))
      .install();
    show();
    await screen.findByText('Mod a');
    fireEvent.click(within(rowOf('Mod a')).getByRole('checkbox', { name: 'Mod a' }));
    const bar = screen.getByTestId('content-batch-bar');
    expect(within(bar).getByText('1 / 4')).toBeInTheDocument();
    expect(within(bar).queryByTestId('batch-progress')).toBeNull();
    fireEvent.click(within(bar).getByRole('button', { name: 'All' }));
    fireEvent.click(within(bar).getByRole('button', { name: 'Disable' }));
    const progress = await within(bar).findByRole('progressbar', { name: '0 / 3' });
    expect(progress).toHaveAttribute('max', '3');
    expect(progress).toHaveAttribute('value', '0');
    expect(within(bar).getByRole('button', { name: 'Enable' })).toBeDisabled();
    expect(within(bar).getByRole('button', { name: 'Disable' })).toBeDisabled();
    const sent = mock.callsOf('toggle_contents_from_profile');
    expect(sent).toHaveLength(1);
    expect((sent[0].args.payloads as { sha1_hash: string; enabled: boolean }[]).map((p) => [p.sha1_hash, p.enabled])).toEqual([
      ['sha-a', false],
      ['sha-c', false],
      ['sha-d', false],
    ]);
    await act(async () => answer({ failed: 1 }));
    expect(await screen.findByText('2 turned off')).toBeInTheDocument();
    await waitFor(() => expect(within(bar).queryByTestId('batch-progress')).toBeNull());
    expect(within(bar).getByRole('button', { name: 'Disable' })).toBeEnabled();
    expect(mock.callsOf('get_local_content').at(-1)!.args).toMatchObject({ params: { cache_behaviour: 'must_revalidate' } });
  });

  it('a failed batch enable says why, leaves the rows as they were and ends its progress', async () => {
    const items = [mod('a', { is_disabled: true }), mod('b')];
    const mock = bridge(items).fail('toggle_contents_from_profile', { message: 'database is locked' }).install();
    show();
    await screen.findByText('Mod a');
    fireEvent.click(within(rowOf('Mod a')).getByRole('checkbox', { name: 'Mod a' }));
    fireEvent.click(within(rowOf('Mod b')).getByRole('checkbox', { name: 'Mod b' }));
    const bar = screen.getByTestId('content-batch-bar');
    fireEvent.click(within(bar).getByRole('button', { name: 'Enable' }));
    expect(await screen.findByText(/database is locked/)).toBeInTheDocument();
    expect((mock.callsOf('toggle_contents_from_profile')[0].args.payloads as { sha1_hash: string }[]).map((p) => p.sha1_hash)).toEqual(['sha-a']);
    expect(within(bar).queryByTestId('batch-progress')).toBeNull();
    expect(within(rowOf('Mod a')).getByRole('switch', { name: 'Enable' })).not.toBeChecked();
    expect(mock.callsOf('get_local_content')).toHaveLength(1);
  });

  it('the version picker lists the project\'s versions newest first, marks the installed one and switches to a picked one', async () => {
    const version = (id: string, number: string, date: string, release_type = 'release') => ({ ...newer('a'), id, version_number: number, date_published: date, release_type });
    const mock = bridge([mod('a')])
      .answer('get_mod_versions_unified_command', { versions: [version('v1-a', '1.0', '2024-01-01T00:00:00Z'), version('v0-a', '0.9', '2023-01-01T00:00:00Z'), version('v2-a', '2.0', '2024-05-01T00:00:00Z', 'beta')] })
      .answer('switch_content_version', null)
      .install();
    show();
    await screen.findByText('Mod a');
    fireEvent.click(within(rowOf('Mod a')).getByRole('button', { name: '1.0' }));
    expect(screen.getByText('Select version')).toBeInTheDocument();
    const menu = screen.getByRole('menu');
    await waitFor(() => expect(within(menu).getAllByRole('menuitem').map((b) => b.textContent)).toEqual(['2.0 beta', '1.0✓', '0.9']));
    expect(mock.callsOf('get_mod_versions_unified_command')[0].args).toEqual({ params: { source: 'Modrinth', project_id: 'P-a', game_versions: ['1.21.1'], loaders: ['fabric'] } });
    expect(within(menu).getByRole('menuitem', { name: '1.0✓' })).toBeDisabled();
    fireEvent.click(within(menu).getByRole('menuitem', { name: /^2\.0/ }));
    expect(screen.queryByRole('menu')).toBeNull();
    await waitFor(() => expect(mock.callsOf('switch_content_version')).toHaveLength(1));
    expect(mock.callsOf('switch_content_version')[0].args.payload).toMatchObject({ profile_id: 'prof', content_type: 'Mod', new_version_details: { id: 'v2-a' } });
  });

  it.each([
    ['Mod', 'still asking', () => new Promise(() => undefined), 'Loading versions…', { loaders: ['fabric'] }],
    ['ResourcePack', 'failing', () => Promise.reject({ message: 'offline' }), 'Failed to load versions', {}],
    ['Mod', 'answering none', () => ({ versions: [] }), 'No matching versions available.', { loaders: ['fabric'] }],
  ] as const)('the version picker of a %s %s says so', async (type, _what, answer, text, loaders) => {
    const item = type === 'Mod' ? mod('a') : mod('a', { filename: 'a.zip', path_str: '/g/prof/resourcepacks/a.zip', content_type: 'ResourcePack' });
    const mock = bridge([item]).answer('get_mod_versions_unified_command', answer).install();
    show(type);
    await screen.findByText('Mod a');
    fireEvent.click(within(rowOf('Mod a')).getByRole('button', { name: '1.0' }));
    expect(await within(screen.getByRole('menu')).findByText(text)).toBeInTheDocument();
    expect(within(screen.getByRole('menu')).queryByRole('menuitem')).toBeNull();
    expect(mock.callsOf('get_mod_versions_unified_command')[0].args).toEqual({ params: { source: 'Modrinth', project_id: 'P-a', game_versions: ['1.21.1'], ...loaders } });
  });

  it.each([
    ['Mod', 'No Mods yet', 'Click "Add Mods" to add Mods.'],
    ['TandelMod', 'This pack has no mods for this profile', 'It brings nothing for 1.21.1 with Fabric. Pick another pack above.'],
  ] as const)('an empty %s list says what its tab offers', async (type, title, hint) => {
    bridge([]).install();
    show(type);
    expect(await screen.findByText(title)).toBeInTheDocument();
    expect(screen.getByText(hint)).toBeInTheDocument();
    if (type === 'TandelMod') expect(screen.queryByText(/Add Mods/)).toBeNull();
  });

  it('a second display shows the cached items at once and revalidates', async () => {
    let answer: (v: unknown) => void = () => undefined;
    useContentCache.getState().put('prof:Mod', { items: [mod('cached')], contentUpdates: {} });
    const mock = createMockBridge()
      .answer('get_local_content', () => new Promise((r) => (answer = r)))
      .answer('check_mod_updates_unified_command', { updates: {} })
      .install();
    show();
    expect(await screen.findByText('Mod cached')).toBeInTheDocument();
    expect(mock.callsOf('get_local_content')[0].args).toEqual({
      params: { profile_id: 'prof', content_type: 'Mod', calculate_hashes: true, fetch_modrinth_data: true, cache_behaviour: 'stale_while_revalidate' },
    });
    await act(async () => answer([mod('fresh')]));
    expect(await screen.findByText('Mod fresh')).toBeInTheDocument();
  });
});
