import { create } from 'zustand';

/** The content browser's search request that other views set before navigating to it. */
export const useContentSearchStore = create<{ projectType: string; setProjectType(t: string): void }>()((set) => ({
  projectType: 'mod',
  setProjectType: (projectType) => set({ projectType }),
}));
