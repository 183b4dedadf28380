import { create } from 'zustand';
import type { Profile, ExitRecord } from './types';

export const useSettingsDialog = create<{
  isOpen: boolean;
  tab: string | null;
  only: boolean;
  open(tab?: string, only?: boolean): void;
  close(): void;
}>()((set) => ({
  isOpen: false,
  tab: null,
  only: false,
  open: (tab, only) => set({ isOpen: true, tab: tab ?? null, only: tab ? !!only : false }),
  close: () => set({ isOpen: false }),
}));

export const useDuplicateDialog = create<{
  isModalOpen: boolean;
  sourceProfile: Profile | null;
  open(p: Profile): void;
  close(): void;
}>()((set) => ({
  isModalOpen: false,
  sourceProfile: null,
  open: (sourceProfile) => set({ isModalOpen: true, sourceProfile }),
  close: () => set({ isModalOpen: false, sourceProfile: null }),
}));

export const useProfileSettingsDialog = create<{
  isModalOpen: boolean;
  profile: Profile | null;
  open(p: Profile): void;
  close(): void;
}>()((set) => ({
  isModalOpen: false,
  profile: null,
  open: (profile) => set({ isModalOpen: true, profile }),
  close: () => set({ isModalOpen: false, profile: null }),
}));

export const useNewProfileDialog = create<{
  isModalOpen: boolean;
  defaultGroup: string | null;
  entry: string;
  open(defaultGroup?: string | null, entry?: string): void;
  close(): void;
}>()((set) => ({
  isModalOpen: false,
  defaultGroup: null,
  entry: 'source',
  open: (defaultGroup = null, entry = 'source') => set({ isModalOpen: true, defaultGroup, entry }),
  close: () => set({ isModalOpen: false }),
}));

/** Set by "Continue without an account"; lives as long as the page. */
export const useWelcomeSkip = create<{ skipped: boolean; skip(): void }>()((set) => ({
  skipped: false,
  skip: () => set({ skipped: true }),
}));

export const useCrashDialog = create<{
  isCrashModalOpen: boolean;
  crashData: ExitRecord | null;
  open(record: ExitRecord): void;
  close(): void;
}>()((set) => ({
  isCrashModalOpen: false,
  crashData: null,
  open: (crashData) => set({ isCrashModalOpen: true, crashData }),
  close: () => set({ isCrashModalOpen: false, crashData: null }),
}));
