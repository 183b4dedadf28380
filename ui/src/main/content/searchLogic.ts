import { i18n } from '../../i18n';
import { invoke } from '../../shared/bridge';
import type { PerType, ProjectType, SearchFields, SearchHit } from '../stores/contentSearch';
import type { Profile } from '../stores/types';

// What the content browser computes without showing anything: the search request, the filter
// coupling, the effect of a target profile, the shown categories and loaders of a hit and the
// short number form.

export interface TagCategory {
  name: string;
  project_type: string;
  header: string;
}
export interface TagLoader {
  name: string;
  supported_project_types: string[];
}
export interface TagGameVersion {
  version: string;
  version_type: string;
  date?: string;
  major?: boolean;
}
export interface Tags {
  categories: TagCategory[];
  loaders: TagLoader[];
  game_versions: TagGameVersion[];
}

const LOADER_LIKE = new Set([
  'fabric', 'forge', 'neoforge', 'quilt', 'babric', 'bta-babric', 'legacy-fabric', 'liteloader', 'modloader', 'nilloader',
  'ornithe', 'rift', 'java-agent', 'bukkit', 'bungeecord', 'folia', 'paper', 'purpur', 'spigot', 'sponge', 'velocity',
  'waterfall', 'geyser', 'datapack', 'minecraft', 'iris', 'optifine', 'canvas', 'vanilla',
]);
export const isLoaderLike = (name: string) => LOADER_LIKE.has(name.toLowerCase());

export function shownCategories(hit: Pick<SearchHit, 'categories' | 'display_categories'>): string[] {
  const base = hit.display_categories?.length ? hit.display_categories : (hit.categories ?? []);
  return base.filter((c) => !isLoaderLike(c));
}

export function shownLoaders(hit: Pick<SearchHit, 'categories'>): string[] {
  return (hit.categories ?? []).filter((c) => isLoaderLike(c) && !['minecraft', 'datapack'].includes(c.toLowerCase()));
}

const WIRE_TYPE: Record<ProjectType, string> = { mod: 'Mod', modpack: 'Modpack', resourcepack: 'ResourcePack', shader: 'Shader', datapack: 'Datapack' };

/** The newest release among the tag versions (the tag list is newest first, but dates decide when given). */
export function newestRelease(versions: TagGameVersion[]): string | undefined {
  const releases = versions.filter((v) => v.version_type === 'release');
  if (releases.length === 0) return undefined;
  const dated = releases.every((v) => v.date);
  return dated ? [...releases].sort((a, b) => (b.date! < a.date! ? -1 : b.date! > a.date! ? 1 : 0))[0].version : releases[0].version;
}

/** The `params` of `search_mods_unified_command`; absent filters are left out. */
export function buildSearchParams(
  s: Pick<SearchFields, 'searchTerm' | 'projectType' | 'sortOrder' | 'selectedCategoriesByProjectType' | 'selectedLoadersByProjectType' | 'selectedGameVersions' | 'filterClientRequired' | 'filterServerRequired'>,
  source: 'Modrinth' | 'CurseForge',
  offset: number,
  tagVersions: TagGameVersion[],
): Record<string, unknown> {
  const loaders = s.selectedLoadersByProjectType[s.projectType] ?? [];
  const categories = s.selectedCategoriesByProjectType[s.projectType] ?? [];
  let gameVersion: string | undefined = s.selectedGameVersions[0];
  if (source === 'CurseForge' && loaders.length > 0 && !gameVersion) gameVersion = newestRelease(tagVersions);
  const p: Record<string, unknown> = { query: s.searchTerm, source, project_type: WIRE_TYPE[s.projectType] };
  if (gameVersion) p.game_version = gameVersion;
  if (loaders.length) p.mod_loaders = loaders;
  p.limit = 20;
  p.offset = offset;
  p.sort = s.sortOrder;
  if (categories.length) p.categories = categories;
  if (s.filterClientRequired) p.client_side_filter = 'required';
  if (s.filterServerRequired) p.server_side_filter = 'required';
  return p;
}

/** Ticking couples across every allowed type that has the name; unticking removes it everywhere. */
export function toggleCoupled(current: PerType, name: string, type: ProjectType, allowed: ProjectType[], has: (t: ProjectType, name: string) => boolean): PerType {
  const next = { ...current };
  const on = !(current[type] ?? []).includes(name);
  for (const t of allowed) {
    const list = next[t] ?? [];
    if (on) {
      if ((t === type || has(t, name)) && !list.includes(name)) next[t] = [...list, name];
    } else if (list.includes(name)) next[t] = list.filter((x) => x !== name);
  }
  if (!on && (next[type] ?? []).includes(name)) next[type] = next[type].filter((x) => x !== name);
  return next;
}

