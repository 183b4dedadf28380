// Numbers as the interface language writes them ("2.5" in English, "2,5" in German).
import { i18n } from '../i18n';

const uiLanguage = () => i18n.language || 'en';

/** A number with exactly `digits` decimals in the interface language (or the one given). */
export function formatDecimal(n: number, digits: number, language: string = uiLanguage()): string {
  return new Intl.NumberFormat(language, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(n);
}

/** Play time's units as the translation tables hold them: spaced, and short for the compact form ("1h 5m"). */
export type PlayTimeUnit = 'minutes' | 'hours' | 'minutes_short' | 'hours_short' | 'days_short';

/** An amount of play time (a number already written in the language) in one unit: "42 min", "2,5 Std.", "3d". */
export function playTimeAmount(unit: PlayTimeUnit, amount: string, language: string = uiLanguage()): string {
  return i18n.t(`playtime.${unit}`, { lng: language, value: amount });
}

/** A file size: whole bytes, else KB or MB with one decimal; `empty` for none. */
export function formatFileSize(bytes: unknown, empty = '-'): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return empty;
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1024 * 1024) return `${formatDecimal(bytes / 1024, 1)} KB`;
  return `${formatDecimal(bytes / (1024 * 1024), 1)} MB`;
}
