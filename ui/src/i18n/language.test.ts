import { describe, expect, it } from 'vitest';
import { chooseLanguage, createI18n, followLanguageChanges, i18n, THEME_STORAGE_KEY } from '.';
import en from './en.json';
import pl from './locales/pl.json';

const storageWith = (value: string | null): Storage => {
  const s = new Map<string, string>();
  if (value !== null) s.set(THEME_STORAGE_KEY, value);
  return { getItem: (k: string) => s.get(k) ?? null } as Storage;
};

describe('language at start', () => {
  it.each([
    ['pt-BR', null, 'pt'],
    ['zh-CN', null, 'en'],
    ['DE', null, 'de'],
    ['fr-CA', JSON.stringify({ state: { language: 'ru' }, version: 3 }), 'ru'],
    ['fr-CA', JSON.stringify({ state: { language: 'xx' }, version: 3 }), 'fr'],
    ['it', '{broken', 'it'],
  ])('browser %s with stored %s starts in %s', (browser, stored, expected) => {
    expect(chooseLanguage(storageWith(stored), [browser])).toBe(expected);
  });

  it('a key missing in a language falls back to English, an unknown key shows itself', () => {
    // A Polish table that lacks one key, as one does until a new English text is translated.
    const instance = createI18n('pl');
    const { ['updater.found']: dropped, ...rest } = pl.table as Record<string, string>;
    instance.removeResourceBundle('pl', 'translation');
    instance.addResourceBundle('pl', 'translation', rest);
    expect(dropped).not.toBe('New version found');
    expect(instance.t('updater.found')).toBe('New version found');
    expect(instance.t('updater.checking')).toBe(rest['updater.checking']);
    expect(instance.t('no.such_key')).toBe('no.such_key');
  });
});

describe('following another window', () => {
  it('switches only the translation and never writes the preferences back', async () => {
    await i18n.changeLanguage('en');
    const stop = followLanguageChanges(window);
    const newer = JSON.stringify({ state: { language: 'de', accentColor: { value: '#00B9E8' } }, version: 3 });
    localStorage.setItem(THEME_STORAGE_KEY, newer);
    window.dispatchEvent(new StorageEvent('storage', { key: THEME_STORAGE_KEY, newValue: newer }));
    expect(i18n.language).toBe('de');
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe(newer);
    stop();
    await i18n.changeLanguage('en');
  });
});

describe('counts', () => {
  it.each([
    ['import_review.unknown_verified', {}, '1 was matched to a public release.', '2 were matched to a public release.'],
    ['import_review.unknown_unmatched', {}, 'This one was not. It could be a private build or a modified copy.', 'These were not. They could be private builds or modified copies.'],
    ['screenshots.count', {}, '1 screenshot', '2 screenshots'],
    ['screenshots.batch_delete_question', {}, 'Delete 1 selected screenshot? This cannot be undone.', 'Delete 2 selected screenshots? This cannot be undone.'],
    ['worlds.batch_deleted', {}, 'Deleted 1 world.', 'Deleted 2 worlds.'],
    ['content.deleted_count', {}, 'Successfully deleted 1 item.', 'Successfully deleted 2 items.'],
    ['content.checks_disabled_many', {}, 'Update checks disabled for 1 item.', 'Update checks disabled for 2 items.'],
    ['content.updating_all', { type: 'Mods' }, 'Updating 1 item (Mods)...', 'Updating 2 items (Mods)...'],
    ['dragdrop.worlds_imported', {}, '1 world imported successfully.', '2 worlds imported successfully.'],
    ['dragdrop.item_resourcepacks', {}, 'resource pack', 'resource packs'],
    ['logs.lines_filtered', { shown: 1 }, '1 of 1 line', '1 of 2 lines'],
    ['debug.clear_result', { mb: '3.0' }, 'Removed 1 entry, freed 3.0 MB', 'Removed 2 entries, freed 3.0 MB'],
    ['settings.backups.restore_confirm_message', { date: 'today' }, 'Restore the backup from today with 1 profile? The current profile list is replaced by it; the profile folders stay untouched.', 'Restore the backup from today with 2 profiles? The current profile list is replaced by it; the profile folders stay untouched.'],
  ])('%s reads as English for 1 and for 2', (key, values, one, two) => {
    expect(i18n.t(key, { ...values, count: 1 })).toBe(one);
    expect(i18n.t(key, { ...values, count: 2 })).toBe(two);
  });

  it('a language with more plural forms than English takes each by its own rules', async () => {
    await i18n.changeLanguage('pl');
    expect(i18n.t('screenshots.batch_deleted', { count: 1 })).toBe('Usunięto 1 zrzut ekranu.');
    expect(i18n.t('screenshots.batch_deleted', { count: 3 })).toBe('Usunięto 3 zrzuty ekranu.');
    expect(i18n.t('screenshots.batch_deleted', { count: 5 })).toBe('Usunięto 5 zrzutów ekranu.');
    expect(i18n.t('dragdrop.importing_worlds', { count: 24 })).toBe('Importowanie 24 folderów światów...');
    await i18n.changeLanguage('en');
  });

  // Texts that show a count without a singular and a plural form: each reads right for any
  // count (an abbreviation, a figure in brackets, a verb that does not change), or is only used
  // from 2 on (the single case has a text of its own: "Yesterday", "Last week", "A month ago").
  const READ_RIGHT_FOR_ANY_COUNT = [
    'content.copy_from', 'content.could_not_change', 'content.dependencies', 'content.show_more', 'content.team',
    'content.turned_off', 'content.turned_on', 'dragdrop.worlds_failed_suffix', 'logs.selected', 'worlds.selected_count',
    'content.minutes_ago', 'content.hours_ago', 'content.days_ago', 'content.weeks_ago', 'content.months_ago', 'content.years_ago',
    'profiles.minutes_ago', 'profiles.hours_ago', 'profiles.days_ago', 'profiles.weeks_ago', 'profiles.months_ago', 'profiles.years_ago',
    'profile.minutes_ago', 'profile.hours_ago', 'profile.days_ago', 'profile.weeks_ago', 'profile.months_ago', 'profile.years_ago',
    // The counted word comes in as {{itemType}}, itself a text with one and other forms.
    'dragdrop.content_initiated', 'dragdrop.importing_content',
    // "profile(s)" and a count in brackets read right for any count.
    'sync.remove_target.users', 'sync.target_removed_dropped', 'sync.target_removed_kept', 'launcher_import.import_selected',
  ];
  it('every English text with a count has a form for one and one for other, unless it reads right for any count', () => {
    const table = en as Record<string, string>;
    const bare = Object.keys(table).filter((k) => table[k].includes('{{count}}') && !/_(zero|one|two|few|many|other)$/.test(k));
    expect(bare.filter((k) => !READ_RIGHT_FOR_ANY_COUNT.includes(k))).toEqual([]);
    const plural = Object.keys(table).filter((k) => /_one$/.test(k));
    expect(plural.filter((k) => !(k.replace(/_one$/, '_other') in table))).toEqual([]);
  });
});
