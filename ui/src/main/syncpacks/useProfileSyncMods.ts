import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../../shared/bridge';
import { log } from '../../shared/log';
import { toast } from '../../shared/toast';
import { t } from '../../i18n';
import type { Profile } from '../stores/types';
import { batchChanges, packLabel, syncRowKey, type ProfileSyncMod } from './logic';

/** The mods a profile receives from its sync packs, with the per-profile actions on them. */
export function useProfileSyncMods(profile: Profile, active: boolean) {
  const ids = profile.sync_pack_ids ?? [];
  const idsKey = ids.join('\n');
  const wanted = active && ids.length > 0;
  const [entries, setEntries] = useState<ProfileSyncMod[]>([]);
  const [busy, setBusy] = useState<Set<string>>(new Set());

  const reload = useCallback(async () => {
    if (!wanted) {
      setEntries([]);
      return;
    }
    try {
      const a = await invoke<ProfileSyncMod[]>('get_profile_sync_pack_mods', { profileId: profile.id });
      // The account pack under its name in the UI's language.
      setEntries(Array.isArray(a) ? a.map((m) => ({ ...m, pack_name: packLabel(m.pack_id, m.pack_name) })) : []);
    } catch (e) {
      log.error('[useProfileSyncMods] Failed to load sync pack mods:', e);
      setEntries([]);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the pack id list through its text
  }, [profile.id, idsKey, wanted]);
  useEffect(() => {
    void reload();
  }, [reload]);

  /** One action on one entry: its row is busy meanwhile, the list reloads after; answers whether it worked. */
  const act = async (m: ProfileSyncMod, work: () => Promise<unknown>): Promise<boolean> => {
    const key = syncRowKey(m);
    setBusy((s) => new Set(s).add(key));
    try {
      await work();
      await reload();
      return true;
    } catch (e) {
      log.error('[useProfileSyncMods] Action failed:', e);
      toast.error(t('sync.profile.failed'));
      return false;
    } finally {
      setBusy((s) => {
        const n = new Set(s);
        n.delete(key);
        return n;
      });
    }
  };

  const setExcluded = (m: ProfileSyncMod, excluded: boolean) =>
    act(m, () => invoke('set_profile_sync_mods_excluded', { profileId: profile.id, mods: [{ pack_id: m.pack_id, mod_key: m.mod_key }], excluded }));

  const pin = (m: ProfileSyncMod, versionId: string | null) =>
    act(m, async () => {
      await invoke('set_sync_pack_mod_version_override', {
        params: { pack_id: m.pack_id, mod_id: m.mod_id, mc_version: profile.game_version, override: versionId ? { type: 'pin', version_id: versionId } : null },
      });
      await invoke('resolve_sync_pack_mod', { packId: m.pack_id, modId: m.mod_id, mcVersion: profile.game_version, loader: profile.loader });
    });

  const setEverywhere = (m: ProfileSyncMod) => act(m, () => invoke('set_sync_pack_mod_enabled', { packId: m.pack_id, modId: m.mod_id, enabled: m.status === 'disabled' }));

  const remove = (m: ProfileSyncMod) =>
    act(m, () =>
      m.mod_id
        ? invoke('remove_mod_from_sync_pack', { packId: m.pack_id, modId: m.mod_id })
        : invoke('remove_sync_pack_local_jar', { packId: m.pack_id, fileName: m.filename || m.display_name }),
    );

  /** Switches the chosen entries on or off here in one call; answers how many changed. */
  const batch = async (chosen: ProfileSyncMod[], wantOn: boolean): Promise<number> => {
    const todo = batchChanges(chosen, wantOn);
    if (todo.length === 0) return 0;
    try {
      await invoke('set_profile_sync_mods_excluded', { profileId: profile.id, mods: todo.map((m) => ({ pack_id: m.pack_id, mod_key: m.mod_key })), excluded: !wantOn });
      await reload();
      return todo.length;
    } catch (e) {
      log.error('[useProfileSyncMods] Batch failed:', e);
      toast.error(t('sync.profile.failed'));
      return 0;
    }
  };

  return { entries, busy, reload, setExcluded, pin, setEverywhere, remove, batch };
}

export type ProfileSyncMods = ReturnType<typeof useProfileSyncMods>;
