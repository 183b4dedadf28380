import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { tolerantStorage } from '../../stores/storage';

export interface CustomIcon {
  id: string;
  kind: 'file' | 'url';
  value: string;
}

interface IconLibrary {
  customIcons: CustomIcon[];
  addIcon(kind: CustomIcon['kind'], value: string): void;
  removeIcon(id: string): void;
}

export const ICON_LIBRARY_KEY = 'tandel-profile-icon-library';

const validIcon = (x: unknown): x is CustomIcon => {
  const o = x as CustomIcon;
  return !!o && typeof o === 'object' && typeof o.id === 'string' && (o.kind === 'file' || o.kind === 'url') && typeof o.value === 'string';
};

/** The user's own icons, newest first, each value once. */
export const useIconLibrary = create<IconLibrary>()(
  persist(
    (set) => ({
      customIcons: [],
      addIcon: (kind, value) =>
        set((s) => ({
          customIcons: [
            { id: `${kind}-${Date.now()}-${Math.random().toString(36).slice(2, 8)}`, kind, value },
            ...s.customIcons.filter((i) => !(i.kind === kind && i.value === value)),
          ],
        })),
      removeIcon: (id) => set((s) => ({ customIcons: s.customIcons.filter((i) => i.id !== id) })),
    }),
    {
      name: ICON_LIBRARY_KEY,
      storage: tolerantStorage(),
      partialize: (s) => ({ customIcons: s.customIcons }) as IconLibrary,
      merge: (persisted, current) => {
        const list = (persisted as { customIcons?: unknown } | undefined)?.customIcons;
        return { ...current, customIcons: Array.isArray(list) ? list.filter(validIcon) : [] };
      },
    },
  ),
);

/** Only http and https addresses may be added. */
export function isImageUrl(text: string): boolean {
  try {
    const u = new URL(text.trim());
    return u.protocol === 'http:' || u.protocol === 'https:';
  } catch {
    return false;
  }
}
