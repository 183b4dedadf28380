// The skin library as the skins page and its dialog share it: the saved skins, the launcher's
// record of the skin applied to the active player, and the actions with their toasts.
import { create } from 'zustand';
import { errorText, invoke } from '../../shared/bridge';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { t } from '../../i18n';
import { useAccountStore } from '../stores/accounts';
import { useSkinStore } from './skinStore';
import { classifySkinSource } from './skinSourceLogic';
import { currentTextureId, isAppliedSkin, sortSkins, type AppliedSkin, type MinecraftSkin, type UserSkinData } from './skinPageLogic';

interface SkinLibrary {
  skins: MinecraftSkin[];
  loading: boolean;
  error: string | null;
  /** The launcher's record of the active player's applied skin; null when it has none. */
  applied: AppliedSkin | null;
  parseError: boolean;
  load(): Promise<void>;
  loadProfile(): Promise<void>;
  loadApplied(): Promise<void>;
  add(sourceText: string, name: string, variant: string): Promise<MinecraftSkin | null>;
  update(skin: MinecraftSkin, name: string, variant: string): Promise<MinecraftSkin | null>;
  remove(skin: MinecraftSkin): Promise<void>;
  apply(skin: MinecraftSkin): Promise<boolean>;
}

export const useSkinLibrary = create<SkinLibrary>()((set, get) => ({
  skins: [],
  loading: false,
  error: null,
  applied: null,
  parseError: false,

  load: async () => {
    set({ loading: true, error: null });
    const [skins] = await Promise.all([
      invoke<MinecraftSkin[]>('get_all_skins').then(
        (s) => (Array.isArray(s) ? s : []),
        (e) => {
          set({ error: errorText(e) });
          return null;
        },
      ),
      get().loadProfile(),
      get().loadApplied(),
    ]);
    set({ loading: false, ...(skins ? { skins: sortSkins(skins) } : {}) });
    const selected = useSkinStore.getState().selectedSkinId;
    if (skins && selected && !skins.some((s) => s.id === selected)) useSkinStore.getState().setSelectedSkinId(null);
  },

  loadProfile: async () => {
    try {
      const profile = await invoke<UserSkinData>('get_user_skin_data');
      set({ parseError: currentTextureId(profile).error });
    } catch (e) {
      set({ error: errorText(e) });
    }
  },

  loadApplied: async () => {
    try {
      set({ applied: (await invoke<AppliedSkin | null>('get_active_skin')) ?? null });
    } catch (e) {
      // The mark is only left out: the library itself is still usable.
      log.warn('Could not read the applied skin:', e);
      set({ applied: null });
    }
  },

  add: async (sourceText, name, variant) => {
    const id = toast.loading(t('skins.adding'));
    try {
      const skin = await invoke<MinecraftSkin>('add_skin_locally', {
        payload: { source: classifySkinSource(sourceText), target_skin_name: name, target_skin_variant: variant, description: null },
      });
      set({ skins: sortSkins([...get().skins.filter((s) => s.id !== skin.id), skin]) });
      toast.success(t('skins.added', { name: skin.name ?? name }), { id });
      return skin;
    } catch (e) {
      toast.error(t('skins.add_failed'), { id, description: errorText(e) });
      return null;
    }
  },

  update: async (skin, name, variant) => {
    const id = toast.loading(t('skins.updating'));
    try {
      const updated = await invoke<MinecraftSkin | null>('update_skin_properties', { id: skin.id, name: name.trim() || skin.name, variant });
      if (!updated) {
        toast.error(t('skins.not_found'), { id });
        return null;
      }
      set({ skins: sortSkins(get().skins.map((s) => (s.id === updated.id ? updated : s))) });
      toast.success(t('skins.updated', { name: updated.name }), { id });
      return updated;
    } catch (e) {
      toast.error(errorText(e) || t('skins.save_failed'), { id });
      return null;
    }
  },

  remove: async (skin) => {
    const id = toast.loading(t('skins.deleting'));
    try {
      const removed = await invoke<boolean>('remove_skin', { id: skin.id });
      if (!removed) {
        toast.error(t('skins.delete_missing', { name: skin.name }), { id, duration: 5000 });
        return;
      }
      set({ skins: get().skins.filter((s) => s.id !== skin.id) });
      if (useSkinStore.getState().selectedSkinId === skin.id) useSkinStore.getState().setSelectedSkinId(null);
      toast.success(t('skins.deleted'), { id, duration: 4000 });
    } catch (e) {
      toast.error(errorText(e), { id, duration: 5000 });
    }
  },

  apply: async (skin) => {
    if (!useAccountStore.getState().activeAccount) {
      toast.error(t('skins.login_required'));
      return false;
    }
    if (isAppliedSkin(skin, get().applied)) {
      toast.info(t('skins.already_applied'));
      return false;
    }
    try {
      await invoke('apply_skin_from_base64', { base64Data: skin.base64_data, skinVariant: skin.variant, skinName: skin.name });
      toast.success(t('skins.applied_ok'));
      await Promise.all([get().loadProfile(), get().loadApplied()]);
      return true;
    } catch (e) {
      toast.error(errorText(e));
      return false;
    }
  },
}));
