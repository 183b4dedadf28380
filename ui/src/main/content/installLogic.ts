import { errorText, invoke, listen } from '../../shared/bridge';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { t } from '../../i18n';
import { useProfileStore } from '../stores/profiles';
import type { EventPayload, Profile } from '../stores/types';
import { compareVersionsDesc } from './searchLogic';
import { loaderName } from '../profiles/newProfileLogic';

// The steps behind the install, delete and enable buttons of the browser and the project page.

export interface VersionFile {
  filename: string;
  url: string;
  size: number;
  hashes: Record<string, string>;
  primary: boolean;
  fingerprint?: number | null;
}
export interface UnifiedVersion {
  id: string;
  project_id: string;
  source: 'Modrinth' | 'CurseForge';
  name: string;
  version_number: string;
  changelog?: string | null;
  dependencies?: unknown[];
  game_versions: string[];
  loaders: string[];
  files: VersionFile[];
  date_published: string;
  downloads: number;
  release_type: string;
  url?: string;
}

export interface ContentStatus {
  is_installed: boolean;
  is_included_in_tandel_pack: boolean;
  is_specific_version_in_pack?: boolean;
  is_enabled: boolean | null;
  found_item_details: { item_type: string; item_id?: string | null; file_name?: string | null } | null;
  tandel_pack_item_details: { is_enabled: boolean; tandel_mod_identifier?: unknown } | null;
}
export const EMPTY_STATUS: ContentStatus = {
  is_installed: false,
  is_included_in_tandel_pack: false,
  is_specific_version_in_pack: false,
  is_enabled: null,
  found_item_details: null,
  tandel_pack_item_details: null,
};
export const INSTALLED_STATUS: ContentStatus = { ...EMPTY_STATUS, is_installed: true, is_enabled: true };

export const newestFirst = (versions: UnifiedVersion[]) => [...versions].sort((a, b) => Date.parse(b.date_published) - Date.parse(a.date_published));

/** Newest with the game version and the loader, else newest with the game version, else newest. */
export function bestVersion(versions: UnifiedVersion[], gameVersion: string, loader: string): UnifiedVersion | undefined {
  const sorted = newestFirst(versions);
  const l = loader.toLowerCase();
  return (
    sorted.find((v) => v.game_versions.includes(gameVersion) && v.loaders.some((x) => x.toLowerCase() === l)) ??
    sorted.find((v) => v.game_versions.includes(gameVersion)) ??
    sorted[0]
  );
}

// Quilt loads the mods built for Fabric as well.
const LOADS_TOO: Record<string, string[]> = { quilt: ['fabric'] };

/**
 * Why a profile cannot load a mod, in the user's words: it has no mod loader, no version of the
 * mod is built for its loader, or none of those names its game version. Null when one fits.
 */
export function modTargetProblem(profile: Pick<Profile, 'loader' | 'game_version'>, versions: Pick<UnifiedVersion, 'game_versions' | 'loaders'>[]): string | null {
  const loader = (profile.loader ?? '').toLowerCase();
  if (!loader || loader === 'vanilla') return t('content.target_vanilla');
  const accepted = [loader, ...(LOADS_TOO[loader] ?? [])];
  const forLoader = versions.filter((v) => v.loaders.some((l) => accepted.includes(l.toLowerCase())));
  if (forLoader.length === 0) return t('content.target_no_loader', { loader: loaderName(loader) });
  if (!forLoader.some((v) => v.game_versions.includes(profile.game_version)))
    return t('content.target_no_game_version', { loader: loaderName(loader), version: profile.game_version });
  return null;
}

/**
 * The install targets a project cannot go to, by profile id, with the reason: for a mod, the
 * profiles none of its versions loads in; nothing for other types, or without versions to judge by.
 */
export function targetProblems(projectType: string, profiles: Profile[], versions: Pick<UnifiedVersion, 'game_versions' | 'loaders'>[]): Record<string, string> {
  if (projectType !== 'mod' || versions.length === 0) return {};
  const out: Record<string, string> = {};
  for (const p of profiles) {
    const problem = modTargetProblem(p, versions);
    if (problem) out[p.id] = problem;
  }
  return out;
}

/** A required dependency an install left out, as the installing commands answer it. */
export interface MissingDependency {
  project_id: string | null;
  version_id: string | null;
  reason: string;
  error: string | null;
}

