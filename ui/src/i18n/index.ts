import i18next, { type i18n as I18n } from 'i18next';
import { initReactI18next } from 'react-i18next';
import en from './en.json';
import de from './locales/de.json';
import pl from './locales/pl.json';
import fr from './locales/fr.json';
import it from './locales/it.json';
import tr from './locales/tr.json';
import pt from './locales/pt.json';
import es from './locales/es.json';
import ru from './locales/ru.json';
import hi from './locales/hi.json';

export const LANGUAGES = [
  { code: 'en', label: 'English', flag: 'gb' },
  { code: 'de', label: 'Deutsch', flag: 'de' },
  { code: 'pl', label: 'Polski', flag: 'pl' },
  { code: 'fr', label: 'Français', flag: 'fr' },
  { code: 'it', label: 'Italiano', flag: 'it' },
  { code: 'tr', label: 'Türkçe', flag: 'tr' },
  { code: 'pt', label: 'Português', flag: 'pt' },
  { code: 'es', label: 'Español', flag: 'es' },
  { code: 'ru', label: 'Русский', flag: 'ru' },
  { code: 'hi', label: 'हिन्दी', flag: 'in' },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]['code'];
export const LANGUAGE_CODES: readonly string[] = LANGUAGES.map((l) => l.code);
export const isLanguageCode = (v: unknown): v is LanguageCode => typeof v === 'string' && LANGUAGE_CODES.includes(v);

export const THEME_STORAGE_KEY = 'tandel-theme-storage';

// A locale file is {table}: every English key in the language's own words, each counted text
// with the plural forms of that language's rules (locales.test.ts keeps them complete).
type LocaleFile = { table: Record<string, string> };
const tables: Record<string, Record<string, string>> = {
  en,
  de: (de as LocaleFile).table,
  pl: (pl as LocaleFile).table,
  fr: (fr as LocaleFile).table,
  it: (it as LocaleFile).table,
  tr: (tr as LocaleFile).table,
  pt: (pt as LocaleFile).table,
  es: (es as LocaleFile).table,
  ru: (ru as LocaleFile).table,
  hi: (hi as LocaleFile).table,
};

function storedLanguage(storage: Storage | undefined): string | null {
  try {
    const raw = storage?.getItem(THEME_STORAGE_KEY);
    if (!raw) return null;
    const lang = JSON.parse(raw)?.state?.language;
    return isLanguageCode(lang) ? lang : null;
  } catch {
    return null;
  }
}

/** The stored choice, else the browser language (or its part before "-"), else English. */
export function chooseLanguage(storage: Storage | undefined, browserLanguages: readonly string[]): LanguageCode {
  const stored = storedLanguage(storage);
  if (stored) return stored as LanguageCode;
  const browser = (browserLanguages[0] ?? '').toLowerCase();
  if (isLanguageCode(browser)) return browser;
  const base = browser.split('-')[0];
  if (isLanguageCode(base)) return base;
  return 'en';
}

function browserLanguages(): string[] {
  if (typeof navigator === 'undefined') return [];
  return navigator.language ? [navigator.language] : [...(navigator.languages ?? [])];
}

function safeLocalStorage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

export function createI18n(language: string): I18n {
  const instance = i18next.createInstance();
  instance.use(initReactI18next).init({
    lng: language,
    fallbackLng: 'en',
    ns: ['translation'],
    defaultNS: 'translation',
    keySeparator: false,
    nsSeparator: false,
    interpolation: { escapeValue: false },
    resources: Object.fromEntries(Object.entries(tables).map(([code, table]) => [code, { translation: table }])),
    initAsync: false,
    returnNull: false,
  });
  return instance;
}

export const i18n = createI18n(chooseLanguage(safeLocalStorage(), browserLanguages()));
export const t = (key: string, values?: Record<string, unknown>): string => i18n.t(key, values ?? {}) as string;

/**
 * Another window changed the language: follow it by switching this page's translation only.
 * The page never writes its own (possibly older) copy of the preferences back for this.
 */
export function followLanguageChanges(target: Window = window): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key !== THEME_STORAGE_KEY || !e.newValue) return;
    try {
      const lang = JSON.parse(e.newValue)?.state?.language;
      if (isLanguageCode(lang) && lang !== i18n.language) void i18n.changeLanguage(lang);
    } catch {
      /* an unreadable value changes nothing */
    }
  };
  target.addEventListener('storage', onStorage);
  return () => target.removeEventListener('storage', onStorage);
}

if (typeof document !== 'undefined') {
  document.documentElement.lang = i18n.language;
  i18n.on('languageChanged', (lng) => {
    document.documentElement.lang = lng;
  });
}
