import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { tolerantStorage } from '../../stores/storage';

interface PinnedProfiles {
  pinnedProfileIds: string[];
  togglePin(id: string): void;
}

export const PINNED_STORAGE_KEY = 'tandel-pinned-profiles';

/** Pinned profiles lead every sort order; the newest pin comes first. */
export const usePinnedProfiles = create<PinnedProfiles>()(
  persist(
    (set) => ({
      pinnedProfileIds: [],
      togglePin: (id) =>
        set((s) => ({
          pinnedProfileIds: s.pinnedProfileIds.includes(id)
            ? s.pinnedProfileIds.filter((x) => x !== id)
            : [id, ...s.pinnedProfileIds],
        })),
    }),
    {
      name: PINNED_STORAGE_KEY,
      storage: tolerantStorage(),
      partialize: (s) => ({ pinnedProfileIds: s.pinnedProfileIds }) as PinnedProfiles,
      merge: (persisted, current) => {
        const ids = (persisted as { pinnedProfileIds?: unknown } | undefined)?.pinnedProfileIds;
        return { ...current, pinnedProfileIds: Array.isArray(ids) ? ids.filter((x) => typeof x === 'string') : [] };
      },
    },
  ),
);
