import { create } from 'zustand';

/**
 * What the main window's pages fetched last, so a revisit shows it at once: modpack versions per
 * modpack source (keyed by the source's JSON text) and disk sizes per profile id. Clearing the
 * content cache empties it.
 */
interface PageCache {
  modpackVersions: Record<string, unknown>;
  diskSizes: Record<string, number>;
  setModpackVersions(sourceKey: string, versions: unknown): void;
  setDiskSize(profileId: string, bytes: number): void;
  clear(): void;
}

export const usePageCache = create<PageCache>()((set) => ({
  modpackVersions: {},
  diskSizes: {},
  setModpackVersions: (sourceKey, versions) => set((s) => ({ modpackVersions: { ...s.modpackVersions, [sourceKey]: versions } })),
  setDiskSize: (profileId, bytes) => set((s) => ({ diskSizes: { ...s.diskSizes, [profileId]: bytes } })),
  clear: () => set({ modpackVersions: {}, diskSizes: {} }),
}));
