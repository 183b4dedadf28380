import { afterEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { closeAllModals, GlobalModalHost } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge, type MockBridge } from '../../test/mockBridge';
import type { UnifiedVersion } from '../content/installLogic';
import { usePageCache } from '../stores/pageCache';
import type { Profile } from '../stores/types';
import { openModpackVersions } from './ModpackVersionsModal';
import switchAnswer from '../../test/fixtures/modpack-switch-answer.json';
import { replacedFilesText, shortDownloads, switchRequest, type ModpackVersions } from './modpackVersionsLogic';

const version = (over: Partial<UnifiedVersion>): UnifiedVersion => ({
  id: 'v',
  project_id: 'packproj',
  source: 'Modrinth',
  name: '',
  version_number: '1.0.0',
  changelog: null,
  game_versions: ['1.21.1'],
  loaders: ['fabric'],
  files: [{ filename: 'pack.mrpack', url: 'https://cdn.example/pack.mrpack', size: 10, hashes: {}, primary: true }],
  date_published: '2025-01-01T00:00:00Z',
  downloads: 10,
  release_type: 'release',
  ...over,
});

const HOSTILE = ['## Fixes', '<script>window.__ran = "script"</script>', '<img src="x" onerror="window.__ran = \'onerror\'">', '', '| a | b |', '|---|---|', '| 1 | 2 |'].join('\n');
const MR: ModpackVersions = {
  all_versions: [
    version({ id: 'mr1', version_number: '1.0.0', name: 'First', downloads: 1500, date_published: '2025-01-01T00:00:00Z', changelog: HOSTILE }),
    version({ id: 'mr3', version_number: '3.0.0', name: 'Pack 3.0.0', downloads: 999, date_published: '2025-03-01T00:00:00Z', game_versions: ['1.21.4', '1.21.3', '1.21.2', '1.21.1'] }),
    version({ id: 'mr2', version_number: '2.0.0', name: 'Second', downloads: 2_300_000, date_published: '2025-02-01T00:00:00Z', changelog: 'Plain **notes**' }),
  ],
  installed_version: version({ id: 'mr3', version_number: '3.0.0' }),
  updates_available: false,
};
const MR_SOURCE = { source: 'modrinth', project_id: 'packproj', version_id: 'mr3' };
const PROFILE: Profile = { id: 'p-1', name: 'Big Pack', game_version: '1.21.4', loader: 'fabric', modpack_info: { source: MR_SOURCE } };

const CF: ModpackVersions = {
  all_versions: [
    version({ id: '4567', project_id: '123', source: 'CurseForge', version_number: '2.1', name: 'Pack 2.1', date_published: '2025-02-01T00:00:00Z', files: [{ filename: 'p.zip', url: 'https://cf.example/p.zip', size: 1, hashes: {}, primary: true, fingerprint: 99999 }] }),
    version({ id: '4999', project_id: '123', source: 'CurseForge', version_number: '2.2', name: 'Pack 2.2', date_published: '2025-03-01T00:00:00Z' }),
  ],
  installed_version: version({ id: '4999' }),
  updates_available: true,
};
const CF_PROFILE: Profile = { id: 'p-2', name: 'CF Pack', game_version: '1.20.1', loader: 'forge', modpack_info: { source: { source: 'curse_forge', project_id: 123, file_id: 4999 } } };

function setup(mock: MockBridge, profile: Profile, initial: ModpackVersions | null) {
  mock.answer('get_all_profiles_and_last_played', { all_profiles: [profile], last_played_profile_id: null }).install();
  render(
    <>
      <GlobalModalHost />
      <GlobalToaster />
    </>,
  );
  act(() => openModpackVersions(profile, initial));
  return mock;
}
const rowOf = (number: string) => screen.getAllByTestId('modpack-version').find((r) => within(r).queryByText(number, { selector: 'strong' }))!;
const switchButton = () => screen.getByRole('button', { name: /Select a Version|Switch Version|Switching/ });

describe('modpack versions logic', () => {
  it.each([
    [999, '999'],
    [1500, '1.5K'],
    [2_300_000, '2.3M'],
  ])('%i downloads read %s', (n, text) => expect(shortDownloads(n)).toBe(text));

  it('a CurseForge switch names the version id as the file id, never a fingerprint; ids must be whole numbers', () => {
    expect(switchRequest('p-2', CF.all_versions[0])).toEqual({
      ok: true,
      request: { download_url: 'https://cf.example/p.zip', modpack_source: { source: 'curse_forge', project_id: 123, file_id: 4567 }, profile_id: 'p-2' },
    });
    expect(switchRequest('p-2', { ...CF.all_versions[0], id: 'abc' })).toEqual({ ok: false, error: 'Invalid project or file ID for CurseForge modpack' });
    expect(switchRequest('p-2', { ...CF.all_versions[0], source: 'Elsewhere' as 'Modrinth' })).toEqual({ ok: false, error: 'Unsupported modpack source: Elsewhere' });
    expect(switchRequest('p-1', MR.all_versions[0])).toMatchObject({ ok: true, request: { modpack_source: { source: 'modrinth', project_id: 'packproj', version_id: 'mr1' } } });
  });
});

