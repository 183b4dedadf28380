import { afterEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { closeAllModals, GlobalModalHost } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge, stateEvent, type MockBridge } from '../../test/mockBridge';
import type { Profile } from '../stores/types';
import lackingMod from '../../test/fixtures/export-lacking-mod.json';
import { i18n } from '../../i18n';
import { exportErrorText, openExportDialog } from './ExportDialog';
import { indexTree, preselect, selectAll, selectedPaths, toggle, visibleRows, type FileTreeNode } from './exportTree';

// The profile folder's own name holds "mods" and its parent "config": only what lies below it counts.
const ROOT = '/home/u/.config/launcher/profiles/My mods';
const dir = (rel: string, children: FileTreeNode[]): FileTreeNode => ({ path: `${ROOT}/${rel}`, name: rel.split('/').pop()!, is_dir: true, children });
const file = (rel: string): FileTreeNode => ({ path: `${ROOT}/${rel}`, name: rel.split('/').pop()!, is_dir: false, children: [] });
const TREE: FileTreeNode = {
  path: ROOT,
  name: 'My mods',
  is_dir: true,
  children: [
    dir('config', [file('config/a.toml')]),
    dir('custom_mods', [file('custom_mods/b.jar')]),
    dir('mods', [file('mods/a.jar')]),
    dir('saves', [dir('saves/World', [file('saves/World/level.dat')])]),
    file('options.txt'),
  ],
};
const rel = (paths: Iterable<string>) => [...paths].map((p) => p.slice(ROOT.length + 1)).sort();

const PROFILE: Profile = { id: 'p-1', name: 'My Pack', game_version: '1.21.1', loader: 'fabric' };

function setup(m: MockBridge = createMockBridge().answer('get_profile_directory_structure', TREE).answer('export_profile', '/root/exports/My Pack.mrpack')) {
  const mock = m.install();
  render(
    <>
      <GlobalModalHost />
      <GlobalToaster />
    </>,
  );
  act(() => openExportDialog(PROFILE));
  return mock;
}
const box = (name: string) => screen.getByRole('checkbox', { name });
const openFolder = (name: string) => userEvent.click(screen.getByRole('button', { name: `Open ${name}` }));

describe('export file choice', () => {
  const tree = indexTree(TREE);
  const at = (r: string) => tree.nodes.findIndex((n) => n.path === `${ROOT}/${r}`);

  it('pre-selects the marked folders with their contents, looking only below the profile folder', () => {
    expect(rel(selectedPaths(tree, preselect(tree)))).toEqual(['config', 'config/a.toml', 'custom_mods', 'custom_mods/b.jar', 'mods', 'mods/a.jar', 'options.txt']);
    // A marked word in a deeper name counts as well; the profile folder's own name does not.
    const deep = indexTree({ ...TREE, children: [dir('saves', [dir('saves/World', [file('saves/World/configured.dat'), file('saves/World/level.dat')])])] });
    expect(rel(selectedPaths(deep, preselect(deep)))).toEqual(['saves/World/configured.dat']);
  });

  it('a folder check cascades down, an uncheck also up; Select All is every node below the root', () => {
    let s = toggle(tree, new Uint8Array(tree.nodes.length), at('saves'));
    expect(rel(selectedPaths(tree, s))).toEqual(['saves', 'saves/World', 'saves/World/level.dat']);
    s = toggle(tree, s, at('saves/World/level.dat'));
    expect(selectedPaths(tree, s)).toEqual([]);
    s = toggle(tree, toggle(tree, s, at('saves')), at('saves'));
    expect(selectedPaths(tree, s)).toEqual([]);
    const all = selectedPaths(tree, selectAll(tree));
    expect(all).toHaveLength(10);
    expect(all).not.toContain(ROOT);
    expect(all[0]).toBe(`${ROOT}/config`);
  });

  it('shows the root\'s children, and below an open folder its own', () => {
    const names = (open: string[]) => visibleRows(tree, new Set(open.map(at))).map((i) => tree.nodes[i].name);
    expect(names([])).toEqual(['config', 'custom_mods', 'mods', 'saves', 'options.txt']);
    expect(names(['saves', 'saves/World'])).toEqual(['config', 'custom_mods', 'mods', 'saves', 'World', 'level.dat', 'options.txt']);
    expect(names(['saves/World'])).toEqual(['config', 'custom_mods', 'mods', 'saves', 'options.txt']);
  });
});

