import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge, type MockBridge } from '../../test/mockBridge';
import { attachDropRouter } from '../events/dropRouter';
import { requestImportReview, useImportReview, type PackPreview } from '../stores/importReview';
import { useProfileStore } from '../stores/profiles';
import { ImportReviewHost } from './ImportReviewDialog';
import { removedLines, screeningBlocks, reviewSubtitle } from './importReviewLogic';

const CLEAN: PackPreview = {
  fileName: 'clean.mrpack',
  filePath: '/p/clean.mrpack',
  profileName: 'Clean Pack',
  group: 'MODPACKS',
  gameVersion: '1.21.1',
  loader: 'fabric',
  modCount: 12,
  fileSize: 5 * 1024 * 1024,
  tandelPack: { packId: 'tandel-prod', preselected: true },
  security: { rejectedMods: [], thirdPartyDownloadHosts: [], strippedGameArgs: [], strippedProfileFlags: [] },
  provenance: { unknown: [], verifiedCount: 12, incomplete: false },
  executableContent: { scripts: [], natives: [], scriptCount: 0, nativeCount: 0 },
};

const EVERYTHING: PackPreview = {
  ...CLEAN,
  fileName: 'a'.repeat(53) + '.mrpack', // 60 characters
  profileName: 'Risky <b>Pack</b>',
  security: {
    strippedJavaPath: '/usr/bin/evil',
    strippedJvmArgs: '-Xmx1G -javaagent:x.jar',
    strippedGameArgs: ['--demo'],
    rejectedMods: [{ displayName: '<img src=x onerror="window.__ran=1">' }],
    thirdPartyDownloadHosts: ['files.example.org'],
    strippedProfileFlags: ['is_standard_version', 'use_shared_minecraft_folder', 'preferred_account_id', 'banner', 'background'],
  },
  provenance: {
    unknown: [
      { name: 'a.jar', reason: 'no_hash' },
      { name: 'b.jar', reason: 'not_on_platform' },
      { name: 'c.jar', reason: 'bundled_file' },
      { name: 'd.jar', reason: 'local_source' },
    ],
    verifiedCount: 8,
    incomplete: true,
  },
  executableContent: { scripts: ['overrides/kubejs/startup.js'], natives: ['overrides/a.so', 'overrides/b.dll', 'overrides/c.exe'], scriptCount: 1, nativeCount: 3 },
};

function bridge(preview: PackPreview): MockBridge {
  return createMockBridge()
    .answer('preview_import_pack', preview)
    .answer('import_profile', 'new-profile')
    .answer('get_all_profiles_and_last_played', { all_profiles: [], last_played_profile_id: null })
    .install();
}

function mount() {
  const router = createMemoryRouter(
    [
      { path: '/profiles', element: <ImportReviewHost /> },
      { path: '/profilesv2/:id', element: <div>profile page</div> },
    ],
    { initialEntries: ['/profiles'] },
  );
  render(
    <>
      <RouterProvider router={router} />
      <GlobalToaster />
    </>,
  );
  return router;
}

