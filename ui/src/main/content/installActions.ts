import { errorText, invoke } from '../../shared/bridge';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { t } from '../../i18n';
import { useProfileStore } from '../stores/profiles';
import type { Profile } from '../stores/types';
import { isStandard } from '../profile/pageLogic';
import {
  bestVersion,
  buildInstallPayload,
  hasIris,
  missingDependencies,
  missingDependencyList,
  IRIS_CURSEFORGE,
  IRIS_MODRINTH,
  newProfileGameVersion,
  newProfileLoader,
  newestFirst,
  primaryFile,
  targetProblems,
  type ContentStatus,
  type InstallProject,
  type UnifiedVersion,
} from './installLogic';

// The install, delete and enable steps of one project or version for one target.

// A sync pack is reached through the drawer of one profile: the core reads that profile's id from
// every payload, whichever the target.
export type InstallTarget = { type: 'profile'; profile: Profile } | { type: 'syncPack'; packId: string; packName: string; profileId: string };
export const targetName = (target: InstallTarget) => (target.type === 'profile' ? target.profile.name : target.packName);

export async function fetchVersions(source: string, projectId: string, extra: Record<string, unknown> = {}): Promise<UnifiedVersion[]> {
  const a = await invoke<{ versions?: UnifiedVersion[] }>('get_mod_versions_unified_command', { params: { source, project_id: projectId, ...extra } });
  return newestFirst(a?.versions ?? []);
}

/**
 * The chooser's targets a project cannot go to (see `targetProblems`): the versions given, else
 * the project's own, fetched for a mod. A failed fetch judges no profile: the install says why.
 */
export async function chooserProblems(project: InstallProject, profiles: Profile[], versions?: UnifiedVersion[]): Promise<Record<string, string>> {
  if (project.project_type !== 'mod') return {};
  try {
    return targetProblems(project.project_type, profiles, versions ?? (await fetchVersions(project.source, project.project_id)));
  } catch (e) {
    log.warn('Versions for the install targets failed:', e);
    return {};
  }
}

/** Names, in a lasting warning, the required dependencies an install, switch or update left out. */
export function warnMissingDependencies(answer: unknown) {
  const missing = missingDependencies(answer);
  if (missing.length === 0) return;
  toast.warning(t('content.missing_dependencies', { list: missingDependencyList(missing) }), { duration: 15000 });
}

/** Sends one version to a profile or a sync pack. Throws a readable error. */
export async function sendInstall(target: InstallTarget, project: InstallProject, version: UnifiedVersion, pinVersion: boolean, withFingerprint = false) {
  const profileId = target.type === 'profile' ? target.profile.id : target.profileId;
  const built = buildInstallPayload(profileId, project, version, withFingerprint);
  if (!built.ok) throw new Error(built.error);
  if (target.type === 'profile') warnMissingDependencies(await invoke('install_content_to_profile', { payload: built.payload }));
  else await invoke('add_content_to_sync_pack', { params: { pack_id: target.packId, payload: built.payload, pin_version: pinVersion } });
}

/**
 * The automatic install of a project: its versions, the best one for the target, the payload,
 * with a toast that follows it. Answers the installed version, or null after a failure toast.
 */
export async function autoInstall(project: InstallProject, target: InstallTarget): Promise<UnifiedVersion | null> {
  const toastId = `install-${project.project_id}`;
  const name = targetName(target);
  try {
    const versions = await fetchVersions(project.source, project.project_id);
    if (versions.length === 0) throw new Error(t('content.no_versions_found', { title: project.title }));
    const version = target.type === 'profile' ? bestVersion(versions, target.profile.game_version, target.profile.loader) : versions[0];
    if (!version) throw new Error(t('content.no_compatible_version', { title: project.title, profile: name }));
    if (!primaryFile(version)) throw new Error(t('content.no_primary_file', { title: project.title }));
    toast.loading(t('content.installing_to', { title: project.title, version: version.version_number, profile: name }), { id: toastId });
    await sendInstall(target, project, version, false);
    toast.success(t('content.installed_to', { title: project.title, version: version.version_number, profile: name }), { id: toastId });
    if (target.type === 'profile' && project.project_type === 'shader') void irisCheck(target.profile.id, project.title);
    return version;
  } catch (e) {
    toast.error(t('content.install_failed', { error: errorText(e) }), { id: toastId });
    return null;
  }
}

/**
 * Removes one installed version: from a profile by its primary file's SHA-1; from a sync pack,
 * which holds the project rather than one of its versions, the project itself.
 */
