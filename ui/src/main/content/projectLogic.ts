import { invoke } from '../../shared/bridge';
import { compareVersionsDesc } from './searchLogic';
import { newestFirst, type UnifiedVersion } from './installLogic';

// One project of either platform as the project page shows it.

export interface GalleryImage {
  url: string;
  thumbnail_url: string;
  title?: string | null;
  description?: string | null;
  featured: boolean;
  ordering: number;
}
export interface TeamMember {
  name: string;
  avatar_url?: string | null;
  role: string;
  profile_url?: string | null;
}
export interface Dependency {
  project_id: string;
  title: string;
  slug?: string;
  icon_url?: string | null;
  kind: 'required' | 'optional';
  source: 'Modrinth';
}
export interface ProjectView {
  id: string;
  source: 'Modrinth' | 'CurseForge';
  title: string;
  slug: string;
  description: string;
  body: string;
  author: string;
  author_avatar_url?: string | null;
  icon_url?: string | null;
  downloads: number;
  followers: number;
  categories: string[];
  gallery: GalleryImage[];
  links: { website?: string; source?: string; issues?: string; wiki?: string; discord?: string };
  project_type: string;
  project_url: string;
  date_created?: string;
  date_modified?: string;
  license?: { id?: string; name?: string; url?: string | null } | null;
  donation_urls: { platform: string; url: string }[];
  client_side?: string | null;
  server_side?: string | null;
  team_members: TeamMember[];
  game_versions: string[];
  loaders: string[];
  dependencies: Dependency[];
}

const CF_CLASSES: Record<number, string> = { 6: 'mod', 4471: 'modpack', 12: 'resourcepack', 6552: 'shader', 6945: 'datapack' };
const CF_LOADERS: Record<number, string> = { 1: 'Forge', 4: 'Fabric', 5: 'Quilt', 6: 'NeoForge' };
const CF_PLURAL: Record<string, string> = { mod: 'mc-mods', modpack: 'modpacks', resourcepack: 'texture-packs', shader: 'shaders', datapack: 'data-packs' };

export const cfProjectType = (classId: number | null | undefined) => CF_CLASSES[classId ?? 6] ?? 'mod';
export const cfLoaderName = (n: number) => CF_LOADERS[n];

type Json = Record<string, unknown>;
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const num = (v: unknown) => (typeof v === 'number' ? v : 0);
const arr = <T = Json>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function fromModrinth(p: Json): ProjectView {
  const license = p.license as ProjectView['license'];
  return {
    id: str(p.id),
    source: 'Modrinth',
    title: str(p.title),
    slug: str(p.slug),
    description: str(p.description),
    body: str(p.body),
    author: '',
    icon_url: (p.icon_url as string) ?? null,
    downloads: num(p.downloads),
    followers: num(p.followers),
    categories: arr<string>(p.categories),
    gallery: arr(p.gallery).map((g, i) => ({
      url: str(g.url),
      thumbnail_url: str(g.url),
      title: (g.title as string) ?? null,
      description: (g.description as string) ?? null,
      featured: g.featured === true,
      ordering: typeof g.ordering === 'number' ? g.ordering : i,
    })),
    links: {
      issues: (p.issues_url as string) || undefined,
      source: (p.source_url as string) || undefined,
      wiki: (p.wiki_url as string) || undefined,
      discord: (p.discord_url as string) || undefined,
    },
    project_type: str(p.project_type) || 'mod',
    project_url: `https://modrinth.com/${str(p.project_type) || 'mod'}/${str(p.slug)}`,
    date_created: str(p.published),
    date_modified: str(p.updated),
    license: license ?? null,
    donation_urls: arr(p.donation_urls).map((d) => ({ platform: str(d.platform), url: str(d.url) })),
    client_side: (p.client_side as string) ?? null,
    server_side: (p.server_side as string) ?? null,
    team_members: [],
    game_versions: arr<string>(p.game_versions ?? p.versions).filter((v) => typeof v === 'string'),
    loaders: arr<string>(p.loaders),
    dependencies: [],
  };
}

export function fromCurseForge(m: Json, description: string | null): ProjectView {
  const authors = arr(m.authors);
  const type = cfProjectType(m.classId as number);
  const links = (m.links ?? {}) as Json;
  const index = arr(m.latestFilesIndexes);
  const loaders = [...new Set(index.map((f) => cfLoaderName(num(f.modLoader))).filter(Boolean))];
  return {
    id: String(m.id ?? ''),
    source: 'CurseForge',
    title: str(m.name),
    slug: str(m.slug),
    description: str(m.summary),
    body: description || str(m.summary),
    author: str(authors[0]?.name) || 'Unknown',
    author_avatar_url: null,
    icon_url: ((m.logo as Json | null)?.url as string) ?? null,
    downloads: num(m.downloadCount),
    followers: num(m.thumbsUpCount),
    categories: arr(m.categories).map((c) => str(c.name)),
    gallery: arr(m.screenshots).map((s, i) => ({
      url: str(s.url),
      thumbnail_url: str(s.thumbnailUrl) || str(s.url),
      title: (s.title as string) ?? null,
      description: (s.description as string) ?? null,
      featured: i === 0,
      ordering: i,
    })),
    links: {
      issues: (links.issuesUrl as string) || undefined,
      source: (links.sourceUrl as string) || undefined,
      wiki: (links.wikiUrl as string) || undefined,
      website: (links.websiteUrl as string) || undefined,
    },
    project_type: type,
    project_url: `https://www.curseforge.com/minecraft/${CF_PLURAL[type]}/${str(m.slug)}`,
    date_created: str(m.dateCreated),
    date_modified: str(m.dateModified),
    license: null,
    donation_urls: [],
    client_side: null,
    server_side: null,
    team_members: authors.map((a) => ({ name: str(a.name), avatar_url: null, role: 'Author', profile_url: (a.url as string) ?? null })),
    game_versions: [...new Set(index.map((f) => str(f.gameVersion)).filter(Boolean))],
    loaders,
    dependencies: [],
  };
}

