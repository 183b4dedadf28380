import { describe, expect, it } from 'vitest';
import { chooseLanguage, followLanguageChanges, i18n, THEME_STORAGE_KEY } from '.';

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

  it('a missing key falls back to English, an unknown key shows itself', async () => {
    await i18n.changeLanguage('pl');
    expect(i18n.t('updater.found')).toBe('New version found');
    expect(i18n.t('no.such_key')).toBe('no.such_key');
    await i18n.changeLanguage('en');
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