/** The missing dependencies of an installing command's answer; none for any other answer. */
export function missingDependencies(answer: unknown): MissingDependency[] {
  const list = (answer as { missing_dependencies?: unknown } | null)?.missing_dependencies;
  if (!Array.isArray(list)) return [];
  return list.filter((m): m is MissingDependency => !!m && typeof m === 'object' && typeof (m as MissingDependency).reason === 'string');
}

/** "sodium (listing failed: 404 Not Found), version abc (no compatible version)" */
export function missingDependencyList(missing: MissingDependency[]): string {
  return missing
    .map((m) => {
      const what = m.project_id ?? (m.version_id ? `version ${m.version_id}` : '?');
      return `${what} (${m.reason}${m.error ? `: ${m.error}` : ''})`;
    })
    .join(', ');
}

export const primaryFile = (v: UnifiedVersion): VersionFile | undefined => v.files.find((f) => f.primary) ?? v.files[0];

const CONTENT_TYPES: Record<string, string> = { mod: 'Mod', resourcepack: 'ResourcePack', shader: 'ShaderPack', datapack: 'DataPack' };

/** The content type of a project type, or the reason it cannot be installed directly. */
export function contentTypeOf(projectType: string): { ok: true; type: string } | { ok: false; error: string } {
  if (projectType === 'modpack') return { ok: false, error: t('content.modpack_new_profile_only') };
  const type = CONTENT_TYPES[projectType];
  return type ? { ok: true, type } : { ok: false, error: t('content.cannot_install_type', { type: projectType }) };
}

export interface InstallProject {
  project_id: string;
  title: string;
  project_type: string;
  source: 'Modrinth' | 'CurseForge';
  icon_url?: string | null;
}

export function buildInstallPayload(
  profileId: string,
  project: InstallProject,
  version: UnifiedVersion,
  withFingerprint = false,
): { ok: true; payload: Record<string, unknown> } | { ok: false; error: string } {
  const file = primaryFile(version);
  if (!file) return { ok: false, error: t('content.no_primary_file', { title: project.title }) };
  const type = contentTypeOf(project.project_type);
  if (!type.ok) return type;
  const payload: Record<string, unknown> = {
    profile_id: profileId,
    project_id: project.project_id,
    version_id: version.id,
    file_name: file.filename,
    download_url: file.url,
  };
  if (file.hashes?.sha1) payload.file_hash_sha1 = file.hashes.sha1;
  if (withFingerprint && typeof file.fingerprint === 'number') payload.file_fingerprint = file.fingerprint;
  Object.assign(payload, {
    content_name: project.title,
    version_number: version.version_number,
    content_type: type.type,
    loaders: version.loaders,
    game_versions: version.game_versions,
    source: project.source,
  });
  return { ok: true, payload };
}

