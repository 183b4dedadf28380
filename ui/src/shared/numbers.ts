// Numbers as the interface language writes them ("2.5" in English, "2,5" in German).
import { i18n } from '../i18n';

const uiLanguage = () => i18n.language || 'en';

/** A number with exactly `digits` decimals in the interface language (or the one given). */
export function formatDecimal(n: number, digits: number, language: string = uiLanguage()): string {
  return new Intl.NumberFormat(language, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(n);
}

/** Play time's units as the translation tables hold them ("1h 5m" in English, "1 Std. 5 Min." in German). */
type PlayTimeUnit = 'minutes_short' | 'hours_short' | 'days_short';

function playTimeAmount(unit: PlayTimeUnit, n: number, language: string): string {
  return i18n.t(`playtime.${unit}`, { lng: language, value: formatDecimal(n, 0, language) });
}

/**
 * A play time, the one form every page shows it in: "< 1m", "42m", "1h 1m", "1d 1h" in English
 * (units of the language); "—" for none.
 */
export function formatPlayTime(seconds: unknown, language: string = uiLanguage()): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '—';
  const amount = (unit: PlayTimeUnit, n: number) => playTimeAmount(unit, n, language);
  if (seconds < 60) return `< ${amount('minutes_short', 1)}`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return amount('minutes_short', minutes);
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return minutes % 60 ? `${amount('hours_short', hours)} ${amount('minutes_short', minutes % 60)}` : amount('hours_short', hours);
  const days = Math.floor(hours / 24);
  return hours % 24 ? `${amount('days_short', days)} ${amount('hours_short', hours % 24)}` : amount('days_short', days);
}

/** A file size: whole bytes, else KB or MB with one decimal; `empty` for none. */
export function formatFileSize(bytes: unknown, empty = '-'): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return empty;
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1024 * 1024) return `${formatDecimal(bytes / 1024, 1)} KB`;
  return `${formatDecimal(bytes / (1024 * 1024), 1)} MB`;
}
