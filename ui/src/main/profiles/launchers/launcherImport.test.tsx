import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { GlobalModalHost, closeAllModals } from '../../../shared/modals';
import { GlobalToaster } from '../../../shared/Toaster';
import { setBridgeImplementation } from '../../../shared/bridge';
import { createMockBridge, stateEvent, type MockBridge } from '../../../test/mockBridge';
import { useProfileStore } from '../../stores/profiles';
import { LauncherImportDialog } from './LauncherImportDialog';
import { resetLauncherImportForTests, useLauncherImport, useLauncherImportPrefs } from './store';
import type { DetectedLauncher, ExternalInstance } from './logic';

// The launcher kinds as the core names them (the kind is sent back with each list and import).
const kinds: Record<string, string> = { Prism: 'prism_launcher', MultiMC: 'multi_mc', ATLauncher: 'at_launcher' };
const launcher = (name: string, count: number, o: Partial<DetectedLauncher> = {}): DetectedLauncher => ({
  launcher: kinds[name] ?? name.toLowerCase(),
  root: `/home/u/.${name.toLowerCase()}`,
  displayName: name,
  instancesDir: `/home/u/.${name.toLowerCase()}/instances`,
  instanceCount: count,
  autoDetected: true,
  ...o,
});
const instance = (l: DetectedLauncher, name: string, o: Partial<ExternalInstance> = {}): ExternalInstance => ({
  launcher: l.launcher,
  root: l.root,
  instanceDir: `${l.instancesDir}/${name}`,
  name,
  gameVersion: '1.21.1',
  loader: 'fabric',
  modCount: 3,
  lastPlayed: null,
  iconPath: null,
  unsupported: null,
  ...o,
});

function bridge(launchers: DetectedLauncher[], instances: Record<string, ExternalInstance[]>): MockBridge {
  return createMockBridge()
    .answer('get_all_profiles_and_last_played', { all_profiles: [], last_played_profile_id: null })
    .answer('scan_external_launchers', launchers)
    .answer('list_external_instances', ({ params }: Record<string, unknown>) => instances[(params as { root: string }).root] ?? [])
    .install();
}

let done = 0;
function show() {
  const router = createMemoryRouter(
    [
      { path: '/', element: <LauncherImportDialog onBack={() => undefined} onDone={() => (done += 1)} /> },
      { path: '/profiles', element: <div>profiles page</div> },
      { path: '/profilesv2/:id', element: <div>profile page</div> },
    ],
    { initialEntries: ['/'] },
  );
  render(
    <>
      <RouterProvider router={router} />
      <GlobalModalHost />
      <GlobalToaster />
    </>,
  );
  return router;
}

beforeEach(() => {
  resetLauncherImportForTests();
  useLauncherImportPrefs.setState({ manualPaths: [], bannerDismissed: false });
  useProfileStore.setState({ importingPaths: new Set() });
  done = 0;
});
afterEach(() => {
  setBridgeImplementation(null);
  act(() => closeAllModals());
});

