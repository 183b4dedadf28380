import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { tolerantStorage } from '../../stores/storage';

interface VersionSelection {
  selectedVersion: string;
  isModalOpen: boolean;
  setSelectedVersion(id: string): void;
  setModalOpen(open: boolean): void;
}

export const useVersionSelection = create<VersionSelection>()(
  persist(
    (set) => ({
      selectedVersion: '',
      isModalOpen: false,
      setSelectedVersion: (selectedVersion) => set({ selectedVersion }),
      setModalOpen: (isModalOpen) => set({ isModalOpen }),
    }),
    {
      name: 'version-selection-storage',
      storage: tolerantStorage(),
      partialize: (s) => ({ selectedVersion: s.selectedVersion, isModalOpen: s.isModalOpen }) as VersionSelection,
    },
  ),
);
