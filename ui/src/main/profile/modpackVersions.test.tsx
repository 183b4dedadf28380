import { afterEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { closeAllModals, GlobalModalHost } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge, stateEvent, type MockBridge } from '../../test/mockBridge';
import type { UnifiedVersion } from '../content/installLogic';
import { usePageCache } from '../stores/pageCache';
import type { Profile } from '../stores/types';
import { openModpackVersions } from './ModpackVersionsModal';
import switchAnswer from '../../test/fixtures/modpack-switch-answer.json';
import afterPlayAnswer from '../../test/fixtures/modpack-switch-after-play-answer.json';
import { i18n } from '../../i18n';
import { useLaunchStore } from '../stores/launchState';
import { replacedFilesText, shortDownloads, switchErrorText, switchRequest, versionAfterName, type ModpackVersions } from './modpackVersionsLogic';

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
    [
      // The core's answer after a Play (its fixture): the edited config file replaced, three files
      // behind the player's links left alone.
      'after a Play, with files behind the player\'s links',
      afterPlayAnswer,
      "The new version replaced your files config/ridge.cfg. Their previous copies are in the trash. The new version's files config/cliff/client.toml, resourcepacks/look.txt, shaderpacks/readme.txt were not written: they lie behind symbolic links you made, and stay as they are.",
    ],
    [
      'the installed version could not be fetched',
      { replaced_files: ['config/a.toml', 'config/b.toml', 'options.txt', 'kubejs/x.js', 'config/c.toml', 'config/d.toml'], replaced_files_kept: [], installed_files_unknown: true },
      'The installed version could not be fetched, so the launcher could not tell which files were yours. The new version replaced the files config/a.toml, config/b.toml, options.txt, kubejs/x.js, config/c.toml +1. Their previous copies are in the trash.',
    ],
    ['unknown, but nothing replaced', { replaced_files: [], replaced_files_kept: [], installed_files_unknown: true }, null],
  ])('%s', (_name, answer, text) => expect(replacedFilesText(answer)).toBe(text));
});