describe('launcher import dialog', () => {
  it('three launchers with twenty instances: only the first starts open and only its instances load', async () => {
    const ls = [launcher('Prism', 8), launcher('MultiMC', 6), launcher('ATLauncher', 6)];
    const mock = bridge(ls, { [ls[0].root]: [instance(ls[0], 'One')] });
    show();
    expect(await screen.findByText('One')).toBeInTheDocument();
    expect(mock.callsOf('list_external_instances').map((c) => (c.args.params as { root: string }).root)).toEqual([ls[0].root]);
    expect(within(screen.getByTestId('launcher-MultiMC')).getByRole('button', { expanded: false })).toBeInTheDocument();
    expect(screen.getByText('8 instances')).toBeInTheDocument();
  });

  it("a launcher's box selects only supported instances not imported yet; an unsupported one says why", async () => {
    const l = launcher('Prism', 3);
    const list = [instance(l, 'Good'), instance(l, 'NoVersion', { unsupported: 'no_game_version', gameVersion: null }), instance(l, 'Done')];
    bridge([l], { [l.root]: list });
    useLauncherImport.setState({ imported: { [list[2].instanceDir]: 'p-done' } });
    show();
    const bad = await screen.findByTestId('instance-NoVersion');
    expect(within(bad).getByRole('checkbox')).toBeDisabled();
    expect(within(bad).getByText('This instance does not name a Minecraft version, so it cannot be imported')).toBeInTheDocument();
    expect(within(screen.getByTestId('instance-Done')).getByText('Open profile')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Prism' }));
    await waitFor(() => expect([...useLauncherImport.getState().selected]).toEqual([list[0].instanceDir]));
    expect(screen.getByText('Import selected (1)')).toBeInTheDocument();
  });

  it('an instance of a loader this launcher does not know reads by that loader, with the note, never as vanilla', async () => {
    const l = launcher('Prism', 1);
    const odd = instance(l, 'Odd', { gameVersion: '1.20.1', loader: 'vanilla', unknownLoader: 'Odd Loader', unsupported: 'unknown_loader', modCount: null });
    bridge([l], { [l.root]: [odd] });
    show();
    const card = await screen.findByTestId('instance-Odd');
    expect(within(card).getByText(/^1\.20\.1 · Odd Loader · /)).toBeInTheDocument();
    expect(within(card).queryByText(/Vanilla/)).toBeNull();
    expect(within(card).getByText('The mod loader of this instance is not supported yet')).toBeInTheDocument();
    expect(within(card).getByRole('checkbox')).toBeDisabled();
  });

  it('a failed stored manual root is only logged', async () => {
    const l = launcher('Prism', 1);
    const mock = bridge([l], { [l.root]: [instance(l, 'Good')] });
    mock.fail('add_external_launcher_root', { message: 'gone' });
    useLauncherImportPrefs.setState({ manualPaths: ['/gone'] });
    show();
    expect(await screen.findByText('Good')).toBeInTheDocument();
    expect(mock.callsOf('add_external_launcher_root')[0].args).toEqual({ params: { path: '/gone' } });
    expect(screen.queryByText(/gone/)).toBeNull();
  });

  it('the review shows every kind of warning and imports with the chosen copy selection', async () => {
    const l = launcher('Prism', 1);
    const mock = bridge([l], { [l.root]: [instance(l, 'Solo')] });
    mock
      .answer('preview_external_instance', {
        launcherDisplayName: 'Prism',
        suggestedName: 'Solo',
        suggestedGroup: 'Prism',
        gameVersion: '1.21.1',
        loader: 'fabric',
        modCount: 2,
        totalBytes: 3 * 1024 * 1024,
        buckets: [
          { key: 'mods', entryCount: 2, bytes: 2 * 1024 * 1024, defaultSelected: true },
          { key: 'saves', entryCount: 1, bytes: 1024 * 1024, defaultSelected: true },
          { key: 'screenshots', entryCount: 0, bytes: 0, defaultSelected: false },
        ],
        tandelPack: { packId: 'x', preselected: false },
        warnings: [
          'unknown_loader:Foo',
          'skipped_symlink:a/b',
          'copy_plan_truncated',
          'left_out_folder:3:saves/My World.',
          'left_out_name:config/a:b.txt',
          'left_out_more:7',
          'something else',
        ],
        security: {},
        provenance: {},
        executableContent: {},
      })
      .answer('import_external_instance', 'new-id');
    show();
    fireEvent.click(await screen.findByRole('checkbox', { name: 'Solo' }));
    fireEvent.click(screen.getByText('Import selected (1)'));
    const notes = await screen.findByTestId('instance-notes');
    expect([...notes.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      'Unknown mod loader "Foo", the profile is created as vanilla',
      'Skipped link: a/b',
      'The instance is too large, not every file will be copied',
      'Its name cannot be used here, so it is not imported (3 files): saves/My World.',
      'Its name cannot be used here, so it is not imported: config/a:b.txt',
      '7 more names that cannot be used here',
      'something else',
    ]);
    expect(screen.getByText('Total to copy: 3.00 MB')).toBeInTheDocument();
    expect(screen.getByText('nothing to copy')).toBeInTheDocument();
    fireEvent.click(screen.getAllByRole('checkbox').find((c) => c.closest('label')?.textContent?.startsWith('Worlds'))!);
    expect(screen.getByText('Total to copy: 2.00 MB')).toBeInTheDocument();
    fireEvent.click(within(screen.getByRole('dialog')).getByText('Import'));
    await waitFor(() => expect(mock.callsOf('import_external_instance')).toHaveLength(1));
    expect(mock.callsOf('import_external_instance')[0].args.params).toMatchObject({
      instanceDir: `${l.instancesDir}/Solo`,
      selection: { mods: true, saves: false, screenshots: false, allowExecutableContent: false },
      nameOverride: 'Solo',
      groupOverride: 'Prism',
      clearTandelPack: true,
    });
    expect(await screen.findByText('profile page')).toBeInTheDocument();
    expect(done).toBe(1);
  });

  it('three queued imports, cancelled in the second: "Import stopped, 1 imported so far"', async () => {
    const l = launcher('Prism', 3);
    const list = [instance(l, 'A'), instance(l, 'B'), instance(l, 'C')];
    const mock = bridge([l], { [l.root]: list });
    const pending: ((v: unknown) => void)[] = [];
    const failing: ((e: unknown) => void)[] = [];
    mock
      .answer('import_external_instance', () => new Promise((res, rej) => (pending.push(res), failing.push(rej))))
      .answer('cancel_external_import', null);
    show();
    fireEvent.click(await screen.findByRole('checkbox', { name: 'Prism' }));
    fireEvent.click(await screen.findByText('Import selected (3)'));
    await waitFor(() => expect(pending).toHaveLength(1), { timeout: 10000 });
    expect(await screen.findByText('Importing 1 of 3: A', {}, { timeout: 10000 })).toBeInTheDocument();
    act(() => pending[0]('id-a'));
    await waitFor(() => expect(pending).toHaveLength(2), { timeout: 10000 });
    const eventId = (mock.callsOf('import_external_instance')[1].args.params as { eventId: string }).eventId;
    act(() => mock.emit('state_event', stateEvent({ event_id: eventId, progress: 0.5 })));
    fireEvent.click(await screen.findByText('Cancel', {}, { timeout: 10000 }));
    await waitFor(() => expect(mock.callsOf('cancel_external_import')).toEqual([{ cmd: 'cancel_external_import', args: { params: { eventId } } }]));
    act(() => failing[1]({ message: 'Import cancelled' }));
    expect(await screen.findByText('Import stopped, 1 imported so far', {}, { timeout: 10000 })).toBeInTheDocument();
    expect(mock.callsOf('import_external_instance')).toHaveLength(2);
    expect(await screen.findByText('profile page', {}, { timeout: 10000 })).toBeInTheDocument();
  });
});
