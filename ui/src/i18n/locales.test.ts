import { describe, expect, it } from 'vitest';
import { createI18n, LANGUAGES } from '.';
import en from './en.json';

const english = en as Record<string, string>;
const files = import.meta.glob<{ default: unknown }>('./locales/*.json', { eager: true });
const fileOf = (code: string): unknown => files[`./locales/${code}.json`]?.default;
const tableOf = (code: string): Record<string, string> => (fileOf(code) as { table: Record<string, string> }).table;
const TRANSLATED = LANGUAGES.map((l) => l.code).filter((c) => c !== 'en');

const PLURAL = /^(.*)_(zero|one|two|few|many|other)$/;
const pluralBases = new Set(Object.keys(english).flatMap((k) => (k.endsWith('_one') && `${k.slice(0, -4)}_other` in english ? [k.slice(0, -4)] : [])));
const placeholders = (text: string) => [...new Set(text.match(/\{\{[^}]*\}\}/g) ?? [])].sort();

/** Every key a language's table must hold, with the English text whose placeholders it keeps. */
function expectedKeys(code: string): Map<string, string> {
  const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
  const keys = new Map<string, string>();
  for (const [key, text] of Object.entries(english)) {
    const m = PLURAL.exec(key);
    if (!m || !pluralBases.has(m[1])) keys.set(key, text);
    else if (m[2] === 'other') for (const c of categories) keys.set(`${m[1]}_${c}`, text);
  }
  return keys;
}

/** What is wrong with a language's file, one line per fault. */
function faults(code: string, file: unknown): string[] {
  if (!file || typeof file !== 'object') return [`${code}: no locale file`];
  const out: string[] = [];
  const extraFields = Object.keys(file).filter((f) => f !== 'table');
  if (extraFields.length) out.push(`${code}: file holds ${extraFields.join(', ')} beside its table`);
  const table = (file as { table?: Record<string, unknown> }).table ?? {};
  const expected = expectedKeys(code);
  for (const [key, reference] of expected) {
    const text = table[key];
    if (text === undefined) out.push(`${code}: ${key} missing`);
    else if (typeof text !== 'string' || text.trim() === '') out.push(`${code}: empty ${key}`);
    else if (placeholders(text).join() !== placeholders(reference).join())
      out.push(`${code}: ${key} has ${placeholders(text).join(' ') || 'no placeholder'}, English has ${placeholders(reference).join(' ') || 'none'}`);
  }
  for (const key of Object.keys(table)) if (!expected.has(key)) out.push(`${code}: extra key ${key}`);
  return out;
}

describe('translation tables', () => {
  it('every language the settings offer has a table, and no table is left over', () => {
    expect(Object.keys(files).sort()).toEqual(TRANSLATED.map((c) => `./locales/${c}.json`).sort());
  });

  it.each(TRANSLATED)('%s holds every English key with its placeholders and its own plural forms', (code) => {
    expect(faults(code, fileOf(code))).toEqual([]);
  });

  // Names (Modrinth, Java, Discord, the launcher's own) and words a language borrows stay as
  // they are; a table that is mostly English copies is not translated.
  it.each(TRANSLATED)('%s is in its own words: at most a tenth of its texts equal the English', (code) => {
    const table = tableOf(code) ?? {};
    const same = Object.keys(english).filter((k) => table[k] === english[k]);
    const allowed = Math.floor(Object.keys(english).length / 10);
    expect(same.length <= allowed ? [] : same, `${same.length} of ${Object.keys(english).length} texts equal the English`).toEqual([]);
  });

  it('the table check finds a missing plural form, a lost placeholder, an extra key and a leftover flag', () => {
    const table: Record<string, string> = { ...tableOf('pl'), 'worlds.deleted': 'Usunięto świat.', 'worlds.deleted_few': 'Usunięto {{name}}.' };
    delete table['worlds.batch_deleted_few'];
    expect(faults('pl', { needsTranslation: true, table })).toEqual([
      'pl: file holds needsTranslation beside its table',
      'pl: worlds.batch_deleted_few missing',
      'pl: worlds.deleted has no placeholder, English has {{name}}',
      'pl: extra key worlds.deleted_few',
    ]);
  });
});

describe('counted texts in each language', () => {
  it.each([
    ['de', 0, '0 Welten gelöscht.'],
    ['de', 1, '1 Welt gelöscht.'],
    ['de', 2, '2 Welten gelöscht.'],
    ['pl', 1, 'Usunięto 1 świat.'],
    ['pl', 2, 'Usunięto 2 światy.'],
    ['pl', 5, 'Usunięto 5 światów.'],
    ['pl', 12, 'Usunięto 12 światów.'],
    ['pl', 22, 'Usunięto 22 światy.'],
    ['fr', 0, '0 monde supprimé.'],
    ['fr', 1, '1 monde supprimé.'],
    ['fr', 2, '2 mondes supprimés.'],
    ['fr', 1000000, '1000000 de mondes supprimés.'],
    ['it', 1, '1 mondo eliminato.'],
    ['it', 2, '2 mondi eliminati.'],
    ['tr', 2, '2 dünya silindi.'],
    ['pt', 1, '1 mundo excluído.'],
    ['pt', 2, '2 mundos excluídos.'],
    ['es', 1, 'Se eliminó 1 mundo.'],
    ['es', 1000000, 'Se eliminaron 1000000 mundos.'],
    ['ru', 1, 'Удалён 1 мир.'],
    ['ru', 2, 'Удалено 2 мира.'],
    ['ru', 5, 'Удалено 5 миров.'],
    ['ru', 21, 'Удалён 21 мир.'],
    ['hi', 1, '1 वर्ल्ड डिलीट हुआ।'],
    ['hi', 2, '2 वर्ल्ड डिलीट हुए।'],
  ])('%s with %d reads %s', (code, count, text) => {
    expect(createI18n(code).t('worlds.batch_deleted', { count })).toBe(text);
  });
});
