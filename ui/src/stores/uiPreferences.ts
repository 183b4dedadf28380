import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { ACCENT_PRESETS, applyAccent, applyRadius, clampRadius, customAccent, type AccentColor } from '../shared/theme';
import { i18n, isLanguageCode, THEME_STORAGE_KEY } from '../i18n';
import { tolerantStorage } from './storage';

export interface UiPreferences {
  accentColor: AccentColor;
  isBackgroundAnimationEnabled: boolean;
  showNavLabels: boolean;
  isDetailViewSidebarOnLeft: boolean;
  profileGroupingCriterion: string;
  staticBackground: boolean;
  hasAcceptedTermsOfService: boolean;
  hasAcceptedCapeGuidelines: boolean;
  customColorHistory: string[];
  borderRadius: number;
  collapsedProfileGroups: string[];
  profilesTabActiveGroup: string;
  profilesTabSortBy: string;
  profilesTabVersionFilters: string[];
  profilesTabLayoutMode: 'list' | 'grid' | 'compact';
  openContextMenuId: string | null;
  modSource: 'Modrinth' | 'CurseForge';
  newsSectionWidth: number;
  featureMode: boolean;
  language: string;
}

export interface UiPreferenceActions {
  setAccentColor(accent: AccentColor): void;
  setCustomAccent(hexText: string): void;
  setBorderRadius(radius: number): void;
  setLanguage(language: string): void;
  setPreferences(partial: Partial<UiPreferences>): void;
}

export const UI_PREFERENCES_VERSION = 3;
const LEGACY_FEATURED_MODE = 'featured';

export function defaultUiPreferences(): UiPreferences {
  return {
    accentColor: ACCENT_PRESETS.crimson,
    isBackgroundAnimationEnabled: true,
    showNavLabels: true,
    isDetailViewSidebarOnLeft: true,
    profileGroupingCriterion: 'group',
    staticBackground: true,
    hasAcceptedTermsOfService: false,
    hasAcceptedCapeGuidelines: false,
    customColorHistory: [],
    borderRadius: 6,
    collapsedProfileGroups: [],
    profilesTabActiveGroup: 'all',
    profilesTabSortBy: 'last_played',
    profilesTabVersionFilters: [],
    profilesTabLayoutMode: 'list',
    openContextMenuId: null,
    modSource: 'Modrinth',
    newsSectionWidth: 375,
    featureMode: false,
    language: 'en',
  };
}

/** Stored state of an older version brought up to the current one. */
export function migrateUiPreferences(persisted: unknown, version: number): Partial<UiPreferences> {
  const state = (persisted && typeof persisted === 'object' ? { ...(persisted as object) } : {}) as Record<string, unknown>;
  if (version < 1) {
    state.accentColor = ACCENT_PRESETS.crimson;
    state.isBackgroundAnimationEnabled = true;
  }
  if (version < 3) state.borderRadius = 6;
  return state as Partial<UiPreferences>;
}

/** What every load does after any migration. */
export function normaliseLoaded(loaded: Record<string, unknown>): Partial<UiPreferences> {
  const state = { ...loaded };
  if (state.profileGroupingCriterion === 'none') state.profileGroupingCriterion = 'group';
  for (const list of ['customColorHistory', 'collapsedProfileGroups', 'profilesTabVersionFilters'])
    if (!Array.isArray(state[list])) state[list] = [];
  if ('featuredLaunchMode' in state) {
    const legacy = state.featuredLaunchMode;
    if (typeof legacy === 'string' && legacy !== '') state.featureMode = legacy === LEGACY_FEATURED_MODE;
    delete state.featuredLaunchMode;
  }
  if (typeof state.borderRadius === 'number') state.borderRadius = clampRadius(state.borderRadius);
  const accent = state.accentColor as AccentColor | undefined;
  if (!accent || typeof accent !== 'object' || typeof accent.value !== 'string') delete state.accentColor;
  return state as Partial<UiPreferences>;
}

function applyToDocument(s: UiPreferences) {
  if (typeof document === 'undefined') return;
  applyAccent(s.accentColor);
  applyRadius(s.borderRadius);
}

export const useUiPreferenceStore = create<UiPreferences & UiPreferenceActions>()(
  persist(
    (set) => ({
      ...defaultUiPreferences(),
      setAccentColor: (accentColor) => set({ accentColor }),
      setCustomAccent: (hexText) =>
        set((s) => {
          const accent = customAccent(hexText);
          const history = [accent.value, ...s.customColorHistory.filter((c) => c !== accent.value)].slice(0, 10);
          return { accentColor: accent, customColorHistory: history };
        }),
      setBorderRadius: (radius) => set({ borderRadius: clampRadius(radius) }),
      setLanguage: (language) => {
        if (!isLanguageCode(language)) return;
        set({ language });
        void i18n.changeLanguage(language);
      },
      setPreferences: (partial) => set(partial),
    }),
    {
      name: THEME_STORAGE_KEY,
      version: UI_PREFERENCES_VERSION,
      storage: tolerantStorage<UiPreferences>(),
      partialize: (s) => {
        const { setAccentColor, setCustomAccent, setBorderRadius, setLanguage, setPreferences, ...data } = s;
        return data as UiPreferences;
      },
      migrate: (persisted, version) => migrateUiPreferences(persisted, version) as UiPreferences,
      merge: (persisted, current) => ({
        ...current,
        ...normaliseLoaded((persisted ?? {}) as Record<string, unknown>),
      }),
      onRehydrateStorage: () => (state) => {
        if (!state) return;
        if (isLanguageCode(state.language) && state.language !== i18n.language) void i18n.changeLanguage(state.language);
      },
    },
  ),
);

// Applied now (the stored state is read synchronously on creation) and on every change,
// so the first paint already has the user's colours.
applyToDocument(useUiPreferenceStore.getState());
useUiPreferenceStore.subscribe((s, prev) => {
  if (s.accentColor !== prev.accentColor || s.borderRadius !== prev.borderRadius) applyToDocument(s);
});