describe('pack import review logic', () => {
  it('cuts a 60-character file name to 44 characters ending in "…", and joins the present parts', () => {
    const subtitle = reviewSubtitle(EVERYTHING);
    const name = subtitle.split('  ·  ')[0];
    expect(Array.from(name)).toHaveLength(44);
    expect(name.endsWith('…')).toBe(true);
    expect(subtitle.split('  ·  ').slice(1)).toEqual(['1.21.1 fabric', '12 mods', '5.00 MB']);
    expect(reviewSubtitle({ fileName: 'x.zip', modCount: 1 })).toBe('x.zip  ·  1 mod');
  });

  it('the removed list names launch arguments once and each flag in words', () => {
    expect(removedLines(EVERYTHING)).toEqual([
      'A custom program the pack wanted the launcher to run',
      'Custom launch arguments',
      'Mod \'<img src=x onerror="window.__ran=1">\'',
      'A claim that this is an official RivedOvuzod profile',
      'A setting that would write into your shared Minecraft folder',
      'A Minecraft account the pack wanted to pin',
      'A banner image pointing outside the pack',
      'A background image pointing outside the pack',
    ]);
    expect(removedLines({ security: { strippedJvmArgs: null, strippedGameArgs: ['--x'] } })).toEqual(['Custom launch arguments']);
    expect(removedLines(CLEAN)).toEqual([]);
  });

  it.each([
    [1, '1 program file is shipped inside this pack'],
    [3, '3 program files are shipped inside this pack'],
  ])('%i natives', (n, title) => {
    const natives = Array.from({ length: n }, (_, i) => `overrides/${i}.so`);
    const [block] = screeningBlocks({ executableContent: { natives, nativeCount: n } });
    expect(block).toMatchObject({ kind: 'natives', title, entries: natives });
  });

  it('unknown mods: the reasons in words, "incomplete" instead of the verified count', () => {
    const unknown = screeningBlocks(EVERYTHING).find((b) => b.kind === 'unknown')!;
    expect(unknown.title).toBe('4 mods are not on Modrinth or CurseForge');
    expect(unknown.text).toBe('The check could not be completed, so this list may be incomplete.');
    expect(unknown.entries).toEqual([
      'a.jar - no checksum to check',
      'b.jar - checksum matches no release',
      'c.jar - bundled in the pack itself',
      'd.jar - local or direct download',
    ]);
    const complete = screeningBlocks({ ...EVERYTHING, provenance: { ...EVERYTHING.provenance, incomplete: false } }).find((b) => b.kind === 'unknown')!;
    expect(complete.text).toBe('8 were matched to a public release. These were not. They could be private builds or modified copies.');
    const one = { ...EVERYTHING, provenance: { unknown: [{ name: 'a.jar', reason: 'not_on_platform' as const }], verifiedCount: 1, incomplete: false } };
    const single = screeningBlocks(one).find((b) => b.kind === 'unknown')!;
    expect([single.title, single.text]).toEqual(['1 mod is not on Modrinth or CurseForge', '1 was matched to a public release. This one was not. It could be a private build or a modified copy.']);
    expect(screeningBlocks(EVERYTHING).map((b) => b.kind)).toEqual(['natives', 'scripts', 'hosts', 'unknown']);
    expect(screeningBlocks(CLEAN)).toEqual([]);
  });

  it('entries longer than 120 characters are cut', () => {
    const [block] = screeningBlocks({ executableContent: { scripts: ['s/' + 'x'.repeat(200)], scriptCount: 1 } });
    expect(Array.from(block.entries[0])).toHaveLength(120);
    expect(block.entries[0].endsWith('…')).toBe(true);
  });
});

