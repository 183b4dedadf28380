import type { Profile } from '../stores/types';

// Pure rules of the profiles page: tabs, filtering, sorting, sections and the row formats.

export type SortOrder = 'name' | 'last_played' | 'date_created' | 'version_newest' | 'version_oldest';
export const SORT_ORDERS: SortOrder[] = ['name', 'last_played', 'date_created', 'version_newest', 'version_oldest'];
export type LayoutMode = 'list' | 'grid' | 'compact';

const TDX_GROUPS = ['tdx', 'tandelclient', 'tandel client'];
const RESERVED = new Set(['server', 'modpacks', ...TDX_GROUPS]);

/** The first two dot-separated parts of the game version; "?" when there is none. */
export function versionPrefix(version: string | null | undefined): string {
  if (!version) return '?';
  return version.split('.').slice(0, 2).join('.');
}

/** Compares versions part by part, digits as numbers ("1.21.10" > "1.21.9"). */
export function compareVersions(a: string, b: string): number {
  return a.localeCompare(b, undefined, { numeric: true, sensitivity: 'base' });
}

export const isTdxGroup = (g: string | null | undefined) => !!g && TDX_GROUPS.includes(g.toLowerCase());

export interface GroupTab {
  id: string;
  /** Fixed tabs carry a translation key; other groups show their own name. */
  labelKey?: string;
  label?: string;
  count: number;
}

export function inGroup(p: Profile, tab: string): boolean {
  const g = typeof p.group === 'string' ? p.group : '';
  switch (tab) {
    case 'all':
      return true;
    case 'tdx':
      return isTdxGroup(g);
    case 'server':
      return g === 'SERVER';
    case 'modpacks':
      return g === 'MODPACKS';
    default:
      return g.toLowerCase() === tab;
  }
}

export function groupTabs(profiles: Profile[]): GroupTab[] {
  const count = (id: string) => profiles.filter((p) => inGroup(p, id)).length;
  const tabs: GroupTab[] = [{ id: 'all', labelKey: 'profiles.group_all', count: profiles.length }];
  const tdx = count('tdx');
  if (tdx > 0) tabs.push({ id: 'tdx', labelKey: 'profiles.group_tdx', count: tdx });
  tabs.push({ id: 'server', labelKey: 'profiles.group_server', count: count('server') });
  tabs.push({ id: 'modpacks', labelKey: 'profiles.group_modpacks', count: count('modpacks') });
  // One tab per group whatever the letter case; it reads as the first profile of the group writes
  // it, the same form the group's chip on a profile shows.
  const others = new Map<string, string>();
  for (const p of profiles) {
    const written = typeof p.group === 'string' ? p.group : '';
    const g = written.toLowerCase();
    if (g && !RESERVED.has(g) && !others.has(g)) others.set(g, written);
  }
  for (const g of [...others.keys()].sort()) tabs.push({ id: g, label: others.get(g), count: count(g) });
  return tabs;
}

/** Each version prefix of the given profiles with its count, highest first. */
export function versionCounts(profiles: Profile[]): { prefix: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const p of profiles) {
    const v = versionPrefix(p.game_version);
    counts.set(v, (counts.get(v) ?? 0) + 1);
  }
  return [...counts.entries()]
    .map(([prefix, count]) => ({ prefix, count }))
    .sort((a, b) => compareVersions(b.prefix, a.prefix));
}

export function filterProfiles(profiles: Profile[], search: string, tab: string, versions: string[]): Profile[] {
  const q = search.trim().toLowerCase();
  return profiles.filter((p) => {
    if (q) {
      const name = (p.name ?? '').toLowerCase();
      const group = typeof p.group === 'string' ? p.group.toLowerCase() : '';
      if (!name.includes(q) && !group.includes(q)) return false;
    }
    if (!inGroup(p, tab)) return false;
    return versions.length === 0 || versions.includes(versionPrefix(p.game_version));
  });
}

export function timeOf(v: unknown): number | null {
  if (typeof v === 'number' && Number.isFinite(v)) return v;
  if (typeof v === 'string' && v) {
    const t = Date.parse(v);
    return Number.isNaN(t) ? null : t;
  }
  return null;
}

const byName = (a: Profile, b: Profile) => (a.name ?? '').localeCompare(b.name ?? '');

export function sortProfiles(profiles: Profile[], order: string, pinned: string[]): Profile[] {
  const pinRank = (p: Profile) => (pinned.includes(p.id) ? 0 : 1);
  const created = (p: Profile) => timeOf(p.created) ?? 0;
  const compare: Record<SortOrder, (a: Profile, b: Profile) => number> = {
    name: byName,
    last_played: (a, b) => {
      const la = timeOf(a.last_played);
      const lb = timeOf(b.last_played);
      if (la !== lb) {
        if (la === null) return 1;
        if (lb === null) return -1;
        return lb - la;
      }
      return created(b) - created(a) || byName(a, b);
    },
    date_created: (a, b) => created(b) - created(a),
    version_newest: (a, b) => compareVersions(b.game_version ?? '', a.game_version ?? '') || byName(a, b),
    version_oldest: (a, b) => compareVersions(a.game_version ?? '', b.game_version ?? '') || byName(a, b),
  };
  const cmp = compare[order as SortOrder] ?? compare.last_played;
  return [...profiles].sort((a, b) => pinRank(a) - pinRank(b) || cmp(a, b));
}

/** With versions selected: one section per selected prefix present, highest first. */
export function versionSections(profiles: Profile[], versions: string[]): { prefix: string; profiles: Profile[] }[] {
  if (versions.length === 0) return [];
  const sorted = [...new Set(versions)].sort((a, b) => compareVersions(b, a));
  return sorted
    .map((prefix) => ({ prefix, profiles: profiles.filter((p) => versionPrefix(p.game_version) === prefix) }))
    .filter((s) => s.profiles.length > 0);
}

export type Translate = (key: string, values?: Record<string, unknown>) => string;

export function formatLastPlayed(lastPlayed: unknown, now: number, t: Translate): string {
  const at = timeOf(lastPlayed);
  if (at === null) return t('profiles.never_played');
  const minutes = Math.floor(Math.max(0, now - at) / 60000);
  if (minutes < 1) return t('profiles.just_now');
  if (minutes < 60) return t('profiles.minutes_ago', { count: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return t('profiles.hours_ago', { count: hours });
  const days = Math.floor(hours / 24);
  if (days < 7) return t('profiles.days_ago', { count: days });
  if (days < 28) return t('profiles.weeks_ago', { count: Math.floor(days / 7) });
  const months = Math.floor(days / 30);
  if (months < 12) return t('profiles.months_ago', { count: Math.max(1, months) });
  return t('profiles.years_ago', { count: Math.max(1, Math.floor(days / 365)) });
}

export const modCount = (p: Profile) => (typeof p.mod_count === 'number' ? p.mod_count : Array.isArray(p.mods) ? p.mods.length : 0);

export const hasModpackSource = (p: Profile) => !!(p.modpack_info && typeof p.modpack_info === 'object');
