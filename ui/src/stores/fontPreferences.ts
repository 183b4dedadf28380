import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { applyFont, FONT_PRESETS } from '../shared/theme';
import { tolerantStorage } from './storage';

export interface FontPreferences {
  fontId: string;
  customFamily: string;
}

export const FONT_STORAGE_KEY = 'tandel-font-storage';
export const FONT_PREFERENCES_VERSION = 2;

export function migrateFontPreferences(persisted: unknown, version: number): FontPreferences {
  const state = { fontId: 'zarvo', customFamily: '', ...(persisted && typeof persisted === 'object' ? persisted : {}) } as FontPreferences;
  if (version < 1 && state.fontId === 'minecraft') state.fontId = 'zarvo';
  if (version < 2 && state.fontId !== 'custom') state.fontId = 'zarvo';
  return state;
}

export const useFontPreferenceStore = create<FontPreferences & { setFont(id: string): void; setCustomFamily(f: string): void }>()(
  persist(
    (set) => ({
      fontId: 'zarvo',
      customFamily: '',
      setFont: (id) => set({ fontId: id === 'custom' || id in FONT_PRESETS ? id : 'zarvo' }),
      setCustomFamily: (customFamily) => set({ customFamily }),
    }),
    {
      name: FONT_STORAGE_KEY,
      version: FONT_PREFERENCES_VERSION,
      storage: tolerantStorage<FontPreferences>(),
      partialize: (s) => ({ fontId: s.fontId, customFamily: s.customFamily }),
      migrate: (persisted, version) => migrateFontPreferences(persisted, version),
    },
  ),
);

export function applyStoredFont(): void {
  if (typeof document === 'undefined') return;
  const { fontId, customFamily } = useFontPreferenceStore.getState();
  applyFont(fontId, customFamily);
}

applyStoredFont();
useFontPreferenceStore.subscribe((s, prev) => {
  if (s.fontId !== prev.fontId || s.customFamily !== prev.customFamily) applyStoredFont();
});
