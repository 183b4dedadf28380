import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { GlobalModalHost, closeAllModals } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge, type MockBridge } from '../../test/mockBridge';
import { useNewProfileDialog } from '../stores/dialogs';
import { useContentSearchStore } from '../stores/contentSearch';
import { requestImportReview, useImportReview } from '../stores/importReview';
import { NewProfileDialogHost } from './NewProfileDialog';
import { cleanName, nameProblem, resetPackCatalogueForTests } from './newProfileLogic';
import { BLOCK_NAMES } from './blocks';

const VERSIONS = {
  versions: [
    { id: '25w10a', type: 'snapshot' },
    { id: '1.21.4', type: 'release' },
    { id: '1.21.3', type: 'release' },
    { id: 'b1.7.3', type: 'old_beta' },
  ],
};

function bridge(): MockBridge {
  return createMockBridge()
    .answer('get_minecraft_versions', VERSIONS)
    .answer('get_system_ram_mb', 32768)
    .answer('get_default_memory_max_mb', 6144)
    .answer('get_tandel_packs_resolved', { packs: {} })
    .answer('get_fabric_loader_versions', [{ loader: { version: '0.16.9', stable: true } }, { loader: { version: '0.16.10', stable: false } }])
    .answer('get_quilt_loader_versions', [{ loader: { version: '0.27.1', stable: false } }])
    .answer('get_forge_versions', ['54.0.1'])
    .answer('get_neoforge_versions', ['21.4.1'])
    .answer('create_profile', 'new-id')
    .answer('update_profile', null)
    .answer('upload_profile_images', null)
    .answer('get_profile', { id: 'new-id', name: 'x', game_version: '1.21.4', loader: 'fabric' })
    .answer('get_all_profiles_and_last_played', { all_profiles: [], last_played_profile_id: null });
}

function open(defaultGroup: string | null = null, entry = 'version') {
  const router = createMemoryRouter(
    [
      { path: '/profiles', element: <NewProfileDialogHost /> },
      { path: '/profilesv2/:id', element: <div>profile page</div> },
      { path: '/mods', element: <div>content browser</div> },
    ],
    { initialEntries: ['/profiles'] },
  );
  act(() => useNewProfileDialog.getState().open(defaultGroup, entry));
  render(
    <>
      <RouterProvider router={router} />
      <GlobalModalHost />
      <GlobalToaster />
    </>,
  );
  return router;
}

const next = () => userEvent.click(screen.getByRole('button', { name: 'Next' }));
const tile = (loader: string) => document.querySelector(`[data-loader="${loader}"]`) as HTMLButtonElement;

async function toLoaderStep() {
  await waitFor(() => expect(screen.getByRole('option', { name: /1\.21\.4/ })).toHaveAttribute('aria-selected', 'true'));
  await next();
  await screen.findByText('Minecraft 1.21.4');
}

async function toDetails(loader = 'fabric') {
  await toLoaderStep();
  await userEvent.click(tile(loader));
  if (loader !== 'vanilla') await screen.findByRole('combobox', { name: 'Loader version' });
  await next();
  return screen.findByRole('textbox', { name: 'Name' });
}

beforeEach(() => {
  resetPackCatalogueForTests();
  act(() => {
    closeAllModals();
    useNewProfileDialog.getState().close();
  });
});