export async function deleteVersion(project: InstallProject, version: UnifiedVersion, target: InstallTarget): Promise<boolean> {
  const toastId = `remove-${version.id}`;
  const vars = { title: project.title, version: version.version_number, profile: targetName(target) };
  try {
    const file = primaryFile(version);
    if (!file) throw new Error(t('content.no_primary_for_delete'));
    if (target.type === 'profile') {
      const sha1 = file.hashes?.sha1;
      if (!sha1) throw new Error(t('content.no_sha1_for_delete'));
      toast.loading(t('content.removing', vars), { id: toastId });
      await invoke('uninstall_content_from_profile', { payload: { profile_id: target.profile.id, sha1_hash: sha1 } });
    } else {
      toast.loading(t('content.removing', vars), { id: toastId });
      await invoke('remove_content_from_sync_pack', { packId: target.packId, projectId: project.project_id });
    }
    toast.success(t('content.removed', vars), { id: toastId });
    return true;
  } catch (e) {
    toast.error(t('content.remove_failed', { error: errorText(e) }), { id: toastId });
    return false;
  }
}

/** Enables or disables one installed version; a curated-pack item by its identifier. */
export async function toggleVersion(project: InstallProject, version: UnifiedVersion, profile: Profile, status: ContentStatus, enabled: boolean): Promise<boolean> {
  const toastId = `toggle-${version.id}`;
  const words = enabled
    ? { action: t('content.enabling'), state: t('content.enabled_word'), verb: t('content.enable_word') }
    : { action: t('content.disabling'), state: t('content.disabled_word'), verb: t('content.disable_word') };
  const vars = { ...words, title: project.title, version: version.version_number };
  const pack = status.tandel_pack_item_details?.tandel_mod_identifier;
  const sha1 = primaryFile(version)?.hashes?.sha1;
  try {
    if (!pack && !sha1) throw new Error(t('content.toggle_missing_hash'));
    toast.loading(t(pack ? 'content.pack_toggling' : 'content.toggling', vars), { id: toastId });
    const payload: Record<string, unknown> = { profile_id: profile.id, enabled, content_type: 'Mod' };
    if (sha1) payload.sha1_hash = sha1;
    if (pack) payload.tandel_mod_identifier = pack;
    await invoke('toggle_content_from_profile', { payload });
    toast.success(t(pack ? 'content.pack_toggled' : 'content.toggled', vars), { id: toastId });
    return true;
  } catch (e) {
    toast.error(t(pack ? 'content.pack_toggle_failed' : 'content.toggle_failed', { ...vars, error: errorText(e) }), { id: toastId });
    return false;
  }
}

type IrisHint = (profile: Profile, projectTitle: string) => void;
let showIrisHint: IrisHint = () => undefined;
/** The dialog component registers how it shows the hint. */
export function setIrisHintPresenter(f: IrisHint) {
  showIrisHint = f;
}

/** After a shader pack: when the profile's loader can run Iris and no Iris is there, offer it. */
export async function irisCheck(profileId: string, projectTitle: string): Promise<void> {
  try {
    const profile = await invoke<Profile>('get_profile', { id: profileId });
    if (!['fabric', 'quilt', 'neoforge'].includes(String(profile?.loader ?? '').toLowerCase())) return;
    if (hasIris((profile.mods ?? []) as never[])) return;
    showIrisHint(profile, projectTitle);
  } catch (e) {
    log.warn('Iris check failed:', e);
  }
}

/** "Install Iris": the newest fitting Modrinth build, else the CurseForge one. */
export async function installIris(profile: Profile): Promise<void> {
  toast.info(t('content.iris_installing'), { id: 'iris-install', duration: 10000 });
  const attempt = async (source: 'Modrinth' | 'CurseForge', projectId: string) => {
    const versions = await fetchVersions(source, projectId, { loaders: [profile.loader], game_versions: [profile.game_version], limit: 1 });
    const v = versions[0];
    if (!v) throw new Error('no version');
    await sendInstall({ type: 'profile', profile }, { project_id: projectId, title: v.name || 'Iris Shaders', project_type: 'mod', source }, v, true);
  };
  try {
    try {
      await attempt('Modrinth', IRIS_MODRINTH);
    } catch (e) {
      log.warn('Iris from Modrinth failed, trying CurseForge:', e);
      try {
        await attempt('CurseForge', IRIS_CURSEFORGE);
      } catch (e2) {
        log.error('Iris from CurseForge failed:', e2);
        toast.error(t('content.iris_failed'), { id: 'iris-install', duration: 5000 });
        return;
      }
    }
    toast.success(t('content.iris_installed'), { id: 'iris-install', duration: 3000 });
  } catch (e) {
    log.error('Iris install failed:', e);
    toast.error(t('content.iris_unexpected'), { id: 'iris-install', duration: 5000 });
  }
}

