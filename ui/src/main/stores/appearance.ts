import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { tolerantStorage } from '../../stores/storage';
import { ACCENT_PRESETS, type AccentColor } from '../../shared/theme';
import { useUiPreferenceStore } from '../../stores/uiPreferences';

// The main window's client-side look: background effect and custom media, quality, snow and
// the seasonal theme. Each lives in its own local-storage entry.

export type BackgroundEffect = 'none' | 'grid';
export type MediaQuality = 'low' | 'medium' | 'high';

export interface BackgroundEffectState {
  currentEffect: BackgroundEffect;
  customMediaUrl: string | null;
  customMediaType: 'image' | 'video' | null;
  customMediaOpacity: number;
  customMediaBlur: number;
  customMediaQuality: MediaQuality;
  customMediaOnlyOnPlay: boolean;
  customMediaHideEffects: boolean;
}

const backgroundDefaults: BackgroundEffectState = {
  currentEffect: 'none',
  customMediaUrl: null,
  customMediaType: null,
  customMediaOpacity: 0.25,
  customMediaBlur: 0,
  customMediaQuality: 'high',
  customMediaOnlyOnPlay: true,
  customMediaHideEffects: false,
};

export const useBackgroundEffectStore = create<BackgroundEffectState & { set(p: Partial<BackgroundEffectState>): void }>()(
  persist(
    (set) => ({ ...backgroundDefaults, set: (p) => set(p) }),
    {
      name: 'tandel-background-effect-storage',
      version: 2,
      storage: tolerantStorage(),
      partialize: (s) => {
        const { set, ...data } = s;
        void set;
        return data as never;
      },
      migrate: (persisted) => persisted as never,
      merge: (persisted, current) => {
        const p = (persisted ?? {}) as Partial<BackgroundEffectState>;
        return { ...current, ...p, currentEffect: p.currentEffect === 'grid' ? 'grid' : 'none' };
      },
    },
  ),
);

/** Video for mp4 and webm, an image for everything else. */
export const mediaTypeOf = (path: string): 'image' | 'video' => (/\.(mp4|webm)$/i.test(path) ? 'video' : 'image');

export type QualityLevel = 'low' | 'medium' | 'high';
export const useQualityStore = create<{ qualityLevel: QualityLevel; cosmeticRenderer3d: boolean; set(p: Partial<{ qualityLevel: QualityLevel; cosmeticRenderer3d: boolean }>): void }>()(
  persist((set) => ({ qualityLevel: 'medium', cosmeticRenderer3d: true, set: (p) => set(p) }), {
    name: 'tandel-quality-settings-storage',
    storage: tolerantStorage(),
    partialize: (s) => ({ qualityLevel: s.qualityLevel, cosmeticRenderer3d: s.cosmeticRenderer3d }) as never,
  }),
);

export const useSnowStore = create<{ isEnabled: boolean; setEnabled(v: boolean): void }>()(
  persist((set) => ({ isEnabled: new Date().getMonth() === 11, setEnabled: (isEnabled) => set({ isEnabled }) }), {
    name: 'tandel-snow-effect-storage',
    storage: tolerantStorage(),
    partialize: (s) => ({ isEnabled: s.isEnabled }) as never,
  }),
);

export interface SeasonalTheme {
  id: string;
  name: string;
  accent: AccentColor;
  image: string;
  adventDoor: number;
}

export const THEMES: SeasonalTheme[] = [
  {
    id: 'christmas_theme',
    name: 'Christmas Theme',
    accent: {
      name: 'Christmas Blue',
      value: '#4A90D9',
      hoverValue: '#3A7BC8',
      light: '#6BA3E3',
      dark: '#2E5A8A',
      shadowValue: 'rgba(74, 144, 217, 0.5)',
      isCustom: true,
    },
    image: '/themes/christmas_theme.png',
    adventDoor: 2,
  },
];

interface ThemeState {
  selectedThemeId: string | null;
  openedAdventDoors: number[];
  originalAccentColor: AccentColor | null;
  selectTheme(id: string | null): void;
  openAdventDoor(day: number): void;
}

const isPresetOrCustom = (a: AccentColor) =>
  a.isCustom === true || Object.values(ACCENT_PRESETS).some((p) => p.value === a.value && p.name === a.name);

/**
 * Choosing a theme remembers the accent in force and applies the theme's; choosing none puts
 * the remembered accent back.
 */
export const useThemeStore = create<ThemeState>()(
  persist(
    (set, get) => ({
      selectedThemeId: null,
      openedAdventDoors: [],
      originalAccentColor: null,
      selectTheme: (id) => {
        const theme = THEMES.find((x) => x.id === id) ?? null;
        const ui = useUiPreferenceStore.getState();
        if (theme) {
          const original = get().originalAccentColor ?? ui.accentColor;
          set({ selectedThemeId: theme.id, originalAccentColor: original });
          ui.setAccentColor(theme.accent);
        } else {
          const original = get().originalAccentColor;
          set({ selectedThemeId: null, originalAccentColor: null });
          if (original && isPresetOrCustom(original)) ui.setAccentColor(original);
        }
      },
      openAdventDoor: (day) => set((s) => ({ openedAdventDoors: [...new Set([...s.openedAdventDoors, day])].sort((a, b) => a - b) })),
    }),
    {
      name: 'launcher-theme-storage',
      storage: tolerantStorage(),
      partialize: (s) => ({ selectedThemeId: s.selectedThemeId, openedAdventDoors: s.openedAdventDoors, originalAccentColor: s.originalAccentColor }) as never,
      merge: (persisted, current) => {
        const p = (persisted ?? {}) as Partial<ThemeState>;
        return {
          ...current,
          selectedThemeId: typeof p.selectedThemeId === 'string' ? p.selectedThemeId : null,
          openedAdventDoors: Array.isArray(p.openedAdventDoors) ? p.openedAdventDoors.filter((d) => typeof d === 'number') : [],
          originalAccentColor: p.originalAccentColor && typeof p.originalAccentColor === 'object' ? p.originalAccentColor : null,
        };
      },
    },
  ),
);

export const themeUnlocked = (theme: SeasonalTheme, experimental: boolean, doors: number[]) => experimental || doors.includes(theme.adventDoor);
