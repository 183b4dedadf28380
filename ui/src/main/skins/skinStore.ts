import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { tolerantStorage } from '../../stores/storage';

interface SkinStore {
  selectedSkinId: string | null;
  /** Raised whenever the active account's skin changed; views of that skin redo their pictures. */
  skinRevision: number;
  setSelectedSkinId(id: string | null): void;
  bumpSkinRevision(): void;
}

export const useSkinStore = create<SkinStore>()(
  persist(
    (set, get) => ({
      selectedSkinId: null,
      skinRevision: 0,
      setSelectedSkinId: (selectedSkinId) => set({ selectedSkinId }),
      bumpSkinRevision: () => set({ skinRevision: get().skinRevision + 1 }),
    }),
    {
      name: 'skin-store',
      storage: tolerantStorage(),
      partialize: (s) => ({ selectedSkinId: s.selectedSkinId }) as SkinStore,
    },
  ),
);