describe('how a switch names the version and says a failure', () => {
  it.each([
    ['Cliff Pack', 'Cliff Pack 2.0', '2.0'],
    ['Cliff Pack', 'cliff pack - 2.0', '2.0'],
    ['Cliff Pack', 'Cliff Pack', 'Cliff Pack'],
    ['Cliff Pack', 'Cliff Packs 2', 'Cliff Packs 2'],
    ['Big Pack', '1.0.0', '1.0.0'],
    ['', 'Pack 2.1', 'Pack 2.1'],
  ])('%s, version %s: %s', (name, version, shown) => expect(versionAfterName(name, version)).toBe(shown));

  // The core's errors as the dispatcher answers them (message, and the variant as its kind).
  it.each([
    [
      'the game runs',
      { message: "Other error: Cannot switch the modpack of profile 'Big Pack' while its game is running", kind: 'Other("...")' },
      'The profile is running. Stop it to switch its modpack version.',
    ],
    [
      'the game of a profile sharing its settings runs',
      {
        message: "Other error: Cannot switch the modpack of profile 'Cliff Pack' while the game of profile 'Vanilla+' is running: both read the settings the switch writes",
        kind: 'Other("...")',
      },
      'This profile shares its settings with Vanilla+, whose game is running. Stop that game to switch the modpack version.',
    ],
    [
      'Modrinth does not answer',
      { message: 'Other error: Modrinth API request failed for version mr1: Connection refused', kind: 'Other("...")' },
      'Modrinth could not be reached or did not answer. Nothing was changed; try again later.',
    ],
    [
      'CurseForge answers an error',
      { message: 'Other error: CurseForge API error 500 Internal Server Error: ', kind: 'Other("...")' },
      'CurseForge could not be reached or did not answer. Nothing was changed; try again later.',
    ],
    ['the download fails', { message: 'Download error: HTTP 404 Not Found', kind: 'Download("HTTP 404 Not Found")' }, 'The chosen version could not be downloaded. Nothing was changed; try again later.'],
    [
      'the disk is full',
      { message: 'Insufficient disk space on "/home/u". Required: 90 MB, Available: 2 MB, Shortfall: 88 MB', kind: 'InsufficientDiskSpace { path: "/home/u" }' },
      'There is not enough free space on the disk for this version. Nothing was changed.',
    ],
    ['the archive is not a pack', { message: 'Mrpack error: modrinth.index.json not found in archive', kind: 'MrpackError("...")' }, "The chosen version's pack could not be read. Nothing was changed."],
    ['the profile is gone', { message: 'Profile not found: 5f0c', kind: 'ProfileNotFound(5f0c)' }, 'This profile no longer exists.'],
    [
      'a sync holds the folders',
      { message: 'Other error: The sync pack 6c1f3e2a is busy: a sync of its files is running; try the switch again', kind: 'Other("...")' },
      "A sync of this profile's sync packs is running. Nothing was changed; try again in a moment.",
    ],
  ])('%s', (_name, error, text) => expect(switchErrorText(error)).toEqual({ text }));

  it('any other failure is said as a switch that did not complete, with the core\'s text as the detail', () => {
    expect(switchErrorText({ message: 'IO error: Permission denied (os error 13)', kind: 'Io(...)' })).toEqual({
      text: 'The switch could not be completed. The profile and its files are as they were.',
      detail: 'IO error: Permission denied (os error 13)',
    });
  });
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
        .fail('switch_modpack_version_command', { message: 'Download error: HTTP 404 Not Found', kind: 'Download("HTTP 404 Not Found")' }),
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
    expect(await screen.findByText('Failed to switch modpack version: The chosen version could not be downloaded. Nothing was changed; try again later.')).toBeInTheDocument();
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

  // A CurseForge file's name starts with the pack's: the toasts name the pack once.
  it('a CurseForge version named after its pack is named once', async () => {
    const cliff: Profile = { ...CF_PROFILE, name: 'Cliff Pack' };
    const versions: ModpackVersions = { ...CF, all_versions: [{ ...CF.all_versions[0], version_number: 'Cliff Pack 2.0', name: 'Cliff Pack 2.0' }, CF.all_versions[1]] };
    setup(
      createMockBridge().answer('get_profile', cliff).answer('get_modpack_versions_unified_command', versions).answer('switch_modpack_version_command', { ...switchAnswer, replaced_files: [] }),
      cliff,
      versions,
    );
    await screen.findByText('2 versions');
    await userEvent.click(within(rowOf('Cliff Pack 2.0')).getByRole('radio'));
    await userEvent.click(switchButton());
    expect(await screen.findByText('Successfully switched Cliff Pack to version 2.0!')).toBeInTheDocument();
    expect(screen.queryByText(/version Cliff Pack/)).toBeNull();
  });

  // A failure of the core (here its platform's request) in the player's language, never the
  // core's own English words; the dialog stays open for another try.
  it.each([
    ['en', 'Switch Version', 'Failed to switch modpack version: Modrinth could not be reached or did not answer. Nothing was changed; try again later.'],
    ['de', 'Version wechseln', 'Modpack-Version konnte nicht gewechselt werden: Modrinth war nicht erreichbar oder hat nicht geantwortet. Es wurde nichts geändert; versuche es später noch einmal.'],
    ['fr', 'Changer de version', "Impossible de changer la version du modpack : Modrinth n'a pas pu être joint ou n'a pas répondu. Rien n'a été modifié ; réessaie plus tard."],
  ])('in %s, a failed switch says why in that language', async (language, switchLabel, said) => {
    await i18n.changeLanguage(language);
    try {
      setup(
        createMockBridge()
          .answer('get_profile', PROFILE)
          .answer('get_modpack_versions_unified_command', MR)
          .fail('switch_modpack_version_command', { message: 'Other error: Modrinth API request failed for version mr1: Connection refused', kind: 'Other("...")' }),
        PROFILE,
        MR,
      );
      await waitFor(() => expect(screen.getAllByTestId('modpack-version')).toHaveLength(3));
      await userEvent.click(within(rowOf('1.0.0')).getByRole('radio'));
      await userEvent.click(screen.getByRole('button', { name: switchLabel }));
      expect(await screen.findByText(said)).toBeInTheDocument();
      expect(screen.queryByText(/Other error|API request failed/)).toBeNull();
      expect(screen.getAllByTestId('modpack-version')).toHaveLength(3);
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  // As the profile's Symlinks tab, the dialog changes nothing while the game runs or launches:
  // it says so in the player's language and offers no switch.
  it.each([
    ['en', 'running', 'The profile is running. Stop it to switch its modpack version.'],
    ['de', 'launching', 'Das Profil läuft. Stoppe es, um seine Modpack-Version zu wechseln.'],
  ])('in %s, while the game is %s no switch is offered', async (language, state, said) => {
    await i18n.changeLanguage(language);
    try {
      act(() => useLaunchStore.getState().setState(PROFILE.id, state as 'running' | 'launching'));
      const mock = setup(createMockBridge().answer('get_profile', PROFILE).answer('get_modpack_versions_unified_command', MR), PROFILE, MR);
      await waitFor(() => expect(screen.getAllByTestId('modpack-version')).toHaveLength(3));
      expect(screen.getByTestId('versions-game-runs')).toHaveTextContent(said);
      await userEvent.click(within(rowOf('1.0.0')).getByRole('radio'));
      const button = screen.getAllByRole('button').find((b) => b.classList.contains('btn-accent'))!;
      expect(button).toBeDisabled();
      await userEvent.click(button);
      expect(mock.callsOf('switch_modpack_version_command')).toEqual([]);
      // Once it has stopped, the switch is offered again.
      act(() => useLaunchStore.getState().reset(PROFILE.id));
      await waitFor(() => expect(button).toBeEnabled());
      expect(screen.queryByTestId('versions-game-runs')).toBeNull();
    } finally {
      act(() => useLaunchStore.getState().reset(PROFILE.id));
      await i18n.changeLanguage('en');
    }
  });

  // The core tells what the page cannot see: the game of another profile of the account runs and
  // reads the settings the switch would write. No switch is offered while it does, and the dialog
  // says why in the player's language; the game's end, reported, offers the switch again.
  it.each([
    ['en', 'This profile shares its settings with Vanilla+, whose game is running. Stop that game to switch the modpack version.'],
    ['fr', "Ce profil partage ses paramètres avec Vanilla+, dont le jeu est en cours d'exécution. Ferme ce jeu pour changer la version du modpack."],
  ])('in %s, while a profile sharing its settings runs no switch is offered', async (language, said) => {
    await i18n.changeLanguage(language);
    try {
      let blockers = { game_runs: false, shared_with: ['Vanilla+'] };
      const mock = setup(
        createMockBridge()
          .answer('get_profile', PROFILE)
          .answer('get_modpack_versions_unified_command', MR)
          .answer('get_modpack_switch_blockers_command', () => blockers),
        PROFILE,
        MR,
      );
      expect(await screen.findByTestId('versions-game-runs')).toHaveTextContent(said);
      expect(mock.callsOf('get_modpack_switch_blockers_command')[0].args).toEqual({ profileId: 'p-1' });
      await userEvent.click(within(rowOf('1.0.0')).getByRole('radio'));
      const button = screen.getAllByRole('button').find((b) => b.classList.contains('btn-accent'))!;
      expect(button).toBeDisabled();
      await userEvent.click(button);
      expect(mock.callsOf('switch_modpack_version_command')).toEqual([]);
      // Its game's end is reported: asked again, nothing holds the switch.
      blockers = { game_runs: false, shared_with: [] };
      act(() => mock.emit('state_event', stateEvent({ event_type: 'minecraft_process_exited', target_id: 'p-9', message: '{}' })));
      await waitFor(() => expect(button).toBeEnabled());
      expect(screen.queryByTestId('versions-game-runs')).toBeNull();
    } finally {
      await i18n.changeLanguage('en');
    }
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
