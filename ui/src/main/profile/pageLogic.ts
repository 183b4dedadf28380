import type { Profile } from '../stores/types';
import { timeOf, type Translate } from '../profiles/listLogic';
import type { Loader } from '../profiles/newProfileLogic';
import { formatDecimal } from '../../shared/numbers';

// Pure rules of the profile page, its settings dialog and its tabs: the formats, the
// parameters each edit sends and the filters of the lists.

/** The loaders in the order the page's pickers list them. */
export const LOADER_IDS: Loader[] = ['vanilla', 'fabric', 'forge', 'quilt', 'neoforge'];

export const loaderOf = (p: Profile): Loader => {
  const l = (p.loader ?? 'vanilla').toLowerCase();
  return (LOADER_IDS as string[]).includes(l) ? (l as Loader) : 'vanilla';
};

export const isStandard = (p: Profile) => p.is_standard_version === true;

const MINUTE = 60_000;
const DAY = 24 * 60 * MINUTE;

/** How long ago a moment was, in the page's words; "Never" for none or garbage. */
export function formatRelative(value: unknown, now: number, t: Translate): string {
  const at = timeOf(value);
  if (at === null) return t('profile.never');
  const diff = now - at;
  if (diff < MINUTE) return t('profile.just_now');
  const minutes = Math.floor(diff / MINUTE);
  if (minutes < 60) return t('profile.minutes_ago', { count: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return t('profile.hours_ago', { count: hours });
  const days = Math.floor(diff / DAY);
  if (days === 1) return t('profile.yesterday');
  if (days < 7) return t('profile.days_ago', { count: days });
  const weeks = Math.floor(days / 7);
  if (weeks === 1) return t('profile.last_week');
  if (weeks < 5) return t('profile.weeks_ago', { count: weeks });
  const months = Math.floor(days / 30);
  if (months <= 1) return t('profile.a_month_ago');
  if (months < 12) return t('profile.months_ago', { count: months });
  const years = Math.floor(days / 365);
  if (years <= 1) return t('profile.a_year_ago');
  return t('profile.years_ago', { count: years });
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** A disk size: two decimals under 10, one under 100, whole from 100 and for bytes; "—" for none. */
export function formatDiskSize(bytes: unknown): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '—';
  let v = bytes;
  let unit = 0;
  while (v >= 1024 && unit < UNITS.length - 1) {
    v /= 1024;
    unit += 1;
  }
  // Bytes are whole: "10 B", never "10.0 B".
  const digits = unit === 0 || v >= 100 ? 0 : v >= 10 ? 1 : 2;
  return `${formatDecimal(v, digits)} ${UNITS[unit]}`;
}

/** A file size of the debug lists: "-" for 0, bytes, KB or MB with one decimal. */
export { formatFileSize } from '../../shared/numbers';

export const megabytes = (bytes: number) => (Math.max(0, bytes) / (1024 * 1024)).toFixed(1);

// ---------------------------------------------------------------------------------------
// Chips and the settings dialog's save

export interface ProfileSettingsRecord {
  java_path?: string | null;
  use_custom_java_path?: boolean;
  use_overwrite_loader_version?: boolean;
  overwrite_loader_version?: string | null;
  overwrite_loader_versions?: Record<string, string>;
  memory?: { min: number; max: number };
  resolution?: { width: number; height: number } | null;
  fullscreen?: boolean;
  custom_jvm_args?: string | null;
  quick_play_path?: string | null;
  [k: string]: unknown;
}

export const settingsOf = (p: Profile): ProfileSettingsRecord => {
  const s = p.settings;
  const base: ProfileSettingsRecord = s && typeof s === 'object' ? { ...(s as ProfileSettingsRecord) } : {};
  if (!base.memory || typeof base.memory !== 'object') base.memory = { min: 1024, max: 4096 };
  return base;
};

/** The parameters of a loader switch: the single override moves into the per-loader map. */
export function loaderSwitchParams(p: Profile, next: Loader): Record<string, unknown> {
  const old = loaderOf(p);
  const s = settingsOf(p);
  const map: Record<string, string> = { ...(s.overwrite_loader_versions ?? {}) };
  if (old !== 'vanilla' && s.use_overwrite_loader_version && s.overwrite_loader_version && !(old in map)) map[old] = s.overwrite_loader_version;
  const settings: ProfileSettingsRecord = {
    ...s,
    overwrite_loader_versions: map,
    use_overwrite_loader_version: !!map[next],
    overwrite_loader_version: null,
  };
  return { loader: next, loader_version: '', settings };
}

/** The parameters of a loader version picked on the chip; null when that override is active. */
export function loaderVersionPickParams(p: Profile, version: string): Record<string, unknown> | null {
  const loader = loaderOf(p);
  const s = settingsOf(p);
  const map = { ...(s.overwrite_loader_versions ?? {}) };
  if (s.use_overwrite_loader_version && map[loader] === version) return null;
  map[loader] = version;
  return { settings: { ...s, use_overwrite_loader_version: true, overwrite_loader_version: null, overwrite_loader_versions: map } };
}

/** The group chip's parameters; null when nothing changes. */
export function groupParams(p: Profile, typed: string): Record<string, unknown> | null {
  const value = typed.trim();
  const current = typeof p.group === 'string' ? p.group : '';
  if (value === current) return null;
  return value ? { group: value } : { clear_group: true };
}

/** Version texts compared part by part as numbers, missing parts 0. */
export function versionAtLeast(version: string, minimum: string): boolean {
  const parts = (v: string) => v.split('.').map((x) => parseInt(x, 10) || 0);
  const a = parts(version);
  const b = parts(minimum);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const d = (a[i] ?? 0) - (b[i] ?? 0);
    if (d !== 0) return d > 0;
  }
  return true;
}

const LOADER_MINIMUM: Partial<Record<Loader, string>> = { fabric: '1.14', quilt: '1.14', neoforge: '1.20.1' };

export const loaderCompatible = (loader: Loader, gameVersion: string) => {
  const min = LOADER_MINIMUM[loader];
  return !min || versionAtLeast(gameVersion, min);
};

/** The edited copy of the settings dialog. */
export interface EditedProfile extends Profile {
  settings: ProfileSettingsRecord;
}

/** What "Save Changes" sends for the edited copy of a stored profile. */
export function saveParams(stored: Profile, edited: EditedProfile, memoryMax: number): Record<string, unknown> {
  const settings = { ...edited.settings };
  if (!isStandard(stored)) settings.memory = { ...(settings.memory ?? { min: 1024, max: memoryMax }), max: memoryMax };
  const params: Record<string, unknown> = {
    name: edited.name,
    game_version: edited.game_version,
    loader: edited.loader,
    settings,
  };
  const version = edited.loader_version ?? '';
  const before = stored.loader_version ?? '';
  // A version cleared by a game-version or loader change must not stay stored.
  if (version) params.loader_version = version;
  else if (before) params.loader_version = '';
  const pack = typeof edited.selected_tandel_pack_id === 'string' ? edited.selected_tandel_pack_id : '';
  if (pack) params.selected_tandel_pack_id = pack;
  params.clear_selected_tandel_pack = !pack;
  const group = typeof edited.group === 'string' ? edited.group.trim() : '';
  if (group) params.group = group;
  params.clear_group = !group;
  params.description = edited.description ?? null;
  if (edited.tandel_information !== undefined) params.tandel_information = edited.tandel_information;
  params.use_shared_minecraft_folder = edited.use_shared_minecraft_folder === true;
  const account = typeof edited.preferred_account_id === 'string' ? edited.preferred_account_id : '';
  if (account) params.preferred_account_id = account;
  params.clear_preferred_account = !account;
  return params;
}

/** A width or height field: an unreadable entry counts as the default. */
export function dimension(text: unknown, fallback: number): number {
  const n = typeof text === 'number' ? text : parseInt(String(text ?? ''), 10);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : fallback;
}

export const RESOLUTION_PRESETS = [
  { label: 'Default', width: 854, height: 480 },
  { label: '720p', width: 1280, height: 720 },
  { label: '1080p', width: 1920, height: 1080 },
  { label: '1440p', width: 2560, height: 1440 },
  { label: '4k', width: 3840, height: 2160 },
];

export const DEFAULT_JVM_ARGS = '-XX:+UseG1GC -XX:+ParallelRefProcEnabled -XX:MaxGCPauseMillis=200';

const trimSlashes = (s: string) => s.replace(/^[\\/]+|[\\/]+$/g, '');
export const lastPathSegment = (p: string) => p.split(/[\\/]/).filter(Boolean).pop() ?? '';

/**
 * Where a link is made inside the instance: the chosen folder relative to the instance folder,
 * a slash and the external path's name. A folder outside the instance folder gives null.
 */
export function symlinkRelativePath(instance: string, chosenFolder: string | null, external: string): string | null {
  const name = lastPathSegment(external) || 'folder';
  if (!chosenFolder) return name;
  const root = instance.replace(/[\\/]+$/, '');
  const folder = chosenFolder.replace(/[\\/]+$/, '');
  if (folder !== root && !folder.startsWith(`${root}/`) && !folder.startsWith(`${root}\\`)) return null;
  const sub = trimSlashes(folder.slice(root.length));
  return sub ? `${sub}/${name}` : name;
}

/** The leaves of a folder tree (entries that are not folders), by path. */
export function treeLeaves(node: unknown): string[] {
  if (Array.isArray(node)) return node.flatMap(treeLeaves);
  if (!node || typeof node !== 'object') return [];
  const n = node as { path?: unknown; is_dir?: unknown; is_directory?: unknown; children?: unknown };
  const isDir = n.is_dir === true || n.is_directory === true;
  if (!isDir) return typeof n.path === 'string' && n.path ? [n.path] : [];
  return treeLeaves(n.children ?? []);
}

// ---------------------------------------------------------------------------------------
// Worlds

export interface World {
  folder_name: string;
  display_name?: string | null;
  last_played?: number | null;
  game_mode?: number | null;
  difficulty?: number | null;
  is_hardcore?: boolean;
  difficulty_locked?: boolean;
  version_name?: string | null;
  icon_path?: string | null;
}

export interface Server {
  name?: string | null;
  address?: string | null;
  icon_base64?: string | null;
}

// A world's game mode and difficulty by the numbers the game stores, each named in the page's
// language as the game names it there.
const GAME_MODES = ['survival', 'creative', 'adventure', 'spectator'];
const DIFFICULTIES = ['peaceful', 'easy', 'normal', 'hard'];

/** The word for a world's number; a number the game does not define is shown with it, none as unknown. */
function word(what: 'mode' | 'difficulty', list: string[], n: unknown, t: Translate): string {
  if (typeof n !== 'number') return t(`worlds.${what}_unknown`);
  const known = list[n];
  return known ? t(`worlds.${what}_${known}`) : t(`worlds.${what}_unknown_value`, { value: n });
}
export const gameModeText = (n: unknown, t: Translate) => word('mode', GAME_MODES, n, t);
export const difficultyText = (n: unknown, t: Translate) => word('difficulty', DIFFICULTIES, n, t);

export const worldName = (w: World) => w.display_name || w.folder_name;

export function shownWorlds(worlds: World[], search: string, sort: 'lastPlayed' | 'name'): World[] {
  const q = search.trim().toLowerCase();
  const list = q ? worlds.filter((w) => worldName(w).toLowerCase().includes(q)) : [...worlds];
  if (sort === 'name') return list.sort((a, b) => worldName(a).localeCompare(worldName(b)));
  return list.sort((a, b) => {
    const la = typeof a.last_played === 'number' ? a.last_played : null;
    const lb = typeof b.last_played === 'number' ? b.last_played : null;
    if (la === lb) return 0;
    if (la === null) return 1;
    if (lb === null) return -1;
    return lb - la;
  });
}

export function shownServers(servers: Server[], search: string): Server[] {
  const q = search.trim().toLowerCase();
  if (!q) return servers;
  return servers.filter((s) => (s.name ?? '').toLowerCase().includes(q) || (s.address ?? '').toLowerCase().includes(q));
}

export const latencyClass = (ms: number) => (ms < 80 ? 'good' : ms < 150 ? 'neutral' : ms < 250 ? 'warning' : 'bad');

// ---------------------------------------------------------------------------------------
// Logs tab

/** "latest.log" first, then the rest by file name descending. */
export function sortLogFiles(paths: string[]): string[] {
  const name = (p: string) => lastPathSegment(p);
  return [...paths].sort((a, b) => {
    const la = name(a) === 'latest.log';
    const lb = name(b) === 'latest.log';
    if (la !== lb) return la ? -1 : 1;
    return name(b).localeCompare(name(a));
  });
}