describe('pack import review dialog', () => {
  beforeEach(() => {
    useProfileStore.setState({ profiles: [{ id: 'x', name: 'x', game_version: '1', loader: 'vanilla', group: 'pvp' }], importingPaths: new Set() });
  });
  afterEach(() => useImportReview.getState().close());

  it('shows every block, names as text, and imports with the switch on', async () => {
    const mock = bridge(EVERYTHING);
    const router = mount();
    await act(() => requestImportReview('/p/risky.mrpack'));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Review Modpack Import')).toBeInTheDocument();
    expect(within(dialog).getByRole('textbox', { name: 'Profile name' })).toHaveValue('Risky <b>Pack</b>');
    expect(within(dialog).getByText('Only import packs from people you trust. Mods run with full access to your computer.')).toBeInTheDocument();
    for (const kind of ['natives', 'scripts', 'hosts', 'unknown']) expect(within(dialog).getByTestId(`screening-${kind}`)).toBeInTheDocument();
    expect(within(dialog).getAllByText('Custom launch arguments')).toHaveLength(1);
    expect(within(dialog).getByText('Mod \'<img src=x onerror="window.__ran=1">\'')).toBeInTheDocument();
    expect(dialog.querySelector('img[src="x"], b')).toBeNull();
    // Group row: no group, the used groups and the pack's suggestion by name, new group.
    const groups = within(dialog).getByRole('radiogroup', { name: 'Group' });
    expect(within(groups).getAllByRole('radio').map((r) => r.textContent)).toEqual(['no group', 'MODPACKS', 'pvp']);
    expect(within(groups).getByRole('radio', { name: 'MODPACKS' })).toHaveAttribute('aria-checked', 'true');
    expect(within(dialog).getByRole('switch', { name: 'Use RivedOvuzod features' })).toHaveAttribute('aria-checked', 'true');

    await userEvent.click(within(dialog).getByRole('button', { name: 'Import' }));
    await waitFor(() => expect(router.state.location.pathname).toBe('/profilesv2/new-profile'));
    const [call] = mock.callsOf('import_profile');
    expect(call.args).toEqual({
      filePathStr: '/p/risky.mrpack',
      nameOverride: 'Risky <b>Pack</b>',
      groupOverride: 'MODPACKS',
      clearTandelPack: false,
      tandelPackId: 'tandel-prod',
      eventId: expect.stringMatching(/^[0-9a-f-]{36}$/),
    });
    expect(useImportReview.getState().isOpen).toBe(false);
  });

  it('a clean pack has no panel; a blank name disables Import; the switch off clears the pack; a new group is typed', async () => {
    const mock = bridge(CLEAN);
    mount();
    await act(() => requestImportReview('/p/clean.mrpack'));
    const dialog = await screen.findByRole('dialog');
    await within(dialog).findByRole('textbox', { name: 'Profile name' });
    expect(within(dialog).queryByTestId('screening-panel')).toBeNull();
    expect(within(dialog).queryByTestId('removed-list')).toBeNull();
    const name = within(dialog).getByRole('textbox', { name: 'Profile name' });
    await userEvent.clear(name);
    await userEvent.type(name, '   ');
    expect(within(dialog).getByRole('button', { name: 'Import' })).toBeDisabled();
    await userEvent.clear(name);
    await userEvent.type(name, '  Mine  ');
    await userEvent.click(within(dialog).getByRole('switch', { name: 'Use RivedOvuzod features' }));
    await userEvent.click(within(dialog).getByRole('button', { name: '+ new group' }));
    await userEvent.type(within(dialog).getByRole('textbox', { name: 'Group' }), ' vanilla+ ');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Import' }));
    await waitFor(() => expect(mock.callsOf('import_profile')).toHaveLength(1));
    const args = mock.callsOf('import_profile')[0].args;
    expect(args).toMatchObject({ nameOverride: 'Mine', groupOverride: 'vanilla+', clearTandelPack: true });
    expect('tandelPackId' in args).toBe(false);
  });

  it('a file that is not a pack: the read failure and no dialog', async () => {
    createMockBridge().fail('preview_import_pack', { message: 'Unsupported archive' }).install();
    mount();
    await act(() => requestImportReview('/p/notes.zip'));
    expect(await screen.findByText('Could not read modpack: Unsupported archive')).toBeInTheDocument();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a dropped pack file opens the review through the drop router', async () => {
    const mock = bridge(CLEAN);
    mount();
    const off = await attachDropRouter({ requestPackImport: (p) => void requestImportReview(p), now: () => 0 });
    act(() => mock.emit('drag-drop', { paths: ['/home/u/Downloads/clean.mrpack'] }));
    const dialog = await screen.findByRole('dialog');
    expect((await within(dialog).findByTestId('review-subtitle')).textContent).toBe('clean.mrpack  ·  1.21.1 fabric  ·  12 mods  ·  5.00 MB');
    expect(mock.callsOf('preview_import_pack')[0].args).toEqual({ filePathStr: '/home/u/Downloads/clean.mrpack' });
    off();
  });
});
