import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { tolerantStorage } from '../../stores/storage';

export type ProjectType = 'mod' | 'modpack' | 'resourcepack' | 'shader' | 'datapack';
export const PROJECT_TYPES: ProjectType[] = ['modpack', 'mod', 'resourcepack', 'shader', 'datapack'];
export type SortType = 'Relevance' | 'Downloads' | 'Follows' | 'Newest' | 'Updated';
export type PerType = Record<ProjectType, string[]>;

/** One hit of the unified search as the browser reads it. */
export interface SearchHit {
  project_id: string;
  source: 'Modrinth' | 'CurseForge';
  project_type?: string | null;
  title: string;
  slug?: string;
  author: string;
  description: string;
  icon_url?: string | null;
  downloads: number;
  follows?: number | null;
  date_modified?: string | null;
  categories: string[];
  display_categories: string[];
}

export const emptyPerType = (): PerType => ({ mod: [], modpack: [], resourcepack: [], shader: [], datapack: [] });

export interface SearchFields {
  searchTerm: string;
  projectType: ProjectType;
  sortOrder: SortType;
  selectedCategoriesByProjectType: PerType;
  selectedLoadersByProjectType: PerType;
  selectedGameVersions: string[];
  filterClientRequired: boolean;
  filterServerRequired: boolean;
  scrollPosition: number;
  offset: number;
  searchResults: SearchHit[];
  totalHits: number;
}

export const searchStartValues = (): SearchFields => ({
  searchTerm: '',
  projectType: 'mod',
  sortOrder: 'Relevance',
  selectedCategoriesByProjectType: emptyPerType(),
  selectedLoadersByProjectType: emptyPerType(),
  selectedGameVersions: [],
  filterClientRequired: false,
  filterServerRequired: false,
  scrollPosition: 0,
  offset: 0,
  searchResults: [],
  totalHits: 0,
});

interface ContentSearchStore extends SearchFields {
  set(p: Partial<SearchFields>): void;
  setProjectType(t: string): void;
  reset(): void;
}

export const SEARCH_STORAGE_KEY = 'tandel-mod-search';

const isProjectType = (t: string): t is ProjectType => (PROJECT_TYPES as string[]).includes(t);

/** The window's one search state: kept in session storage, so it outlives navigation but not a restart. */
export const useContentSearchStore = create<ContentSearchStore>()(
  persist(
    (set) => ({
      ...searchStartValues(),
      set: (p) => set(p),
      setProjectType: (t) => set({ projectType: isProjectType(t) ? t : 'mod' }),
      reset: () => set(searchStartValues()),
    }),
    {
      name: SEARCH_STORAGE_KEY,
      storage: tolerantStorage<Partial<SearchFields>>('session'),
      partialize: (s): Partial<SearchFields> => {
        const { set: _s, setProjectType: _p, reset: _r, ...fields } = s;
        return fields;
      },
      merge: (stored, current) => {
        const s = (stored ?? {}) as Partial<SearchFields>;
        return {
          ...current,
          ...s,
          selectedCategoriesByProjectType: { ...emptyPerType(), ...(s.selectedCategoriesByProjectType ?? {}) },
          selectedLoadersByProjectType: { ...emptyPerType(), ...(s.selectedLoadersByProjectType ?? {}) },
        };
      },
    },
  ),
);

/** The part of the search the add-content drawer saves on opening and writes back on closing. */
export type SavedSearch = Pick<
  SearchFields,
  | 'searchTerm'
  | 'projectType'
  | 'sortOrder'
  | 'selectedCategoriesByProjectType'
  | 'selectedLoadersByProjectType'
  | 'selectedGameVersions'
  | 'filterClientRequired'
  | 'filterServerRequired'
  | 'searchResults'
  | 'totalHits'
  | 'offset'
  | 'scrollPosition'
>;

export function saveSearch(): SavedSearch {
  const s = useContentSearchStore.getState();
  return {
    searchTerm: s.searchTerm,
    projectType: s.projectType,
    sortOrder: s.sortOrder,
    selectedCategoriesByProjectType: s.selectedCategoriesByProjectType,
    selectedLoadersByProjectType: s.selectedLoadersByProjectType,
    selectedGameVersions: s.selectedGameVersions,
    filterClientRequired: s.filterClientRequired,
    filterServerRequired: s.filterServerRequired,
    // The page's results go with it, so the page shows its own hits again without a search.
    searchResults: s.searchResults,
    totalHits: s.totalHits,
    offset: s.offset,
    scrollPosition: s.scrollPosition,
  };
}