/** 1.20, 1.20.1, 1.20.2, 1.19.4 -> ["1.20.x", "1.19.4"]; two of a group: "newer–older". */
export function condenseVersions(versions: string[], max = 8): { groups: string[]; more: number } {
  const sorted = [...new Set(versions)].sort(compareVersionsDesc);
  const groups: string[][] = [];
  const keyOf = (v: string) => v.split('.').slice(0, 2).join('.');
  for (const v of sorted) {
    const last = groups[groups.length - 1];
    if (last && keyOf(last[0]) === keyOf(v)) last.push(v);
    else groups.push([v]);
  }
  const shown = groups.map((g) => (g.length >= 3 ? `${keyOf(g[0])}.x` : g.length === 2 ? `${g[0]}–${g[1]}` : g[0]));
  return { groups: shown.slice(0, max), more: Math.max(0, shown.length - max) };
}

interface Member {
  user?: { username?: string; avatar_url?: string | null };
  role?: string;
  ordering?: number;
}

/**
 * A Modrinth project with its author, team and dependencies. Only the project request can fail
 * the whole; the side requests leave their part empty.
 */
export async function loadModrinthProject(id: string): Promise<ProjectView> {
  const list = await invoke<Json[]>('get_modrinth_project_details', { ids: [id] });
  const raw = Array.isArray(list) ? list[0] : null;
  if (!raw) throw new Error('Project not found');
  const view = fromModrinth(raw);
  if (raw.organization) {
    try {
      const page = await invoke<{ hits?: { project_id?: string; author?: string }[] }>('search_modrinth_projects', { query: view.slug, projectType: view.project_type, limit: 1 });
      const first = page?.hits?.[0];
      if (first && first.project_id === view.id && first.author) view.author = first.author;
    } catch {
      /* the owner gives the author */
    }
  }
  const members = await invoke<Member[]>('get_modrinth_project_members', { projectIdOrSlug: id }).then(
    (list) => [...(list ?? [])].sort((a, b) => (a.ordering ?? 0) - (b.ordering ?? 0)),
    (): Member[] => [],
  );
  const owner = members.find((m) => (m.role ?? '').toLowerCase() === 'owner') ?? members[0];
  if (!view.author && owner) {
    view.author = owner.user?.username ?? '';
    view.author_avatar_url = owner.user?.avatar_url ?? null;
  } else if (owner) view.author_avatar_url = owner.user?.avatar_url ?? null;
  view.team_members = members.map((m) => ({
    name: m.user?.username ?? '',
    avatar_url: m.user?.avatar_url ?? null,
    role: m.role ?? '',
    profile_url: `https://modrinth.com/user/${encodeURIComponent(m.user?.username ?? '')}`,
  }));
  try {
    const versions = await invoke<{ dependencies?: { project_id?: string | null; dependency_type?: string }[] }[]>('get_modrinth_mod_versions', { projectIdOrSlug: id });
    const deps = (versions?.[0]?.dependencies ?? []).filter((d) => d.project_id && (d.dependency_type === 'required' || d.dependency_type === 'optional'));
    if (deps.length) {
      let details: Json[] = [];
      try {
        details = (await invoke<Json[]>('get_modrinth_project_details', { ids: deps.map((d) => d.project_id) })) ?? [];
      } catch {
        details = [];
      }
      view.dependencies = deps.map((d) => {
        const p = details.find((x) => x.id === d.project_id);
        return {
          project_id: d.project_id!,
          title: str(p?.title) || d.project_id!,
          slug: str(p?.slug),
          icon_url: (p?.icon_url as string) ?? null,
          kind: d.dependency_type as 'required' | 'optional',
          source: 'Modrinth' as const,
        };
      });
    }
  } catch {
    view.dependencies = [];
  }
  return view;
}

export async function loadCurseForgeProject(id: string): Promise<ProjectView> {
  if (!/^\d+$/.test(id)) throw new Error('Invalid CurseForge ID');
  const a = await invoke<{ data?: Json[] } | Json[]>('get_curseforge_mods_by_ids', { modIds: [Number(id)] });
  const list = Array.isArray(a) ? a : (a?.data ?? []);
  const mod = list[0];
  if (!mod) throw new Error('Mod not found');
  const description = await invoke<string | { data?: string }>('get_curseforge_mod_description_command', { modId: Number(id) }).then(
    (d) => (typeof d === 'string' ? d : (d?.data ?? null)),
    () => null,
  );
  return fromCurseForge(mod, description);
}

/** The project of a route's source word; another source fails with its name. */
export function loadProject(source: string, id: string): Promise<ProjectView> {
  const s = source.toLowerCase();
  if (s === 'modrinth') return loadModrinthProject(id);
  if (s === 'curseforge') return loadCurseForgeProject(id);
  return Promise.reject(new Error(`Unknown source: ${source}`));
}

export const sortedGallery = (g: GalleryImage[]) => [...g].sort((a, b) => Number(b.featured) - Number(a.featured) || a.ordering - b.ordering);

export { newestFirst };
export type { UnifiedVersion };