describe('what a switch says of the replaced files', () => {
  it.each([
    ['none', { replaced_files: [], replaced_files_kept: [] }, null],
    ['an answer without the lists', { minecraft_version: '1.21.1', mods: [] }, null],
    ['two in the trash', { replaced_files: ['options.txt', 'config/a.toml'], replaced_files_kept: [] }, 'The new version replaced your files options.txt, config/a.toml. Their previous copies are in the trash.'],
    [
      'seven: five named and the rest counted',
      { replaced_files: ['a', 'b', 'c', 'd', 'e', 'f', 'g'], replaced_files_kept: [] },
      'The new version replaced your files a, b, c, d, e +2. Their previous copies are in the trash.',
    ],
    [
      'one the trash refused',
      { replaced_files: ['options.txt'], replaced_files_kept: ['config/b.toml'] },
      "The new version replaced your files options.txt. Their previous copies are in the trash. The new version replaced your files config/b.toml. Their previous copies could not be moved to the trash: they are kept in the profile's folder, and the next start moves them there.",
    ],
  ])('%s', (_name, answer, text) => expect(replacedFilesText(answer)).toBe(text));
});

describe('modpack versions dialog', () => {
  afterEach(() => {
    act(() => closeAllModals());
    delete (window as { __ran?: unknown }).__ran;
    usePageCache.getState().clear();
  });

  it('lists newest first; the installed version cannot be chosen; a Modrinth switch refreshes the list and the page cache', async () => {
    const mock = setup(
      createMockBridge()
        .answer('get_profile', PROFILE)
        .answer('get_modpack_versions_unified_command', MR)
        // The core's answer of a switch that replaced none of the player's files.
        .answer('switch_modpack_version_command', { ...switchAnswer, replaced_files: [], replaced_files_kept: [] }),
      PROFILE,
      MR,
    );
    expect(await screen.findByText('Big Pack - Versions')).toBeInTheDocument();
    await screen.findByText('3 versions');
    expect(mock.callsOf('get_modpack_versions_unified_command')[0].args).toEqual({ modpackSource: MR_SOURCE });
    expect(screen.getAllByTestId('modpack-version').map((r) => within(r).getByText(/^\d\.0\.0$/, { selector: 'strong' }).textContent)).toEqual(['3.0.0', '2.0.0', '1.0.0']);
    expect(within(rowOf('3.0.0')).getByText('Current')).toBeInTheDocument();
    expect(within(rowOf('3.0.0')).getByText('MC 1.21.4, 1.21.3 +2')).toBeInTheDocument();
    expect(within(rowOf('1.0.0')).getByText('1.5K ↓')).toBeInTheDocument();
    expect(within(rowOf('2.0.0')).getByText('2.3M ↓')).toBeInTheDocument();
    expect(within(rowOf('3.0.0')).queryByText('Show changelog')).toBeNull();

    await userEvent.click(within(rowOf('3.0.0')).getByRole('radio'));
    expect(screen.getByTestId('versions-footer')).toHaveTextContent('Click on a version to select it for switching');
    expect(switchButton()).toHaveTextContent('Select a Version');
    expect(switchButton()).toBeDisabled();

    await userEvent.click(within(rowOf('1.0.0')).getByRole('radio'));
    expect(screen.getByTestId('versions-footer')).toHaveTextContent('Selected: First (1.0.0)');
    await userEvent.click(switchButton());
    expect(await screen.findByText('Successfully switched Big Pack to version 1.0.0!')).toBeInTheDocument();
    expect(mock.callsOf('switch_modpack_version_command')[0].args).toEqual({
      request: { download_url: 'https://cdn.example/pack.mrpack', modpack_source: { source: 'modrinth', project_id: 'packproj', version_id: 'mr1' }, profile_id: 'p-1' },
    });
    await waitFor(() => expect(screen.queryByText('Big Pack - Versions')).toBeNull());
    expect(mock.callsOf('get_all_profiles_and_last_played').length).toBeGreaterThan(0);
    expect(mock.callsOf('get_profile').length).toBe(2);
    expect(usePageCache.getState().modpackVersions[JSON.stringify(MR_SOURCE)]).toBeDefined();
  });

  it('a Modrinth changelog is Markdown in the sanitiser: tables stay, nothing runs', async () => {
    setup(createMockBridge().answer('get_profile', PROFILE).answer('get_modpack_versions_unified_command', MR), PROFILE, MR);
    await screen.findByText('3 versions');
    await userEvent.click(within(rowOf('1.0.0')).getByRole('button', { name: 'Show changelog' }));
    const text = await within(rowOf('1.0.0')).findByTestId('rich-text');
    expect(within(text).getByRole('table')).toBeInTheDocument();
    expect(text.querySelector('script')).toBeNull();
    expect(text.querySelector('[onerror]')).toBeNull();
    await new Promise((r) => setTimeout(r, 50));
    expect((window as { __ran?: unknown }).__ran).toBeUndefined();
    await userEvent.click(within(rowOf('1.0.0')).getByRole('button', { name: 'Hide changelog' }));
    expect(within(rowOf('1.0.0')).queryByTestId('rich-text')).toBeNull();
  });

  it('a CurseForge changelog is fetched once; a failure leaves it empty; the switch sends the file id', async () => {
    const mock = setup(
      createMockBridge()
        .answer('get_profile', CF_PROFILE)
        .answer('get_modpack_versions_unified_command', CF)
        .answer('get_curseforge_file_changelog_command', (a: Record<string, unknown>) => {
          if (a.fileId === 4999) throw { message: 'Status 500' };
          return '<p>Fixed <b>things</b></p><img src="x" onerror="window.__ran=1">';
        })
        .fail('switch_modpack_version_command', { message: 'Download failed' }),
      CF_PROFILE,
      null,
    );
    await screen.findByText('2 versions');
    expect(screen.getByText('Updates available')).toBeInTheDocument();
    const toggle = () => within(rowOf('2.1')).getByRole('button', { name: /changelog/ });
    await userEvent.click(toggle());
    expect(await within(rowOf('2.1')).findByText('things')).toBeInTheDocument();
    await userEvent.click(toggle());
    await userEvent.click(toggle());
    expect(mock.callsOf('get_curseforge_file_changelog_command').map((c) => c.args)).toEqual([{ modId: 123, fileId: 4567 }]);
    expect(rowOf('2.1').querySelector('[onerror]')).toBeNull();

    await userEvent.click(within(rowOf('2.2')).getByRole('button', { name: 'Show changelog' }));
    expect(await within(rowOf('2.2')).findByText('No changelog available for this version.')).toBeInTheDocument();

    await userEvent.click(within(rowOf('2.1')).getByRole('radio'));
    await userEvent.click(switchButton());
    expect(await screen.findByText('Failed to switch modpack version: Download failed')).toBeInTheDocument();
    expect(mock.callsOf('switch_modpack_version_command')[0].args).toEqual({
      request: { download_url: 'https://cf.example/p.zip', modpack_source: { source: 'curse_forge', project_id: 123, file_id: 4567 }, profile_id: 'p-2' },
    });
    expect(screen.getByText('CF Pack - Versions')).toBeInTheDocument();
    expect(screen.getByTestId('versions-footer')).toHaveTextContent('Selected: Pack 2.1');
    expect(switchButton()).toHaveTextContent('Switch Version');
  });

  // The handler's real answer (the fixture its core test keeps): the new version replaced the
  // player's edited "options.txt", whose previous copy is in the trash; the pack's own files the
  // player left as shipped are not named.
  it('a switch that replaced the player\'s files names them and says their copies are in the trash', async () => {
    setup(
      createMockBridge().answer('get_profile', CF_PROFILE).answer('get_modpack_versions_unified_command', CF).answer('switch_modpack_version_command', switchAnswer),
      CF_PROFILE,
      CF,
    );
    await screen.findByText('2 versions');
    await userEvent.click(within(rowOf('2.1')).getByRole('radio'));
    await userEvent.click(switchButton());
    expect(await screen.findByText('Successfully switched CF Pack to version 2.1!')).toBeInTheDocument();
    expect(screen.getByText('The new version replaced your files options.txt. Their previous copies are in the trash.')).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByText('CF Pack - Versions')).toBeNull());
    // It stays to be read after the dialog has closed, until the player closes it.
    expect(screen.getByText('Successfully switched CF Pack to version 2.1!')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /close/i })).toBeInTheDocument();
  });

  it('a profile without a source keeps the given versions; a version without files cannot be switched', async () => {
    const given: ModpackVersions = { all_versions: [version({ id: 'x1', version_number: '0.9', files: [] })], installed_version: null };
    const mock = setup(createMockBridge().answer('get_profile', { ...PROFILE, modpack_info: null }), PROFILE, given);
    await screen.findByText('1 version');
    expect(mock.callsOf('get_modpack_versions_unified_command')).toEqual([]);
    await userEvent.click(within(rowOf('0.9')).getByRole('radio'));
    expect(switchButton()).toBeDisabled();
    expect(within(rowOf('0.9')).queryByRole('button', { name: 'Show changelog' })).toBeNull();
  });
});