/** Runs `work` over all items with at most `limit` in flight; answers in the items' order. */
export async function mapLimited<T, R>(items: T[], limit: number, work: (x: T) => Promise<R>): Promise<R[]> {
  const out: R[] = new Array(items.length);
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await work(items[i]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
  return out;
}

/** Per-profile "installed" flags for the chooser, 12 queries at a time; a failure counts as not installed. */
export function installedFlags(profiles: Profile[], params: Record<string, unknown>): Promise<Record<string, boolean>> {
  return mapLimited(profiles, 12, (p) =>
    invoke<ContentStatus>('is_content_installed', { params: { profile_id: p.id, ...params } }).then(
      (s) => !!s?.is_installed,
      () => false,
    ),
  ).then((flags) => Object.fromEntries(profiles.map((p, i) => [p.id, flags[i]])));
}

/** The game version of a new profile: the highest listed one that starts with a digit. */
export function newProfileGameVersion(version: Pick<UnifiedVersion, 'game_versions' | 'version_number'>): { ok: true; value: string } | { ok: false; error: string } {
  const mc = version.game_versions.filter((v) => /^[0-9]/.test(v)).sort(compareVersionsDesc);
  return mc.length ? { ok: true, value: mc[0] } : { ok: false, error: t('content.names_no_minecraft', { version: version.version_number }) };
}

export function newProfileLoader(version: Pick<UnifiedVersion, 'loaders'>): string {
  if (version.loaders.some((l) => l.toLowerCase() === 'fabric')) return 'fabric';
  return version.loaders[0]?.toLowerCase() ?? 'vanilla';
}

export const IRIS_MODRINTH = 'YL57xq9U';
export const IRIS_CURSEFORGE = '455508';

interface ProfileMod {
  display_name?: string | null;
  id?: string | null;
  source?: { type?: string; project_id?: string | number } | null;
  [k: string]: unknown;
}

/** Whether a profile has an Iris-like shader mod. */
export function hasIris(mods: ProfileMod[]): boolean {
  return mods.some((m) => {
    if (`${m.display_name ?? ''} ${m.id ?? ''}`.toLowerCase().includes('iris')) return true;
    const src = m.source;
    const pid = String(src?.project_id ?? '');
    return (src?.type === 'modrinth' && pid === IRIS_MODRINTH) || (src?.type === 'curse_forge' && pid === IRIS_CURSEFORGE);
  });
}

/** A fresh random id for a flow's events. */
export const freshEventId = () => crypto.randomUUID();

/**
 * Installs a modpack as a new profile: newest release (else newest), a progress toast fed only
 * by this flow's own `task_progress` events, then the new profile's page.
 */
export async function installModpack(
  project: InstallProject,
  opts: { source: 'Modrinth' | 'CurseForge'; version?: UnifiedVersion; navigate: (path: string) => void; failureKey?: string },
): Promise<boolean> {
  const eventId = freshEventId();
  const toastId = `modpack-${eventId}`;
  let stop: (() => void) | null = null;
  try {
    let version = opts.version;
    if (!version) {
      toast.loading(t('content.fetching_versions', { title: project.title }), { id: toastId });
      const a = await invoke<{ versions?: UnifiedVersion[] }>('get_mod_versions_unified_command', { params: { source: opts.source, project_id: project.project_id } });
      const all = newestFirst(a?.versions ?? []);
      if (all.length === 0) throw new Error(t('content.no_modpack_versions'));
      version = all.find((v) => v.release_type === 'release') ?? all[0];
      if (version.files.length === 0) throw new Error(t('content.latest_no_files'));
    }
    const file = primaryFile(version);
    if (!file) throw new Error(t('content.no_primary_file', { title: project.title }));
    toast.loading(t('content.installing_file', { file: file.filename, percent: 0 }), { id: toastId });
    stop = await listen<EventPayload>('state_event', (e) => {
      const p = e.payload;
      if (p?.event_type !== 'task_progress' || p.event_id !== eventId) return;
      toast.loading(t('content.installing_file', { file: file.filename, percent: Math.round((p.progress ?? 0) * 100) }), { id: toastId });
    });
    const common = { fileName: file.filename, downloadUrl: file.url, iconUrl: project.icon_url ?? null, fileSize: file.size, eventId };
    let profileId: string;
    if (opts.source === 'CurseForge') {
      const pid = /^\d+$/.test(project.project_id) ? Number(project.project_id) : NaN;
      const fid = /^\d+$/.test(version.id) ? Number(version.id) : NaN;
      if (!Number.isSafeInteger(pid) || !Number.isSafeInteger(fid)) throw new Error(t('content.invalid_cf_modpack_ids'));
      profileId = await invoke<string>('download_and_install_curseforge_modpack_command', { projectId: pid, fileId: fid, ...common });
    } else {
      profileId = await invoke<string>('download_and_install_modrinth_modpack', { projectId: project.project_id, versionId: version.id, ...common });
    }
    stop?.();
    stop = null;
    toast.success(
      opts.version ? t('content.modpack_version_installed', { title: project.title, version: version.version_number }) : t('content.modpack_installed', { title: project.title }),
      { id: toastId, duration: 3000 },
    );
    try {
      await useProfileStore.getState().fetchProfiles();
      opts.navigate(`/profilesv2/${profileId}`);
    } catch {
      toast.error(t('content.installed_no_navigate'));
    }
    return true;
  } catch (e) {
    stop?.();
    const error = e instanceof Error ? e.message : errorText(e);
    log.error('Modpack install failed:', error);
    toast.error(t(opts.failureKey ?? 'content.error_installing', { title: project.title, error }), { id: toastId });
    return false;
  }
}
