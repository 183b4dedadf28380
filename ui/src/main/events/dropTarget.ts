import { create } from 'zustand';

export type DropContentType = 'Mod' | 'ResourcePack' | 'ShaderPack' | 'DataPack' | 'TandelMod';
export type DragKind = 'modpack' | 'content' | 'world' | 'unsupported';
export interface DragHover {
  kind: DragKind;
  fileNames: string[];
}

interface DropTargetStore {
  activeDropProfileId: string | null;
  activeDropContentType: DropContentType | null;
  activeMainTab: string | null;
  syncPacksDropActive: boolean;
  dragHover: DragHover | null;
  refreshCallbacks: Partial<Record<DropContentType, () => void>>;
  worldsRefresh: (() => void) | null;
  setContext(p: Partial<Pick<DropTargetStore, 'activeDropProfileId' | 'activeDropContentType' | 'activeMainTab' | 'syncPacksDropActive'>>): void;
  setDragHover(h: DragHover | null): void;
  registerRefresh(type: DropContentType, cb: () => void): void;
  unregisterRefresh(type: DropContentType): void;
  triggerRefresh(type: DropContentType): void;
  registerWorldsRefresh(cb: () => void): void;
  unregisterWorldsRefresh(): void;
  triggerWorldsRefresh(): void;
}

const sameHover = (a: DragHover | null, b: DragHover | null) =>
  a === b || (!!a && !!b && a.kind === b.kind && a.fileNames.join('\n') === b.fileNames.join('\n'));

export const useDropTargetStore = create<DropTargetStore>()((set, get) => ({
  activeDropProfileId: null,
  activeDropContentType: null,
  activeMainTab: null,
  syncPacksDropActive: false,
  dragHover: null,
  refreshCallbacks: {},
  worldsRefresh: null,
  setContext: (p) => set(p),
  setDragHover: (h) => {
    if (!sameHover(get().dragHover, h)) set({ dragHover: h });
  },
  registerRefresh: (type, cb) => set((s) => ({ refreshCallbacks: { ...s.refreshCallbacks, [type]: cb } })),
  unregisterRefresh: (type) =>
    set((s) => {
      const next = { ...s.refreshCallbacks };
      delete next[type];
      return { refreshCallbacks: next };
    }),
  triggerRefresh: (type) => get().refreshCallbacks[type]?.(),
  registerWorldsRefresh: (cb) => set({ worldsRefresh: cb }),
  unregisterWorldsRefresh: () => set({ worldsRefresh: null }),
  triggerWorldsRefresh: () => get().worldsRefresh?.(),
}));
