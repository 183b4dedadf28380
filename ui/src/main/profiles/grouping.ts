import { create } from 'zustand';
import { invoke } from '../../shared/bridge';
import { log } from '../../shared/log';
import { toast } from '../../shared/toast';
import { t } from '../../i18n';
import { queueConfigPatch, type LauncherConfig } from '../settings/config';

/** "none" stands for no grouping; the configuration keeps it as null. */
export const NO_GROUPING = 'none';

interface ProfileGrouping {
  /** The launcher configuration's `profile_grouping_criterion`, "none" when unset or unread. */
  criterion: string;
  /** Reads it from the launcher configuration; a failure leaves "none". */
  load(): Promise<void>;
  /** Stores a choice in the launcher configuration (read, change the one field, write; queued behind other saves). */
  setCriterion(value: string): Promise<void>;
}

export const useProfileGrouping = create<ProfileGrouping>()((set) => ({
  criterion: NO_GROUPING,
  load: async () => {
    try {
      const config = await invoke<LauncherConfig | null>('get_launcher_config');
      const value = config?.profile_grouping_criterion;
      set({ criterion: typeof value === 'string' && value !== '' ? value : NO_GROUPING });
    } catch (e) {
      log.warn('Could not read the profile grouping preference:', e);
      set({ criterion: NO_GROUPING });
    }
  },
  setCriterion: async (value) => {
    set({ criterion: value });
    try {
      await queueConfigPatch((config) => ({ ...config, profile_grouping_criterion: value === NO_GROUPING ? null : value }));
    } catch (e) {
      log.error('Failed to save grouping preference:', e);
      toast.error(t('profiles.grouping_save_failed'));
    }
  },
}));
