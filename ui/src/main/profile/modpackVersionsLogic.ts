import { t } from '../../i18n';
import { errorText } from '../../shared/bridge';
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
 * What a switch answer says of the player's files: those the new version replaced (their
 * previous copies in the trash, or kept where the trash refused them), those it left alone
 * because they lie behind links the player made, and, when what the installed version shipped
 * could not be had, that the launcher could not tell which files were the player's (the
 * replaced files are then named without calling them the player's); null when there is nothing
 * to say.
 */
export function replacedFilesText(answer: unknown): string | null {
  const o = answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
  const trashed = texts(o.replaced_files);
  const kept = texts(o.replaced_files_kept);
  const notReplaced = texts(o.not_replaced_files);
  const unsure = o.installed_files_unknown === true && (trashed.length > 0 || kept.length > 0);
  const parts: string[] = [];
  if (unsure) parts.push(t('modpack_versions.installed_unknown'));
  if (trashed.length) parts.push(t(unsure ? 'modpack_versions.replaced_files_unsure' : 'modpack_versions.replaced_files', { files: fileList(trashed) }));
  if (kept.length) parts.push(t(unsure ? 'modpack_versions.replaced_files_kept_unsure' : 'modpack_versions.replaced_files_kept', { files: fileList(kept) }));
  if (notReplaced.length) parts.push(t('modpack_versions.not_replaced_files', { files: fileList(notReplaced) }));
  return parts.length ? parts.join(' ') : null;
}

/**
 * The version as the switch's toasts name it after the pack's name: without that name where the
 * version's own text starts with it, as a CurseForge file's display name does ("Cliff Pack 2.0"
 * of the pack "Cliff Pack" is "2.0"), so that the pack is named once.
 */
export function versionAfterName(profileName: string, version: string): string {
  const name = profileName.trim();
  if (!name || version.slice(0, name.length).toLowerCase() !== name.toLowerCase()) return version;
  const rest = version.slice(name.length);
  // The name ends where the version's text goes on with a separator (not "Cliff Packs 2").
  if (rest && !/^[\s\-_:–—|(]/.test(rest)) return version;
  const number = rest.replace(/^[\s\-_:–—|]+/, '').trim();
  return number || version;
}

/** The core's refusal of a switch while the profile's game runs or launches. */
const GAME_RUNS = /Cannot switch the modpack of profile '[\s\S]*' while its game is running/;
/** Its refusal while the game of another profile that reads the settings the switch writes runs. */
const SHARED_RUNS = /Cannot switch the modpack of profile '[\s\S]*' while the game of profile '([\s\S]*)' is running: /;
/** Texts of the platforms' API failures: the version's record or its mods could not be had. */
const PLATFORM = /\b(Modrinth|CurseForge) (?:API|file details|version details|files)\b/;
const NO_SPACE = /No space left on device|os error 28\b/;
const ARCHIVE = /^(?:Mrpack error|Zip error|Archive read error): |modrinth\.index\.json not found|manifest\.json/;

/**
 * What keeps a switch of the profile out now, as `get_modpack_switch_blockers_command` answers
 * it: the profile's own game launching or running, and the names of the profiles whose games
 * launch or run and read the settings the switch writes (another profile of the same account).
 */
export interface SwitchBlockers {
  game_runs: boolean;
  shared_with: string[];
}
export const NO_BLOCKERS: SwitchBlockers = { game_runs: false, shared_with: [] };

/** A tolerant read of the blockers answer. */
export function readBlockers(v: unknown): SwitchBlockers {
  const o = v && typeof v === 'object' ? (v as Record<string, unknown>) : {};
  return { game_runs: o.game_runs === true, shared_with: texts(o.shared_with) };
}

/**
 * A failed switch said in the player's language, by what the core's error says (its kind and
 * text): the game running (the profile's own, or that of a profile sharing its settings), a platform that did not answer, the download, the disk's space, the
 * pack's archive, a profile gone, a sync holding the folders. Anything else is said as a switch
 * that did not complete, with the core's text as the detail.
 */
export function switchErrorText(e: unknown): { text: string; detail?: string } {
  const message = errorText(e);
  // The kind is the core's variant as it renders it: its name, then what it carries.
  const rendered = e && typeof e === 'object' ? (e as { kind?: unknown }).kind : undefined;
  const kind = typeof rendered === 'string' ? (/^[A-Za-z]+/.exec(rendered)?.[0] ?? '') : '';
  if (GAME_RUNS.test(message)) return { text: t('modpack_versions.stop_first') };
  const shared = SHARED_RUNS.exec(message);
  if (shared) return { text: t('modpack_versions.shared_runs', { names: shared[1] }) };
  if (/is busy: a sync of its files is running/.test(message)) return { text: t('modpack_versions.error_busy') };
  if (kind === 'InsufficientDiskSpace' || NO_SPACE.test(message)) return { text: t('modpack_versions.error_space') };
  if (kind === 'ProfileNotFound') return { text: t('modpack_versions.error_profile_missing') };
  const platform = PLATFORM.exec(message);
  if (platform) return { text: t('modpack_versions.error_platform', { platform: platform[1] }) };
  if (kind === 'Download' || message.startsWith('Download error: ')) return { text: t('modpack_versions.error_download') };
  if (ARCHIVE.test(message)) return { text: t('modpack_versions.error_archive') };
  return { text: t('modpack_versions.error_other'), detail: message };
}
