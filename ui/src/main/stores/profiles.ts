import { create } from 'zustand';
import { invoke } from '../../shared/bridge';
import { log } from '../../shared/log';
import { t } from '../../i18n';
import type { Profile } from './types';
import { treeLeaves } from '../profile/pageLogic';

interface ProfileStore {
  profiles: Profile[];
  standardProfiles: Profile[];
  loading: boolean;
  error: string | null;
  selectedProfile: Profile | null;
  lastPlayedProfileId: string | null;
  importingPaths: Set<string>;
  fetchProfiles(): Promise<void>;
  getProfile(id: string): Promise<Profile>;
  /** Reads a listed profile again (its play time and last played after a game); others are left alone. */
  refreshProfile(id: string): Promise<void>;
  createProfile(params: Record<string, unknown>): Promise<string>;
  updateProfile(id: string, params: Record<string, unknown>): Promise<void>;
  deleteProfile(id: string): Promise<void>;
  copyProfile(source: Profile, newName: string, includeEverything?: boolean): Promise<unknown>;
  exportProfile(params: ExportProfileParams): Promise<string>;
  abortLaunch(profileId: string): Promise<void>;
  isLaunching(profileId: string): Promise<boolean>;
  selectProfile(p: Profile | null): void;
  replaceProfile(p: Profile): void;
  addImportingPath(path: string): void;
  removeImportingPath(path: string): void;
  isImporting(path: string): boolean;
  refreshAppData(): Promise<void>;
}

/** One export as the core reads it; no `include_files` key means no profile files. */
export interface ExportProfileParams {
  profile_id: string;
  file_name: string;
  include_files?: string[];
  open_folder: boolean;
  format: 'tandelpack' | 'mrpack' | 'curseforge';
}

function failed<T>(what: string) {
  return (e: unknown): T => {
    log.error(`${what} failed:`, e);
    throw e;
  };
}

export const useProfileStore = create<ProfileStore>()((set, get) => ({
  profiles: [],
  standardProfiles: [],
  loading: true,
  error: null,
  selectedProfile: null,
  lastPlayedProfileId: null,
  importingPaths: new Set(),

  fetchProfiles: async () => {
    try {
      const answer = await invoke<{ all_profiles: Profile[]; last_played_profile_id: string | null }>(
        'get_all_profiles_and_last_played',
      );
      const profiles = answer?.all_profiles ?? [];
      const last = answer?.last_played_profile_id ?? null;
      set({
        profiles,
        lastPlayedProfileId: last,
        selectedProfile: profiles.find((p) => p.id === last) ?? null,
        loading: false,
        error: null,
      });
    } catch (e) {
      log.error('Failed to load profiles:', e);
      set({ loading: false, error: t('profiles.load_failed') });
    }
  },
  getProfile: (id) =>
    invoke<Profile>('get_profile', { id }).then((p) => {
      get().replaceProfile(p);
      return p;
    }, failed('get_profile')),
  // Only a profile of the list: a standard or throw-away profile read here would join the list.
  refreshProfile: async (id) => {
    if (!get().profiles.some((p) => p.id === id)) return;
    try {
      const p = await invoke<Profile>('get_profile', { id });
      if (get().profiles.some((x) => x.id === id)) get().replaceProfile(p);
    } catch (e) {
      log.warn('Could not read the profile again:', e);
    }
  },
  createProfile: async (params) => {
    const id = await invoke<string>('create_profile', { params }).catch(failed<string>('create_profile'));
    await get().fetchProfiles();
    return id;
  },
  updateProfile: async (id, params) => {
    await invoke('update_profile', { id, params }).catch(failed('update_profile'));
    set((s) => ({
      profiles: s.profiles.map((p) => (p.id === id ? { ...p, ...params } : p)),
      selectedProfile: s.selectedProfile?.id === id ? { ...s.selectedProfile, ...params } : s.selectedProfile,
    }));
  },
  deleteProfile: async (id) => {
    await invoke('delete_profile', { id }).catch(failed('delete_profile'));
    set((s) => ({
      profiles: s.profiles.filter((p) => p.id !== id),
      selectedProfile: s.selectedProfile?.id === id ? null : s.selectedProfile,
    }));
  },
  // With everything included, the source's files are sent as the leaves of its folder tree; a
  // copy of a standard profile then moves to the group "CUSTOM".
  copyProfile: async (source, newName, includeEverything = false) => {
    let include_files: string[] | undefined;
    if (includeEverything) {
      const tree = await invoke('get_profile_directory_structure', { profileId: source.id }).catch(failed('get_profile_directory_structure'));
      include_files = treeLeaves(tree);
    }
    const params: Record<string, unknown> = { source_profile_id: source.id, new_profile_name: newName };
    if (include_files) params.include_files = include_files;
    const answer = await invoke('copy_profile', { params }).catch(failed('copy_profile'));
    const id = typeof answer === 'string' ? answer : (answer as { id?: unknown } | null)?.id;
    if (includeEverything && source.is_standard_version === true && typeof id === 'string')
      await invoke('update_profile', { id, params: { group: 'CUSTOM' } }).catch(failed('update_profile'));
    await get().fetchProfiles();
    return id;
  },
  // Sent as given: an empty `include_files` list would mean "carry nothing" to the core as
  // well, but the key is left out when nothing is chosen.
  exportProfile: (params) => {
    const sent: Record<string, unknown> = { ...params };
    if (!params.include_files || params.include_files.length === 0) delete sent.include_files;
    return invoke<string>('export_profile', { params: sent }).catch(failed<string>('export_profile'));
  },
  abortLaunch: (profileId) => invoke<void>('abort_profile_launch', { profileId }).catch(failed<void>('abort_profile_launch')),
  isLaunching: (profileId) =>
    invoke<boolean>('is_profile_launching', { profileId }).then(
      (v) => v === true,
      () => false,
    ),
  selectProfile: (p) => set({ selectedProfile: p }),
  replaceProfile: (p) =>
    set((s) => ({
      profiles: s.profiles.some((x) => x.id === p.id) ? s.profiles.map((x) => (x.id === p.id ? p : x)) : [...s.profiles, p],
      selectedProfile: s.selectedProfile?.id === p.id ? p : s.selectedProfile,
    })),
  addImportingPath: (path) => set((s) => ({ importingPaths: new Set(s.importingPaths).add(path) })),
  removeImportingPath: (path) =>
    set((s) => {
      const next = new Set(s.importingPaths);
      next.delete(path);
      return { importingPaths: next };
    }),
  isImporting: (path) => get().importingPaths.has(path),

  // Curated packs and standard profiles, once when the frame mounts.
  refreshAppData: async () => {
    set({ loading: true });
    try {
      let anyOk = false;
      try {
        await invoke('refresh_tandel_packs');
        anyOk = true;
      } catch (e) {
        log.warn('refresh_tandel_packs failed:', e);
      }
      try {
        const standard = await invoke<Profile[]>('refresh_standard_versions');
        set({ standardProfiles: Array.isArray(standard) ? standard : [] });
        anyOk = true;
      } catch (e) {
        log.warn('refresh_standard_versions failed:', e);
      }
      if (anyOk) await get().fetchProfiles();
      else set({ loading: false });
    } catch (e) {
      log.error('App data refresh failed:', e);
      set({ loading: false, error: t('profiles.init_failed') });
    }
  },
}));
