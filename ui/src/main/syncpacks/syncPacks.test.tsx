import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, getDefaultNormalizer, render, screen, waitFor, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { GlobalModalHost, closeAllModals } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge, type MockBridge } from '../../test/mockBridge';
import { useDropTargetStore } from '../events/dropTarget';
import { useProfileStore } from '../stores/profiles';
import type { Profile } from '../stores/types';
import { SyncPacksPage } from './SyncPacksPage';
import { ACCOUNT_PACK_ID, addErrorText, createBusyMarker, defaultIconIndex, defaultIconName, packIconSrc, type SeedCandidate, type SyncPack } from './logic';
// The core's own answers (tests/commands/sync_pack_commands_test.cpp keeps this file equal to them).
import heldByPack from '../../test/fixtures/seed-held-by-pack.json';
import { blockUrl } from '../profiles/blocks';
import { i18n } from '../../i18n';

const profile = (o: Partial<Profile> = {}): Profile => ({ id: 'p1', name: 'Beta', game_version: '1.21.1', loader: 'fabric', sync_pack_ids: [], ...o });
const pack = (o: Partial<SyncPack> = {}): SyncPack => ({ id: 'pk1', name: 'Shared Worlds', icon: null, targets: [], mods: [], ...o });
const saves = { id: 't-saves', path: 'saves', kind: { type: 'dir_link' }, external_path: null };

function bridge(packs: SyncPack[], p: Profile = profile()): MockBridge {
  return createMockBridge()
    .answer('get_all_profiles_and_last_played', () => ({ all_profiles: [p], last_played_profile_id: null }))
    .answer('get_sync_packs', () => packs)
    .answer('get_profile_sync_conflicts', [])
    .answer('get_sync_pack_local_jars', [])
    .answer('get_sync_pack_mod_matrix', [])
    .answer('set_profile_sync_packs', null)
    .answer('sync_profile_now', null)
    .answer('remove_sync_pack_target', 0)
    .answer('add_dropped_sync_target', ({ sourcePath }: Record<string, unknown>) => ({ target: { path: String(sourcePath).split('/').pop() }, identified_mods: [], local_jars: [] }))
    .install();
}

async function openPage(state: Record<string, unknown> = { fromProfileId: 'p1' }, p: Profile = profile()) {
  useProfileStore.setState({ profiles: [p], loading: false, error: null });
  const router = createMemoryRouter([{ path: '/sync-packs', element: <SyncPacksPage /> }], { initialEntries: [{ pathname: '/sync-packs', state }] });
  render(
    <>
      <RouterProvider router={router} />
      <GlobalModalHost />
      <GlobalToaster />
    </>,
  );
  await screen.findByTestId('sync-packs-page');
}

const switchOf = (name = 'Active for Beta') => screen.findByRole('switch', { name });
const sent = (mock: MockBridge, cmd: string) => mock.callsOf(cmd).map((c) => c.args);

beforeEach(() => {
  useProfileStore.setState(useProfileStore.getInitialState());
  useDropTargetStore.setState({ syncPacksDropActive: false });
  act(() => closeAllModals());
});
afterEach(() => vi.useRealTimers());