describe('new-profile dialog', () => {
  it('name rules', () => {
    expect(cleanName('My: pack?')).toEqual({ name: 'My pack', removed: true });
    expect(nameProblem('My pack.')).toBe('trailing');
    expect(nameProblem('My pack ')).toBe('trailing');
    expect(nameProblem('   ')).toBe('required');
    expect(nameProblem('My pack')).toBeNull();
  });

  it('the release view hides snapshots and tags old betas; the snapshot view shows only snapshots', async () => {
    bridge().install();
    open();
    await screen.findByRole('option', { name: /1\.21\.4/ });
    expect(screen.queryByRole('option', { name: /25w10a/ })).toBeNull();
    expect(screen.getByText('beta')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Snapshot' }));
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['25w10a']);
  });

  it.each([
    ['an empty list', (m: MockBridge) => m.answer('get_fabric_loader_versions', [])],
    ['"Status 404"', (m: MockBridge) => m.fail('get_fabric_loader_versions', { message: 'Request failed: Status 404', kind: 'FabricError' })],
  ])('Fabric with %s is "Not available" and Vanilla is chosen', async (_, script) => {
    script(bridge()).install();
    open();
    await toLoaderStep();
    await waitFor(() => expect(tile('fabric')).toBeDisabled());
    expect(tile('fabric')).toHaveTextContent('Not available');
    expect(tile('vanilla')).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByText('No additional version needed')).toBeInTheDocument();
  });

  it('any other loader failure shows "Failed to load loader versions"', async () => {
    bridge().fail('get_forge_versions', { message: 'Other error: get_forge_versions is not implemented yet', kind: 'Other' }).install();
    open();
    await toLoaderStep();
    await userEvent.click(tile('forge'));
    expect(await screen.findByText('Failed to load loader versions')).toBeInTheDocument();
    expect(tile('forge')).not.toBeDisabled();
  });

  it('typed ":" and "?" are dropped with a notice; "My pack." cannot be created, "My pack" can', async () => {
    const mock = bridge().install();
    open();
    const name = await toDetails();
    expect(name).toHaveValue('Fabric 1.21.4');
    await userEvent.clear(name);
    await userEvent.type(name, 'My: pack?');
    expect(name).toHaveValue('My pack');
    expect(screen.getByText('Name contains forbidden characters')).toBeInTheDocument();
    await userEvent.type(name, '.');
    expect(screen.getByText('Name cannot end with a dot or space')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Create Profile' })).toBeDisabled();
    await userEvent.type(name, '{Backspace}');
    await userEvent.click(screen.getByRole('button', { name: 'Create Profile' }));
    await waitFor(() => expect(mock.callsOf('create_profile')).toHaveLength(1));
    expect(mock.callsOf('create_profile')[0].args.params).toMatchObject({ name: 'My pack' });
  });

  // The player clicks "Next" and types the name at once, without a click into the field: the
  // typing names the profile (the default selected is replaced), and Enter creates it.
  it('the details step opens with the focus in the name field; typing a name then Enter creates with that name', async () => {
    const mock = bridge().install();
    open();
    const name = await toDetails('fabric');
    await waitFor(() => expect(name).toHaveFocus());
    await userEvent.keyboard('N1 Fabric');
    expect(name).toHaveValue('N1 Fabric');
    expect(mock.callsOf('create_profile')).toHaveLength(0);
    await userEvent.keyboard('{Enter}');
    await waitFor(() => expect(mock.callsOf('create_profile')).toHaveLength(1));
    expect(mock.callsOf('create_profile')[0].args.params).toMatchObject({ name: 'N1 Fabric', loader: 'fabric', game_version: '1.21.4' });
  });

  it.each([
    ['Modpacks', false],
    ['pvp', true],
    [null, false],
  ])('default group %j starts the shared folder %s', async (group, on) => {
    bridge().install();
    open(group);
    await toDetails('vanilla');
    expect(screen.getByRole('checkbox', { name: /Use shared folder/ })).toHaveProperty('checked', on);
    expect(screen.getByRole('textbox', { name: 'Group (optional)' })).toHaveValue(group ?? '');
  });

  it('memory starts at 4096 when the default cannot be read; RAM failing keeps the 16384 maximum', async () => {
    bridge().fail('get_default_memory_max_mb', { message: 'x' }).fail('get_system_ram_mb', { message: 'y' }).install();
    open();
    await toDetails('vanilla');
    const slider = screen.getByRole('slider', { name: 'Memory' });
    expect(slider).toHaveValue('4096');
    expect(slider).toHaveAttribute('max', '16384');
    expect(screen.getByText('Memory: 4096 MB (4.0 GB)')).toBeInTheDocument();
  });

  it('the four calls in order; no empty loader version and no pack are sent; the profile opens', async () => {
    const mock = bridge().install();
    const router = open('pvp');
    await toDetails('vanilla');
    await userEvent.click(screen.getByRole('button', { name: 'Create Profile' }));
    await waitFor(() => expect(router.state.location.pathname).toBe('/profilesv2/new-id'));
    const order = mock.calls.map((c) => c.cmd).filter((c) => ['create_profile', 'update_profile', 'upload_profile_images', 'get_profile'].includes(c));
    expect(order).toEqual(['create_profile', 'update_profile', 'upload_profile_images', 'get_profile']);
    expect(mock.callsOf('create_profile')[0].args).toEqual({
      params: { name: 'Vanilla 1.21.4', game_version: '1.21.4', loader: 'vanilla', use_shared_minecraft_folder: true },
    });
    expect(mock.callsOf('update_profile')[0].args).toEqual({
      id: 'new-id',
      params: { group: 'pvp', settings: { memory: { min: 1024, max: 6144 } } },
    });
    // The random block is stored by its name, from the UI's own picture.
    const payload = mock.callsOf('upload_profile_images')[0].args.payload as Record<string, unknown>;
    expect(payload).toMatchObject({ profileId: 'new-id', imageType: 'icon' });
    expect(BLOCK_NAMES).toContain(payload.block as string);
    expect(payload.iconUrl).toBeUndefined();
    expect((await screen.findAllByText('Profile created successfully!')).length).toBeGreaterThan(0);
    expect(useNewProfileDialog.getState().isModalOpen).toBe(false);
  });

  it.each([
    ['a development pack the account may not see', { 'dev-secret': {}, community: { displayName: 'Community' } }, 'community'],
    ['a pack listed as hidden', { quiet: { listing: { hidden: true } }, community: {} }, 'community'],
    ['"tandel-prod" among others', { community: {}, 'tandel-prod': {} }, 'tandel-prod'],
  ])('"Use RivedOvuzod features" passes over %s', async (_, packs, chosen) => {
    const mock = bridge().answer('get_tandel_packs_resolved', { packs }).answer('get_granted_permissions', []).install();
    open();
    await toDetails('vanilla');
    const box = screen.getByRole('checkbox', { name: 'Use RivedOvuzod features' });
    await waitFor(() => expect(box).toBeEnabled());
    await userEvent.click(box);
    await userEvent.click(screen.getByRole('button', { name: 'Create Profile' }));
    await waitFor(() => expect(mock.callsOf('create_profile')).toHaveLength(1));
    expect(mock.callsOf('create_profile')[0].args.params).toMatchObject({ selected_tandel_pack_id: chosen });
  });

  it('"Use RivedOvuzod features" stays off when the account sees no pack', async () => {
    bridge().answer('get_tandel_packs_resolved', { packs: { 'dev-secret': {} } }).answer('get_granted_permissions', []).install();
    open();
    await toDetails('vanilla');
    await waitFor(() => expect(screen.getByRole('checkbox', { name: 'Use RivedOvuzod features' })).toBeDisabled());
    await new Promise((r) => setTimeout(r, 100));
    expect(screen.getByRole('checkbox', { name: 'Use RivedOvuzod features' })).toBeDisabled();
  });

  it('Fabric keeps its " (stable)" version', async () => {
    const mock = bridge().install();
    open();
    await toDetails('fabric');
    await userEvent.click(screen.getByRole('button', { name: 'Create Profile' }));
    await waitFor(() => expect(mock.callsOf('create_profile')).toHaveLength(1));
    expect(mock.callsOf('create_profile')[0].args.params).toMatchObject({ loader: 'fabric', loader_version: '0.16.9 (stable)' });
  });

  it('a failed icon still opens the profile, and the player is told the icon was not set', async () => {
    bridge().fail('upload_profile_images', { message: 'disk full' }).install();
    const router = open();
    await toDetails('vanilla');
    await userEvent.click(screen.getByRole('button', { name: 'Create Profile' }));
    await waitFor(() => expect(router.state.location.pathname).toBe('/profilesv2/new-id'));
    expect((await screen.findAllByText('Profile created, but its icon could not be set: disk full')).length).toBeGreaterThan(0);
  });

  it('settings failing after the profile exists: no "Failed to create", the profile opens', async () => {
    const mock = bridge().fail('update_profile', { message: 'Other error: update_profile is not implemented yet' }).install();
    const router = open();
    await toDetails('vanilla');
    await userEvent.click(screen.getByRole('button', { name: 'Create Profile' }));
    await waitFor(() => expect(router.state.location.pathname).toBe('/profilesv2/new-id'));
    expect(
      await screen.findByText('Profile created, but its settings could not be saved: Other error: update_profile is not implemented yet'),
    ).toBeInTheDocument();
    expect(screen.queryByText(/Failed to create profile/)).toBeNull();
    expect(mock.callsOf('create_profile')).toHaveLength(1);
  });

  it('a failing create shows the error in the toast and the dialog, which stays open', async () => {
    bridge().fail('create_profile', { message: 'Other error: create_profile is not implemented yet' }).install();
    open();
    await toDetails('vanilla');
    await userEvent.click(screen.getByRole('button', { name: 'Create Profile' }));
    expect(await screen.findByText('Failed to create profile: Other error: create_profile is not implemented yet')).toBeInTheDocument();
    expect(screen.getByText('Other error: create_profile is not implemented yet')).toBeInTheDocument();
    expect(useNewProfileDialog.getState().isModalOpen).toBe(true);
  });

  it('source step: a modpack goes to the content browser; a failing file dialog says so', async () => {
    bridge().fail('plugin:dialog|open', { message: 'no portal' }).install();
    const router = open(null, 'source');
    await userEvent.click(await screen.findByText('From a file'));
    expect(await screen.findByText('Could not get selected file path. Please try again.')).toBeInTheDocument();
    await userEvent.click(screen.getByText('From a modpack'));
    expect(router.state.location.pathname).toBe('/mods');
    expect(useContentSearchStore.getState().projectType).toBe('modpack');
    expect(useNewProfileDialog.getState().isModalOpen).toBe(false);
  });

  it('source step: the file dialog asks for one modpack file; a cancelled one is logged and keeps the wizard', async () => {
    const mock = bridge().answer('plugin:dialog|open', null).install();
    open(null, 'source');
    await userEvent.click(await screen.findByText('From a file'));
    await waitFor(() => expect(mock.callsOf('log_message_command').map((c) => c.args)).toContainEqual({ level: 'info', message: '[ProfileWizard] File import cancelled by user.' }));
    expect(mock.callsOf('plugin:dialog|open')[0].args).toEqual({
      options: { title: 'Select Modpack to Import', multiple: false, directory: false, filters: [{ name: 'Modpack Files', extensions: ['tandelpack', 'mrpack', 'zip'] }] },
    });
    expect(mock.callsOf('preview_import_pack')).toEqual([]);
    expect(useNewProfileDialog.getState().isModalOpen).toBe(true);
  });

  it('source step: a chosen pack file closes the dialog and asks the core for its preview', async () => {
    const mock = bridge().answer('plugin:dialog|open', '/home/u/Downloads/pack.mrpack').install();
    open(null, 'source');
    await userEvent.click(await screen.findByText('From a file'));
    await waitFor(() => expect(mock.callsOf('preview_import_pack')).toEqual([{ cmd: 'preview_import_pack', args: { filePathStr: '/home/u/Downloads/pack.mrpack' } }]));
    expect(useNewProfileDialog.getState().isModalOpen).toBe(false);
    expect(await screen.findByText('Could not read modpack: Other error: preview_import_pack is not implemented yet')).toBeInTheDocument();
    expect(useImportReview.getState()).toMatchObject({ isOpen: false, isLoading: false, filePath: null });
  });

  it('source step: another launcher opens the launcher import; "Back" returns to the sources', async () => {
    const mock = bridge().answer('scan_external_launchers', []).install();
    open(null, 'source');
    await userEvent.click(await screen.findByText('From another launcher'));
    expect(await screen.findByText('No other launcher found')).toBeInTheDocument();
    expect(mock.callsOf('scan_external_launchers')).toHaveLength(1);
    await userEvent.click(screen.getByText('Back'));
    expect(await screen.findByText('From another launcher')).toBeInTheDocument();
    expect(useNewProfileDialog.getState().isModalOpen).toBe(true);
  });
});