describe('export dialog', () => {
  afterEach(() => act(() => closeAllModals()));

  it('exports the pre-selection with progress from this profile\'s events only', async () => {
    let finish: (v: unknown) => void = () => undefined;
    const mock = setup(createMockBridge().answer('get_profile_directory_structure', TREE).answer('export_profile', () => new Promise((r) => (finish = r))));
    expect(await screen.findByText('Export profile: My Pack')).toBeInTheDocument();
    await waitFor(() => expect(box('mods')).toBeChecked());
    expect(box('saves')).not.toBeChecked();
    expect(screen.getByTestId('export-saved-as')).toHaveTextContent('Saved as My Pack.mrpack');
    await userEvent.click(screen.getByRole('button', { name: 'Export Profile' }));
    expect(await screen.findByText("Exporting profile 'My Pack'...")).toBeInTheDocument();
    expect(screen.getByTestId('export-progress')).toHaveTextContent('Starting export...0%');
    await waitFor(() => expect(mock.callsOf('export_profile')).toHaveLength(1));
    act(() => mock.emit('state_event', stateEvent({ event_type: 'exporting_profile', target_id: 'other', message: 'Elsewhere', progress: 0.9 })));
    act(() => mock.emit('state_event', stateEvent({ event_type: 'task_progress', target_id: 'p-1', message: 'Not an export', progress: 0.7 })));
    expect(screen.getByTestId('export-progress')).toHaveTextContent('Starting export...0%');
    act(() => mock.emit('state_event', stateEvent({ event_type: 'exporting_profile', target_id: 'p-1', message: 'Writing files', progress: 0.426 })));
    expect(await screen.findByText('Writing files (43%)')).toBeInTheDocument();
    expect(screen.getByTestId('export-progress')).toHaveTextContent('Writing files43%');
    const params = mock.callsOf('export_profile')[0].args.params as Record<string, unknown>;
    expect(params).toEqual({
      profile_id: 'p-1',
      file_name: 'My Pack',
      open_folder: true,
      format: 'mrpack',
      include_files: ['config', 'config/a.toml', 'custom_mods', 'custom_mods/b.jar', 'mods', 'mods/a.jar', 'options.txt'].map((r) => `${ROOT}/${r}`),
    });
    act(() => finish('/root/exports/My Pack.mrpack'));
    expect(await screen.findByText('Profile successfully exported to: /root/exports/My Pack.mrpack')).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByText('Export profile: My Pack')).toBeNull());
    expect(mock.listenerCount('state_event')).toBe(0);
  });

  it('no selection sends no include_files key; CurseForge names a zip; the switch goes along', async () => {
    const mock = setup();
    await waitFor(() => expect(box('mods')).toBeChecked());
    await userEvent.click(screen.getByRole('button', { name: 'Deselect All' }));
    expect(box('mods')).not.toBeChecked();
    await userEvent.click(screen.getByRole('radio', { name: 'CurseForge (.zip)' }));
    expect(screen.getByTestId('export-saved-as')).toHaveTextContent('Saved as My Pack.zip');
    await userEvent.click(screen.getByRole('switch', { name: 'Open folder after export' }));
    await userEvent.click(screen.getByRole('button', { name: 'Export Profile' }));
    await waitFor(() => expect(mock.callsOf('export_profile')).toHaveLength(1));
    const params = mock.callsOf('export_profile')[0].args.params as Record<string, unknown>;
    expect(params).toEqual({ profile_id: 'p-1', file_name: 'My Pack', open_folder: false, format: 'curseforge' });
    expect('include_files' in params).toBe(false);
  });

  it('checking a folder in the tree checks what it holds; Select All checks everything', async () => {
    setup();
    await waitFor(() => expect(box('saves')).not.toBeChecked());
    await openFolder('saves');
    await openFolder('World');
    await userEvent.click(box('saves'));
    expect(box('World')).toBeChecked();
    expect(box('level.dat')).toBeChecked();
    await userEvent.click(box('level.dat'));
    expect(box('saves')).not.toBeChecked();
    expect(box('World')).not.toBeChecked();
    await userEvent.click(screen.getByRole('button', { name: 'Select All' }));
    for (const name of ['config', 'saves', 'World', 'level.dat', 'options.txt']) expect(box(name)).toBeChecked();
  });

  it('a blank name: the message, no export; a failed export keeps the dialog and its input', async () => {
    const mock = setup(createMockBridge().answer('get_profile_directory_structure', TREE).fail('export_profile', { message: 'Disk full' }));
    await waitFor(() => expect(box('mods')).toBeChecked());
    const name = screen.getByRole('textbox', { name: 'Export Filename' });
    await userEvent.clear(name);
    await userEvent.type(name, '   ');
    expect(screen.getByText('Please enter a filename for the export.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Export Profile' })).toBeDisabled();
    await userEvent.clear(name);
    await userEvent.type(name, 'Backup');
    await userEvent.click(screen.getByRole('button', { name: 'Export Profile' }));
    expect(await screen.findByText('Failed to export profile: Disk full')).toBeInTheDocument();
    expect(screen.getByRole('textbox', { name: 'Export Filename' })).toHaveValue('Backup');
    expect((mock.callsOf('export_profile')[0].args.params as { file_name: string }).file_name).toBe('Backup');
  });

  // The core's refusal of a pack that would lack a mod (a never-played profile whose jar could
  // not be downloaded), as its handler answers it: the dialog says in the player's language that
  // no pack was written and why, with the mod's name as the core gives it, never a success and
  // never the core's own English words.
  it.each([
    [
      'en',
      'Export Profile',
      'Export profile: My Pack',
      'Failed to export profile: No pack was written: the jars of these mods are not on disk and could not be downloaded: CF Mod (cf-mod.jar)',
    ],
    [
      'de',
      'Profil exportieren',
      'Profil exportieren: My Pack',
      'Profil konnte nicht exportiert werden: Es wurde kein Paket geschrieben: Die JAR-Dateien dieser Mods liegen nicht auf dem Datenträger und konnten nicht heruntergeladen werden: CF Mod (cf-mod.jar)',
    ],
    [
      'fr',
      'Exporter le profil',
      'Exporter le profil : My Pack',
      "Impossible d'exporter le profil : Aucun pack n'a été écrit : les fichiers .jar de ces mods ne sont pas sur le disque et n'ont pas pu être téléchargés : CF Mod (cf-mod.jar)",
    ],
  ])('in %s, an export the core refuses for a mod it cannot get says so in that language, naming the mod', async (language, exportLabel, title, said) => {
    await i18n.changeLanguage(language);
    try {
      const mock = setup(createMockBridge().answer('get_profile_directory_structure', TREE).fail('export_profile', lackingMod));
      await waitFor(() => expect(box('mods')).toBeChecked());
      await userEvent.click(screen.getByRole('button', { name: exportLabel }));
      expect(await screen.findByText(said)).toBeInTheDocument();
      expect(screen.queryByText(/Other error/)).toBeNull();
      if (language !== 'en') expect(screen.queryByText(/No pack was written/)).toBeNull();
      expect(screen.queryByText(/Profile successfully exported/)).toBeNull();
      expect(screen.getByText(title)).toBeInTheDocument();
      expect(screen.queryByTestId('export-progress')).toBeNull();
      expect(mock.callsOf('export_profile')).toHaveLength(1);
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  it('a refusal naming several mods keeps their names as they are; any other failure is shown as the core says it', () => {
    expect(exportErrorText('Other error: No pack was written: the jars of these mods are not on disk and could not be downloaded: A, B (b.jar), C & D <x>.jar')).toBe(
      'No pack was written: the jars of these mods are not on disk and could not be downloaded: A, B (b.jar), C & D <x>.jar',
    );
    expect(exportErrorText('IO error: disk full')).toBe('IO error: disk full');
  });

  it('a failed tree load shows the error in place and as a toast', async () => {
    setup(createMockBridge().fail('get_profile_directory_structure', { message: 'No profile or standard version found' }));
    expect(await screen.findByText('Error: No profile or standard version found')).toBeInTheDocument();
    expect(await screen.findByText('Failed to load file structure: No profile or standard version found')).toBeInTheDocument();
  });
});