export const categoryExists = (tags: Tags) => (t: ProjectType, name: string) => tags.categories.some((c) => c.project_type === t && c.name === name);
export const loaderSupports = (tags: Tags) => (t: ProjectType, name: string) =>
  tags.loaders.some((l) => l.name === name && l.supported_project_types.includes(t));

/** What choosing a target profile (or none) does to the filters. */
export function targetEffect(s: Pick<SearchFields, 'projectType' | 'selectedLoadersByProjectType'>, profile: Profile | null): Partial<SearchFields> {
  if (!profile) return { selectedGameVersions: [], selectedLoadersByProjectType: { ...s.selectedLoadersByProjectType, [s.projectType]: [] } };
  const p: Partial<SearchFields> = { selectedGameVersions: [profile.game_version] };
  if ((s.projectType === 'mod' || s.projectType === 'modpack') && profile.loader && profile.loader !== 'vanilla')
    p.selectedLoadersByProjectType = { ...s.selectedLoadersByProjectType, [s.projectType]: [profile.loader] };
  return p;
}

/** The locale of the short number forms: German's where the interface language is German, else English's. */
const countLocale = (language: string) => (language.toLowerCase().startsWith('de') ? 'de-DE' : 'en-US');

/** 1,500 -> "1.5k" (German "1,5k"): one decimal below 10, none from 10 up. */
export function formatCount(n: number, language: string): string {
  const locale = countLocale(language);
  const steps: [number, string][] = [
    [1e9, 'B'],
    [1e6, 'M'],
    [1e3, 'k'],
  ];
  for (const [size, suffix] of steps) {
    if (n >= size) {
      const v = n / size;
      const digits = v < 10 ? 1 : 0;
      const shown = Math.floor(v * 10 ** digits) / 10 ** digits;
      return `${shown.toLocaleString(locale, { maximumFractionDigits: digits })}${suffix}`;
    }
  }
  return n.toLocaleString(locale);
}

/** "2024-01-05" from an instant; "–" for none or nonsense. */
export function formatDate(iso: string | null | undefined): string {
  const d = iso ? new Date(iso) : null;
  if (!d || Number.isNaN(d.getTime())) return '–';
  const pad = (x: number) => String(x).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/**
 * A short relative time in the interface language ("5m", "3d", "2y"; German "3 Tg."): seconds under
 * a minute, minutes under an hour, hours under a day, days under 30 days, months under 365 days,
 * else years; the number as the counts write it. "–" for none or nonsense.
 */
export function formatSince(iso: string | null | undefined, now: number, language: string): string {
  const d = iso ? Date.parse(iso) : NaN;
  if (Number.isNaN(d)) return '–';
  const s = Math.max(0, Math.floor((now - d) / 1000));
  const days = Math.floor(s / 86400);
  const [unit, count]: [string, number] =
    s < 60 ? ['seconds', s]
    : s < 3600 ? ['minutes', Math.floor(s / 60)]
    : s < 86400 ? ['hours', Math.floor(s / 3600)]
    : days < 30 ? ['days', days]
    : days < 365 ? ['months', Math.floor(days / 30)]
    : ['years', Math.floor(days / 365)];
  return i18n.t(`content.age_${unit}`, { lng: language, count, value: count.toLocaleString(countLocale(language)) });
}

/** Numeric order of version-like texts, newest first ("1.20.10" above "1.20.4"). */
export function compareVersionsDesc(a: string, b: string): number {
  const pa = a.split(/[^0-9]+/).filter(Boolean).map(Number);
  const pb = b.split(/[^0-9]+/).filter(Boolean).map(Number);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pb[i] ?? -1) - (pa[i] ?? -1);
    if (d) return d;
  }
  return b.localeCompare(a);
}

let tagsOnce: Promise<Tags> | null = null;
/** The tag lists, fetched once for the window; callers during a fetch share its answer. */
export function fetchTags(): Promise<Tags> {
  tagsOnce ??= invoke<Tags>('get_modrinth_tags_command', {}).then(
    (t) => ({ categories: t?.categories ?? [], loaders: t?.loaders ?? [], game_versions: t?.game_versions ?? [] }),
    (e) => {
      tagsOnce = null;
      throw e;
    },
  );
  return tagsOnce;
}
export function resetTagsForTests() {
  tagsOnce = null;
}