describe('pack import review request', () => {
  it('a preview logs its counts; an answer for a path no longer shown is dropped', async () => {
    let release: (v: unknown) => void = () => undefined;
    const mock = createMockBridge()
      .answer('preview_import_pack', (args: Record<string, unknown>) =>
        args.filePathStr === '/a.zip' ? new Promise((r) => (release = r)) : { fileName: 'b.mrpack', modCount: 12, security: { rejectedMods: [{ displayName: 'x' }] } },
      )
      .install();
    render(<GlobalToaster />);
    const first = requestImportReview('/a.zip');
    expect(useImportReview.getState()).toMatchObject({ isOpen: true, isLoading: true, filePath: '/a.zip' });
    await requestImportReview('/b.mrpack');
    expect(mock.callsOf('log_message_command').map((c) => c.args.message)).toContain("[PackImport] Preview for 'b.mrpack': 12 mods, 1 rejected entries");
    useImportReview.setState({ isOpen: true, filePath: '/b.mrpack' });
    release({ fileName: 'a.zip', modCount: 1 });
    await first;
    expect(useImportReview.getState().filePath).toBe('/b.mrpack');
    expect(mock.callsOf('log_message_command').some((c) => String(c.args.message).includes("'a.zip'"))).toBe(false);
  });
});
