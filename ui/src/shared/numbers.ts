// Numbers as the interface language writes them ("2.5" in English, "2,5" in German).
import { i18n } from '../i18n';

const uiLanguage = () => i18n.language || 'en';

/** A number with exactly `digits` decimals in the interface language (or the one given). */
export function formatDecimal(n: number, digits: number, language: string = uiLanguage()): string {
  return new Intl.NumberFormat(language, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(n);
}

/** A file size: whole bytes, else KB or MB with one decimal; `empty` for none. */
export function formatFileSize(bytes: unknown, empty = '-'): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return empty;
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1024 * 1024) return `${formatDecimal(bytes / 1024, 1)} KB`;
  return `${formatDecimal(bytes / (1024 * 1024), 1)} MB`;
}