describe('subscribing the acting profile', () => {
  it('a pack without targets is set at once with "keep_copy" and no preview', async () => {
    const mock = bridge([pack()]);
    await openPage();
    fireEvent.click(await switchOf());
    await waitFor(() => expect(sent(mock, 'set_profile_sync_packs')).toEqual([{ params: { profile_id: 'p1', pack_ids: ['pk1'], detach_mode: 'keep_copy' } }]));
    expect(mock.callsOf('preview_profile_sync')).toHaveLength(0);
  });

  it('adopting "saves": the question with its counts, "Put together" applies and syncs; "Cancel" sends nothing', async () => {
    const mock = bridge([pack({ targets: [saves] })]);
    mock.answer('preview_profile_sync', [{ pack_id: 'pk1', target_path: 'saves', action: 'adopt', moves: 1, collisions: 1 }]);
    await openPage();
    fireEvent.click(await switchOf());
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Put your files together?')).toBeInTheDocument();
    expect(within(dialog).getByText('1 joins')).toBeInTheDocument();
    expect(within(dialog).getByText('1 is already there')).toBeInTheDocument();
    expect(within(dialog).getByText(/Your files move into the shared folder/)).toBeInTheDocument();
    expect(within(dialog).getByText(/Yours are kept in a safety folder/)).toBeInTheDocument();
    expect(mock.callsOf('preview_profile_sync')[0].args).toEqual({ profileId: 'p1', packIds: ['pk1'] });

    fireEvent.click(within(dialog).getByText('Cancel'));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(mock.callsOf('set_profile_sync_packs')).toHaveLength(0);

    fireEvent.click(await switchOf());
    fireEvent.click(await screen.findByText('Put together'));
    await waitFor(() => expect(mock.callsOf('sync_profile_now')).toHaveLength(1));
    expect(sent(mock, 'set_profile_sync_packs')).toEqual([{ params: { profile_id: 'p1', pack_ids: ['pk1'], detach_mode: 'keep_copy' } }]);
    expect(await screen.findByText('Sync applied')).toBeInTheDocument();
  });

  it('a failed preview changes nothing; a failed subscription shows its error and the stored state', async () => {
    const mock = bridge([pack({ targets: [saves] })]);
    mock.fail('preview_profile_sync', { message: 'disk gone' });
    await openPage();
    fireEvent.click(await switchOf());
    expect(await screen.findByText('Could not check what would move: disk gone')).toBeInTheDocument();
    expect(mock.callsOf('set_profile_sync_packs')).toHaveLength(0);
    await waitFor(async () => expect((await switchOf()).getAttribute('aria-checked')).toBe('false'));

    mock.answer('preview_profile_sync', []).fail('set_profile_sync_packs', { message: 'locked' });
    fireEvent.click(await switchOf());
    expect(await screen.findByText('Could not change the subscription: locked')).toBeInTheDocument();
    await waitFor(async () => expect((await switchOf()).getAttribute('aria-checked')).toBe('false'));
  });

  it('turning off with a "relink" entry asks; "Do not keep here" sends "drop"', async () => {
    const p = profile({ sync_pack_ids: ['pk1'] });
    const mock = bridge([pack({ targets: [saves] })], p);
    mock.answer('preview_profile_sync', [{ pack_id: 'pk1', target_path: 'saves', action: 'relink', moves: 0, collisions: 0 }]);
    await openPage({ fromProfileId: 'p1' }, p);
    fireEvent.click(await switchOf());
    fireEvent.click(await screen.findByLabelText(/Do not keep them here/));
    fireEvent.click(screen.getByText('Do not keep here'));
    await waitFor(() => expect(sent(mock, 'set_profile_sync_packs')).toEqual([{ params: { profile_id: 'p1', pack_ids: [], detach_mode: 'drop' } }]));
    expect(mock.callsOf('sync_profile_now')).toHaveLength(0);
  });
});

