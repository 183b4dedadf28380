import { t } from '../../i18n';
import { newestFirst, primaryFile, type UnifiedVersion } from '../content/installLogic';
import type { Profile } from '../stores/types';

/** The answer of `get_modpack_versions_unified_command`. */
export interface ModpackVersions {
  all_versions: UnifiedVersion[];
  installed_version?: UnifiedVersion | null;
  updates_available?: boolean;
}

export type ModpackSource = { source: 'modrinth'; project_id: string; version_id: string } | { source: 'curse_forge'; project_id: number; file_id: number };

/** The modpack origin a profile records, or null. */
export function modpackSourceOf(p: Profile | null | undefined): ModpackSource | null {
  const info = p?.modpack_info as { source?: unknown } | null | undefined;
  const src = info && typeof info === 'object' ? info.source : null;
  return src && typeof src === 'object' ? (src as ModpackSource) : null;
}

/** The page cache's key of a modpack source. */
export const sourceKey = (source: unknown) => JSON.stringify(source ?? null);

/** A tolerant read of a versions answer. */
export function readVersions(v: unknown): ModpackVersions | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Partial<ModpackVersions>;
  return {
    all_versions: Array.isArray(o.all_versions) ? o.all_versions : [],
    installed_version: o.installed_version ?? null,
    updates_available: o.updates_available === true,
  };
}

/** Downloads: from 1,000 as thousands with one decimal and "K", from a million with "M". */
export function shortDownloads(n: number): string {
  if (!Number.isFinite(n)) return '0';
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}K`;
  return String(n);
}

/** "MC " with the first two game versions and " +N" for the rest. */
export function gameVersionsText(versions: string[]): string {
  if (versions.length === 0) return '';
  const more = versions.length > 2 ? ` +${versions.length - 2}` : '';
  return `MC ${versions.slice(0, 2).join(', ')}${more}`;
}

/** A version's name, with its number when the name does not hold it. */
export function versionLabel(v: UnifiedVersion): string {
  if (!v.name) return v.version_number;
  return v.name.includes(v.version_number) ? v.name : `${v.name} (${v.version_number})`;
}

export const sortedVersions = (versions: UnifiedVersion[]) => newestFirst(versions);

/**
 * The switch request for a version: its primary file's address and its source. A CurseForge
 * file is named by the version's own id (the file id), never by a file's fingerprint.
 */
export function switchRequest(profileId: string, v: UnifiedVersion): { ok: true; request: Record<string, unknown> } | { ok: false; error: string } {
  const file = primaryFile(v);
  if (!file) return { ok: false, error: t('modpack_versions.no_files') };
  let modpack_source: ModpackSource;
  if (v.source === 'Modrinth') modpack_source = { source: 'modrinth', project_id: v.project_id, version_id: v.id };
  else if (v.source === 'CurseForge') {
    const pid = /^\d+$/.test(String(v.project_id)) ? Number(v.project_id) : NaN;
    const fid = /^\d+$/.test(String(v.id)) ? Number(v.id) : NaN;
    if (!Number.isSafeInteger(pid) || !Number.isSafeInteger(fid)) return { ok: false, error: t('content.invalid_cf_modpack_ids') };
    modpack_source = { source: 'curse_forge', project_id: pid, file_id: fid };
  } else return { ok: false, error: t('modpack_versions.unsupported_source', { source: String(v.source) }) };
  return { ok: true, request: { download_url: file.url, modpack_source, profile_id: profileId } };
}

/** Files named in a switch's outcome; the rest are counted as " +N". */
const NAMED_FILES = 5;
const fileList = (files: string[]) => files.slice(0, NAMED_FILES).join(', ') + (files.length > NAMED_FILES ? ` +${files.length - NAMED_FILES}` : '');
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

/**
 * What a switch answer says of the player's files the new version replaced: their previous
 * copies in the trash, or kept where the trash refused them; null when it replaced none.
 */
export function replacedFilesText(answer: unknown): string | null {
  const o = answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
  const trashed = texts(o.replaced_files);
  const kept = texts(o.replaced_files_kept);
  const parts: string[] = [];
  if (trashed.length) parts.push(t('modpack_versions.replaced_files', { files: fileList(trashed) }));
  if (kept.length) parts.push(t('modpack_versions.replaced_files_kept', { files: fileList(kept) }));
  return parts.length ? parts.join(' ') : null;
}