/**
 * A new profile with the content: copied from a source (a standard source's copy goes to
 * "CUSTOM") or created from the version's game version and loader; then the version installed.
 */
export async function newProfileWithContent(
  project: InstallProject,
  opts: { name: string; source: Profile | null; version?: UnifiedVersion; filterVersions: string[]; filterLoaders: string[]; navigate: (p: string) => void },
): Promise<boolean> {
  const toastId = `new-profile-${project.project_id}`;
  const copy = !!opts.source;
  toast.loading(t(copy ? 'content.creating_copy' : 'content.creating', { name: opts.name, title: project.title }), { id: toastId });
  try {
    let profileId: string;
    let gameVersion: string;
    let loader: string;
    let version = opts.version;
    if (opts.source) {
      const answer = await invoke<unknown>('copy_profile', { params: { source_profile_id: opts.source.id, new_profile_name: opts.name } });
      profileId = String(typeof answer === 'string' ? answer : ((answer as { id?: unknown } | null)?.id ?? ''));
      if (isStandard(opts.source))
        await invoke('update_profile', { id: profileId, params: { group: 'CUSTOM' } });
      gameVersion = opts.source.game_version;
      loader = opts.source.loader;
    } else {
      if (!version) {
        let all = await fetchVersions(project.source, project.project_id);
        const narrow = (f: (v: UnifiedVersion) => boolean) => {
          const n = all.filter(f);
          if (n.length) all = n;
        };
        if (opts.filterVersions.length) narrow((v) => v.game_versions.some((g) => opts.filterVersions.includes(g)));
        if (opts.filterLoaders.length) narrow((v) => v.loaders.some((l) => opts.filterLoaders.includes(l.toLowerCase())));
        version = pickForNewProfile(all);
        if (!version) throw new Error(t('content.no_versions_found', { title: project.title }));
      }
      const gv = newProfileGameVersion(version);
      if (!gv.ok) throw new Error(gv.error);
      gameVersion = gv.value;
      loader = newProfileLoader(version);
      profileId = await invoke<string>('create_profile', { params: { name: opts.name, game_version: gameVersion, loader } });
    }
    let all: UnifiedVersion[] | null = null;
    if (!version || version.files.length === 0) {
      all = await fetchVersions(project.source, project.project_id);
      const again = version && all.find((v) => v.id === version!.id && v.files.length > 0);
      version = again || bestVersion(all.filter((v) => v.files.length > 0), gameVersion, loader);
      if (!version) throw new Error(t('content.no_download_file', { title: project.title, version: opts.version?.version_number ?? '' }));
    }
    const file = primaryFile(version)!;
    void invoke('log_message_command', {
      level: 'info',
      message: `[new-profile] '${opts.name}' mc=${gameVersion} loader=${loader} installing ${file.filename} (version=${version.id})`,
    }).catch(() => undefined);
    const profile = { id: profileId, name: opts.name, game_version: gameVersion, loader } as Profile;
    await sendInstall({ type: 'profile', profile }, project, version, true);
    await useProfileStore.getState().fetchProfiles();
    opts.navigate(`/profilesv2/${profileId}`);
    toast.success(t(copy ? 'content.created_copy' : 'content.created_profile', { name: opts.name, title: project.title }), { id: toastId });
    return true;
  } catch (e) {
    toast.error(t('content.create_failed', { error: errorText(e) }), { id: toastId });
    return false;
  }
}

/** Newest; when it lacks Fabric, a Fabric build within 30 minutes of it sharing a game version. */
export function pickForNewProfile(versions: UnifiedVersion[]): UnifiedVersion | undefined {
  const sorted = newestFirst(versions);
  const top = sorted[0];
  if (!top || top.loaders.some((l) => l.toLowerCase() === 'fabric')) return top;
  const at = Date.parse(top.date_published);
  return (
    sorted.find(
      (v) =>
        v.loaders.some((l) => l.toLowerCase() === 'fabric') &&
        Math.abs(Date.parse(v.date_published) - at) <= 30 * 60 * 1000 &&
        v.game_versions.some((g) => top.game_versions.includes(g)),
    ) ?? top
  );
}