describe('targets, drops and names', () => {
  // Each case removes a target of its own: the toasts of a case outlive it.
  it.each([
    ['unused', 'saves', 0, null, 'keep_copy', 'Target "saves" removed'],
    ['the count fails', 'config', 'fail', null, 'keep_copy', 'Target "config" removed'],
    ['2 users, leave empty', 'screenshots', 2, 'Leave empty', 'drop', '"screenshots" removed, 2 profile(s) now have an empty folder'],
    ['2 users, keep copy', 'shaderpacks', 2, 'Keep copy', 'keep_copy', '"shaderpacks" removed, 2 profile(s) kept their own copy'],
  ] as const)('removing a target: %s', async (_name, path, users, choice, mode, text) => {
    const mock = bridge([pack({ targets: [{ ...saves, path }] })]);
    if (users === 'fail') mock.fail('count_sync_pack_target_users', 'no');
    else mock.answer('count_sync_pack_target_users', users);
    mock.answer('remove_sync_pack_target', typeof users === 'number' ? users : 0);
    await openPage({ fromProfileId: 'p1', expandPackId: 'pk1' });
    const row = await screen.findByTestId(`sync-target-${path}`);
    fireEvent.click(within(row).getByText('Remove'));
    const dialog = await screen.findByRole('dialog');
    if (choice === 'Leave empty') fireEvent.click(within(dialog).getByLabelText(/Leave the folder empty/));
    if (choice) {
      expect(within(dialog).getByText('2 profile(s) are using this folder right now')).toBeInTheDocument();
      fireEvent.click(within(dialog).getByText(choice));
    } else {
      expect(within(dialog).getByText('Remove target')).toBeInTheDocument();
      fireEvent.click(within(dialog).getByText('Remove'));
    }
    await waitFor(() => expect(sent(mock, 'remove_sync_pack_target')).toEqual([{ packId: 'pk1', targetId: 't-saves', detachMode: mode }]));
    expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it('the selection bar: the count over all entries, "All", Escape and "Clear selection (Esc)"', async () => {
    bridge([pack({ targets: [saves, { ...saves, id: 't-config', path: 'config' }] })]);
    await openPage({ fromProfileId: 'p1', expandPackId: 'pk1' });
    const tick = async (path: string) => fireEvent.click(within(await screen.findByTestId(`sync-target-${path}`)).getByRole('checkbox', { name: 'Select' }));
    await tick('saves');
    const bar = await screen.findByTestId('sync-batch-bar');
    expect(bar).toHaveTextContent('1 / 2');
    fireEvent.click(within(bar).getByText('All'));
    expect(bar).toHaveTextContent('2 / 2');
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByTestId('sync-batch-bar')).toBeNull());
    await tick('config');
    fireEvent.click(within(await screen.findByTestId('sync-batch-bar')).getByText('Clear selection (Esc)'));
    await waitFor(() => expect(screen.queryByTestId('sync-batch-bar')).toBeNull());
  });

  it('a card opened on arrival asks its mods and local jars once', async () => {
    const mock = bridge([pack({ targets: [saves] })]);
    await openPage({ fromProfileId: 'p1', expandPackId: 'pk1' });
    await screen.findByTestId('sync-target-saves');
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(sent(mock, 'get_sync_pack_mod_matrix')).toEqual([{ packId: 'pk1' }]);
    expect(sent(mock, 'get_sync_pack_local_jars')).toEqual([{ packId: 'pk1' }]);
  });

  it('takes the window drops: with no card open only the hint; three paths are added in order, one failing', async () => {
    const mock = bridge([pack()]);
    await openPage({});
    expect(useDropTargetStore.getState().syncPacksDropActive).toBe(true);
    await waitFor(() => expect(mock.listenerCount('drag-drop')).toBe(1));
    act(() => mock.emit('drag-drop', { paths: ['/a/x'] }));
    expect(await screen.findByText('Open a sync pack first, then drop the files into it')).toBeInTheDocument();
    expect(mock.callsOf('add_dropped_sync_target')).toHaveLength(0);

    fireEvent.click(screen.getByText('Shared Worlds'));
    mock.answer('add_dropped_sync_target', ({ sourcePath }: Record<string, unknown>) => {
      if (sourcePath === '/d/x') throw { message: 'not allowed' };
      return { target: { path: String(sourcePath).split('/').pop() }, identified_mods: [], local_jars: [] };
    });
    act(() => mock.emit('drag-drop', { paths: ['/d/first', '/d/x', '/d/third'] }));
    await waitFor(() => expect(mock.callsOf('add_dropped_sync_target')).toHaveLength(3));
    expect(sent(mock, 'add_dropped_sync_target').map((a) => a.sourcePath)).toEqual(['/d/first', '/d/x', '/d/third']);
    expect(await screen.findByText('Could not add "x": not allowed')).toBeInTheDocument();
    expect(await screen.findByText('Target "first" added')).toBeInTheDocument();
    expect(await screen.findByText('Target "third" added')).toBeInTheDocument();
  });

  it('a blank name is refused on create and on rename', async () => {
    const mock = bridge([pack()]);
    mock.answer('create_sync_pack', { id: 'new' }).answer('update_sync_pack', null);
    await openPage();
    fireEvent.click(screen.getByText('Create Sync Pack'));
    const field = screen.getByPlaceholderText('For example Shared Worlds');
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    const buttons = screen.getAllByText('Create Sync Pack');
    expect(buttons[buttons.length - 1].closest('button')).toBeDisabled();
    expect(mock.callsOf('create_sync_pack')).toHaveLength(0);

    const card = await screen.findByTestId('sync-pack-pk1');
    fireEvent.click(within(card).getByLabelText('More'));
    fireEvent.click(within(card).getByText('Rename'));
    const rename = within(card).getByLabelText('Rename');
    fireEvent.change(rename, { target: { value: '   ' } });
    fireEvent.keyDown(rename, { key: 'Enter' });
    expect(within(card).getByText('Please enter a name')).toBeInTheDocument();
    expect(mock.callsOf('update_sync_pack')).toHaveLength(0);
  });

  /** Deletes the pack through its card's menu and the question, in whatever language the page is in. */
  const removePack = async (id: string) => {
    const card = await screen.findByTestId(`sync-pack-${id}`);
    fireEvent.click(within(card).getByLabelText(i18n.t('content.more')));
    fireEvent.click(within(card).getByText(i18n.t('sync.delete')));
    fireEvent.click(within(await screen.findByRole('dialog')).getByText(i18n.t('sync.delete')));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  };

  it('a deletion that left the folder says so, with the core\'s reason when it gives no kind; one that took it says only "deleted"', async () => {
    const mock = bridge([pack(), pack({ id: 'pk2', name: 'Mods' })]);
    mock.answer('delete_sync_pack', ({ params }: Record<string, unknown>) =>
      (params as { pack_id: string }).pack_id === 'pk1' ? { folder_left: '/games/sync_packs/pk1', reason: 'another launcher folder made it' } : null,
    );
    await openPage();
    await removePack('pk1');
    expect(await screen.findByText('Sync pack "Shared Worlds" deleted')).toBeInTheDocument();
    const left = (await screen.findByText('The folder /games/sync_packs/pk1 stays where it is')).closest('[data-sonner-toast]') as HTMLElement;
    expect(within(left).getByText('another launcher folder made it')).toBeInTheDocument();
    // A warning with its reason: it stays until the player closes it (shared/toast.test.tsx).
    expect(within(left).getByRole('button', { name: 'Close' })).toBeInTheDocument();
    await removePack('pk2');
    expect(await screen.findByText('Sync pack "Mods" deleted')).toBeInTheDocument();
    expect(screen.getAllByText(/stays where it is/)).toHaveLength(1);
    expect(sent(mock, 'delete_sync_pack')).toEqual([
      { params: { pack_id: 'pk1', detach_mode: 'keep_copy' } },
      { params: { pack_id: 'pk2', detach_mode: 'keep_copy' } },
    ]);
  });

  // Why the folder stayed, in the page's language from the kind the core names; the core's English
  // sentence only for a kind the page does not know or one without what it needs. Each case leaves
  // a folder of its own: the toasts of a case outlive it.
  const ELSEWHERE = '0d9e8a51-2f4c-4b7e-9a3d-5c6b7e8f9a10';
  const LEFT_TITLES: Record<string, string> = {
    en: 'The folder /g/sync_packs/{case} stays where it is',
    de: 'Der Ordner /g/sync_packs/{case} bleibt, wo er ist',
    pl: 'Folder /g/sync_packs/{case} zostaje na miejscu',
    ru: 'Папка /g/sync_packs/{case} остаётся на месте',
    fr: 'Le dossier /g/sync_packs/{case} reste à sa place',
    it: 'La cartella /g/sync_packs/{case} resta dov’è',
  };
  it.each([
    ['made_elsewhere', 'en', { kind: 'made_elsewhere', named: ELSEWHERE }, `Another launcher folder made it (its mark names ${ELSEWHERE})`],
    ['made_elsewhere-de', 'de', { kind: 'made_elsewhere', named: ELSEWHERE }, `Ein anderer Launcher-Ordner hat ihn angelegt (seine Markierung nennt ${ELSEWHERE})`],
    ['no_identity', 'de', { kind: 'no_identity', named: ELSEWHERE }, `Seine Markierung nennt den Launcher-Ordner ${ELSEWHERE}, und dieser Launcher hat keine eigene Kennung`],
    [
      'unmarked',
      'ru',
      { kind: 'unmarked' },
      'На ней нет метки папки лаунчера, которая её создала (её создала более ранняя версия, или метка оборвалась), и эту папку игры может использовать и другая папка лаунчера',
    ],
    [
      'linked_from-1',
      'en',
      { kind: 'linked_from', paths: ['/g/profiles/alpha-backup/saves'], more: 0 },
      'A folder that is not one of this launcher folder\'s profiles links into it: "/g/profiles/alpha-backup/saves"',
    ],
    ['linked_from-2', 'de', { kind: 'linked_from', paths: ['/g/a/saves', '/g/b/saves'], more: 0 }, 'Ordner, die keine Profile dieses Launcher-Ordners sind, verweisen hinein: „/g/a/saves“, „/g/b/saves“'],
    ['linked_from-3+1', 'de', { kind: 'linked_from', paths: ['/g/a', '/g/b', '/g/c'], more: 1 }, 'Ordner, die keine Profile dieses Launcher-Ordners sind, verweisen hinein: „/g/a“, „/g/b“, „/g/c“ und 1 weiterer'],
    ['linked_from-3+2', 'pl', { kind: 'linked_from', paths: ['/g/a', '/g/b', '/g/c'], more: 2 }, 'Prowadzą do niego dowiązania z folderów, które nie są profilami tego folderu launchera: „/g/a”, „/g/b”, „/g/c” i 2 inne'],
    ['linked_from-3+18', 'pl', { kind: 'linked_from', paths: ['/g/a', '/g/b', '/g/c'], more: 18 }, 'Prowadzą do niego dowiązania z folderów, które nie są profilami tego folderu launchera: „/g/a”, „/g/b”, „/g/c” i 18 innych'],
    // Twenty-one folders: Russian's plural rule calls 21 "one", the text still says "folders".
    ['linked_from-3+18-ru', 'ru', { kind: 'linked_from', paths: ['/g/a', '/g/b', '/g/c'], more: 18 }, 'В неё ведут ссылки из папок, которые не являются профилями этой папки лаунчера: «/g/a», «/g/b», «/g/c» и ещё 18'],
    [
      'not_looked_through',
      'fr',
      { kind: 'not_looked_through', path: '/g/profiles/locked', cause: 'system', detail: 'Permission denied (os error 13)' },
      'Impossible de savoir si des dossiers qui ne sont pas des profils de ce dossier du launcher y mènent par des liens : « /g/profiles/locked » n’a pas pu être parcouru (Permission denied (os error 13))',
    ],
    // The look's own causes in the page's words, its numbers as the language writes them; only the
    // system's text comes as it is.
    [
      'too_deep',
      'de',
      { kind: 'not_looked_through', path: '/g/profiles/delta/far', cause: 'too_deep', limit: 40 },
      'Es lässt sich nicht sagen, ob Ordner, die keine Profile dieses Launcher-Ordners sind, hinein verweisen: „/g/profiles/delta/far“ konnte nicht durchsucht werden (er führt zu einem Ordner hinter 40 verknüpften Ordnern, mehr, als eine Suche durchläuft)',
    ],
    [
      'too_deep-ru',
      'ru',
      { kind: 'not_looked_through', path: '/g/far', cause: 'too_deep', limit: 21 },
      'Нельзя сказать, ведут ли в неё ссылки из папок, которые не являются профилями этой папки лаунчера: не удалось просмотреть «/g/far» (ссылка ведёт в папку, путь к которой проходит через 21 связанную папку, больше, чем проходит один просмотр)',
    ],
    [
      'entry_limit',
      'en',
      { kind: 'not_looked_through', path: '/g/profiles/notes', cause: 'entry_limit', limit: 2000000 },
      'It cannot be told whether folders that are not this launcher folder\'s profiles link into it: "/g/profiles/notes" could not be looked through (the look stopped after 2,000,000 entries, the most one look lists)',
    ],
    [
      'entry_limit-fr',
      'fr',
      { kind: 'not_looked_through', path: '/g/profiles/notes', cause: 'entry_limit', limit: 2000000 },
      'Impossible de savoir si des dossiers qui ne sont pas des profils de ce dossier du launcher y mènent par des liens : « /g/profiles/notes » n’a pas pu être parcouru (la recherche s’est arrêtée après 2\u202f000\u202f000 d’entrées, le maximum qu’une recherche parcourt)',
    ],
    [
      'entry_limit-pl',
      'pl',
      { kind: 'not_looked_through', path: '/g/n', cause: 'entry_limit', limit: 3 },
      'Nie da się stwierdzić, czy prowadzą do niego dowiązania z folderów, które nie są profilami tego folderu launchera: nie udało się przejrzeć „/g/n” (wyszukiwanie zatrzymało się po przejrzeniu 3 wpisów, więcej jedno wyszukiwanie nie przegląda)',
    ],
    [
      'real_path_unnamed',
      'en',
      { kind: 'not_looked_through', path: '/g/profiles/delta/far', cause: 'real_path_unnamed' },
      'It cannot be told whether folders that are not this launcher folder\'s profiles link into it: "/g/profiles/delta/far" could not be looked through (where it really is cannot be named)',
    ],
    [
      'real_path_unnamed-de',
      'de',
      { kind: 'not_looked_through', path: '/g/far', cause: 'real_path_unnamed', detail: 'File name too long (os error 36)' },
      'Es lässt sich nicht sagen, ob Ordner, die keine Profile dieses Launcher-Ordners sind, hinein verweisen: „/g/far“ konnte nicht durchsucht werden (wo er wirklich liegt, lässt sich nicht benennen: File name too long (os error 36))',
    ],
    [
      'moved_away-it',
      'it',
      { kind: 'not_looked_through', path: '/g/profiles/notes', cause: 'moved_away' },
      'Non si può sapere se cartelle che non sono profili di questa cartella del launcher vi rimandano con dei collegamenti: non è stato possibile esaminare "/g/profiles/notes" (è stato spostato mentre veniva esaminato)',
    ],
    ['not_moved_to_trash', 'en', { kind: 'not_moved_to_trash', detail: '/g/trash/sync_packs: Not a directory (os error 20)' }, 'It could not be moved to the trash: /g/trash/sync_packs: Not a directory (os error 20)'],
    [
      'not_moved_to_trash-ru',
      'ru',
      { kind: 'not_moved_to_trash', detail: '/g/sync_packs/pk1: Permission denied (os error 13)' },
      'Её не удалось переместить в корзину: /g/sync_packs/pk1: Permission denied (os error 13)',
    ],
    ['an unknown kind', 'de', { kind: 'looked_tomorrow', path: '/g/x' }, 'the core says why'],
    ['a kind without its paths', 'de', { kind: 'linked_from', paths: [], more: 3 }, 'the core says why'],
    ['an unknown cause', 'de', { kind: 'not_looked_through', path: '/g/x', cause: 'looked_sideways', detail: 'in English' }, 'the core says why'],
    ['no cause', 'fr', { kind: 'not_looked_through', path: '/g/x', detail: 'a link behind 40 linked folders' }, 'the core says why'],
    ['a bound without its number', 'ru', { kind: 'not_looked_through', path: '/g/x', cause: 'too_deep' }, 'the core says why'],
    ['no system message', 'pl', { kind: 'not_moved_to_trash' }, 'the core says why'],
    ['no kind', 'pl', undefined, 'the core says why'],
  ])('the reason a folder stays: %s, in %s', async (name, lang, why, text) => {
    await i18n.changeLanguage(lang);
    try {
      const mock = bridge([pack()]);
      mock.answer('delete_sync_pack', { folder_left: `/g/sync_packs/${name}`, reason: 'the core says why', ...(why ? { why } : {}) });
      await openPage();
      await removePack('pk1');
      const toast = (await screen.findByText(LEFT_TITLES[lang].replace('{case}', name))).closest('[data-sonner-toast]') as HTMLElement;
      // As written, spaces included: French writes 2 000 000 with narrow no-break spaces.
      expect(within(toast).getByText(text, { normalizer: getDefaultNormalizer({ collapseWhitespace: false }) })).toBeInTheDocument();
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  it('a failed pack list shows its error', async () => {
    const mock = bridge([]);
    mock.fail('get_sync_packs', { message: 'db locked' });
    await openPage();
    expect(await screen.findByText('Could not load the sync packs: db locked')).toBeInTheDocument();
  });
});

describe('busy marker and default icon', () => {
  it('no marker for a 150 ms action; from 200 ms for 400 ms for a 250 ms one', () => {
    vi.useFakeTimers();
    const shown: [number, boolean][] = [];
    const start = Date.now();
    const m = createBusyMarker((s) => shown.push([Date.now() - start, s]));
    m.start();
    vi.advanceTimersByTime(150);
    m.end();
    vi.advanceTimersByTime(1000);
    expect(shown).toEqual([]);

    const t0 = Date.now() - start;
    m.start();
    vi.advanceTimersByTime(250);
    m.end();
    vi.advanceTimersByTime(1000);
    expect(shown).toEqual([
      [t0 + 200, true],
      [t0 + 600, false],
    ]);
  });

  it.each([
    ['a', 60],
    ['abc', 59],
  ])('pack id %s has the default icon %i', (id, index) => expect(defaultIconIndex(id)).toBe(index));
});

describe('pack pictures without the internet', () => {
  it.each([
    ['no picture', null, `/blocks/${defaultIconName('pk1')}.png`],
    ['a block stored under its web address', blockUrl('stone'), '/blocks/stone.png'],
    ['the address of a block the UI does not carry (never fetched)', blockUrl('dropper_front'), `/blocks/${defaultIconName('pk1')}.png`],
    ['another web address', 'https://i.imgur.com/a.png', 'https://i.imgur.com/a.png'],
    ['a stored file', '/data/sync_packs/pk1/icon-1.png', `asset://localhost/${encodeURIComponent('/data/sync_packs/pk1/icon-1.png')}`],
  ])('%s is drawn from %s', (_, icon, src) => {
    createMockBridge().install();
    expect(packIconSrc(icon, 'pk1')).toBe(src);
  });

  it('a picture that fails to load shows the block the pack id picks; every card shows a picture', async () => {
    bridge([pack({ icon: 'https://i.imgur.com/gone.png' }), pack({ id: 'pk2', name: 'Configs' })]);
    await openPage();
    await screen.findByText('Configs');
    const [remote, local] = screen.getAllByTestId('pack-icon') as HTMLImageElement[];
    expect(remote.getAttribute('src')).toBe('https://i.imgur.com/gone.png');
    expect(local.getAttribute('src')).toBe(`/blocks/${defaultIconName('pk2')}.png`);
    fireEvent.error(remote);
    await waitFor(() => expect(screen.getAllByTestId('pack-icon')[0].getAttribute('src')).toBe(`/blocks/${defaultIconName('pk1')}.png`));
  });
});

describe('the account pack', () => {
  const accountPack = (o: Partial<SyncPack> = {}) =>
    pack({
      id: ACCOUNT_PACK_ID,
      name: 'Konto-Einstellungen',
      description: 'Configs, Spieleinstellungen und Serverliste gelten für alle Profile und werden pro Microsoft-Konto gespeichert.',
      enabled: true,
      targets: [{ id: 't-config', path: 'config', kind: { type: 'dir_link' }, external_path: null }],
      ...o,
    });

  it.each([
    ['on', true, true],
    ['switched off', false, false],
  ])('reads in English and, %s, its switch shows it in effect for a profile whose own list lacks it', async (_, enabled, on) => {
    const mock = bridge([accountPack({ enabled }), pack()]);
    await openPage();
    const card = await screen.findByTestId(`sync-pack-${ACCOUNT_PACK_ID}`);
    expect(within(card).getByText('Account settings')).toBeInTheDocument();
    expect(within(card).getByText(/apply to every profile and are kept per Microsoft account/)).toBeInTheDocument();
    expect(screen.queryByText(/Konto-Einstellungen|Spieleinstellungen/)).toBeNull();
    const toggle = within(card).getByRole('switch', { name: 'Active for Beta' });
    expect(toggle).toHaveAttribute('aria-checked', String(on));
    expect(toggle).toBeDisabled();
    fireEvent.click(toggle);
    // The user's own pack beside it keeps its switch, off for this profile.
    expect(within(screen.getByTestId('sync-pack-pk1')).getByRole('switch', { name: 'Active for Beta' })).toHaveAttribute('aria-checked', 'false');
    expect(mock.callsOf('set_profile_sync_packs')).toHaveLength(0);
    expect(mock.callsOf('update_sync_pack')).toHaveLength(0);
  });

  it('offers only what its lock allows: no "Rename", "Delete" or "Remove", nor a check box on its targets; the pack beside it keeps them', async () => {
    const mock = bridge([accountPack(), pack({ targets: [saves] })]);
    await openPage();
    const menuOf = (card: HTMLElement) => {
      fireEvent.click(within(card).getByLabelText('More'));
      const items = within(card).getAllByRole('menuitem').map((m) => m.textContent);
      fireEvent.click(within(card).getByLabelText('More'));
      return items;
    };
    const account = await screen.findByTestId(`sync-pack-${ACCOUNT_PACK_ID}`);
    expect(menuOf(account)).toEqual(['Open folder']);
    expect(menuOf(screen.getByTestId('sync-pack-pk1'))).toEqual(['Rename', 'Open folder', 'Delete']);
    fireEvent.click(within(account).getByText('Account settings'));
    const config = await within(account).findByTestId('sync-target-config');
    expect(within(config).queryByRole('checkbox')).toBeNull();
    expect(within(config).queryByRole('button', { name: 'Remove' })).toBeNull();
    expect(within(config).getByRole('button', { name: 'Open folder' })).toBeInTheDocument();
    // "All" of the selection bar picks the other pack's target only, so "Remove" cannot reach the account pack's.
    fireEvent.click(within(screen.getByTestId('sync-pack-pk1')).getByText('Shared Worlds'));
    fireEvent.click(within(await screen.findByTestId('sync-target-saves')).getByRole('checkbox', { name: 'Select' }));
    const bar = await screen.findByTestId('sync-batch-bar');
    fireEvent.click(within(bar).getByRole('button', { name: 'All' }));
    expect(bar).toHaveTextContent('1 / 1');
    expect(mock.callsOf('update_sync_pack')).toHaveLength(0);
  });

  it('a name the user gave it is shown as it stands', async () => {
    bridge([accountPack({ name: 'Meine Einstellungen' })]);
    await openPage();
    expect(await screen.findByText('Meine Einstellungen')).toBeInTheDocument();
  });
});

describe('the seed dialog and a folder a pack holds', () => {
  const candidates = heldByPack.list_sync_seed_candidates as SeedCandidate[];
  const held = candidates.find((c) => c.linked_pack_id)!;
  const own = candidates.find((c) => !c.linked_pack_id)!;

  async function pickHeld(language: string) {
    await i18n.changeLanguage(language);
    const mock = bridge([pack({ name: 'Shared configs' })])
      .answer('list_sync_seed_candidates', candidates)
      .fail('add_sync_pack_target', heldByPack.add_sync_pack_target);
    await openPage({ fromProfileId: 'p1', expandPackId: 'pk1' });
    fireEvent.click(await screen.findByText('+ config'));
    const dialog = await screen.findByRole('dialog');
    const heldRow = (await within(dialog).findByText(held.profile_name)).closest('button')!;
    const ownRow = within(dialog).getByText(own.profile_name).closest('button')!;
    return { mock, dialog, heldRow, ownRow };
  }
  afterEach(async () => {
    await i18n.changeLanguage('en');
  });

  it('marks the profile\'s "config" the account pack links with that pack, and its refusal names the pack', async () => {
    const { mock, heldRow, ownRow } = await pickHeld('en');
    expect(within(heldRow).getByText('Already in Account settings')).toBeInTheDocument();
    expect(within(ownRow).queryByText(/Already in/)).toBeNull();
    fireEvent.click(heldRow);
    await waitFor(() => expect(sent(mock, 'add_sync_pack_target')).toHaveLength(1));
    expect(sent(mock, 'add_sync_pack_target')[0]).toMatchObject({ params: { pack_id: 'pk1', path: 'config', external_path: held.path, seed_from: null } });
    expect(
      await screen.findByText(`Could not add "config": ${held.path} already belongs to the sync pack "Account settings", so no other pack can share it`),
    ).toBeInTheDocument();
    expect(screen.queryByText(/Konto-Einstellungen|cannot be used as|protected folder/)).toBeNull();
    // The dialog stays open for another choice.
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('says both in the UI\'s language', async () => {
    const { heldRow } = await pickHeld('de');
    expect(within(heldRow).getByText('Bereits in Kontoeinstellungen')).toBeInTheDocument();
    fireEvent.click(heldRow);
    expect(
      await screen.findByText(`„config“ konnte nicht hinzugefügt werden: ${held.path} gehört bereits zum Sync-Pack „Kontoeinstellungen“, deshalb kann kein anderes Pack ihn teilen`),
    ).toBeInTheDocument();
  });

  it.each([
    // A pack of the player's by its own name, a quote in it; a seed and a drop are said alike.
    ["Other error: '/p/config' cannot be used as a shared folder: it belongs to the sync pack 'Ana's pack' (0b7e2c1d-1111-4222-8333-444455556666)",
      '/p/config already belongs to the sync pack "Ana\'s pack", so no other pack can share it'],
    ["Other error: '/p/config/a.json' cannot be used as the seed of a sync pack target: it belongs to the sync pack 'Konto-Einstellungen' (6c1f3e2a-7b4d-4c8e-9a51-3d2e8f0b7c11)",
      '/p/config/a.json already belongs to the sync pack "Account settings", so no other pack can share it'],
    // Any other refusal as the core says it.
    ["Other error: '/etc' cannot be used as a shared folder: it is a protected folder", "Other error: '/etc' cannot be used as a shared folder: it is a protected folder"],
  ])('%s', (message, shown) => {
    expect(addErrorText(message)).toBe(shown);
  });
});

describe('an empty sync packs page', () => {
  it('says how to start, until a pack is being created', async () => {
    bridge([]);
    await openPage();
    expect(await screen.findByText('No sync packs yet')).toBeInTheDocument();
    expect(screen.getByText(/to share worlds, settings or mods between your profiles/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Create Sync Pack' }));
    expect(screen.queryByText('No sync packs yet')).toBeNull();
  });
});
