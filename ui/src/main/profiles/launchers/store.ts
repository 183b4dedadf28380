import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { errorText, invoke } from '../../../shared/bridge';
import { log } from '../../../shared/log';
import { tolerantStorage } from '../../../stores/storage';
import { foldedAtStart, launcherKey, type DetectedLauncher, type ExternalInstance } from './logic';

/** What the user keeps between starts: the launcher folders added by hand. */
export const useLauncherImportPrefs = create<{ manualPaths: string[]; bannerDismissed: boolean; addPath(p: string): void; removePath(p: string): void }>()(
  persist(
    (set) => ({
      manualPaths: [],
      bannerDismissed: false,
      addPath: (p) => set((s) => ({ manualPaths: s.manualPaths.includes(p) ? s.manualPaths : [...s.manualPaths, p] })),
      removePath: (p) => set((s) => ({ manualPaths: s.manualPaths.filter((x) => x !== p) })),
    }),
    {
      name: 'tandel-launcher-import',
      storage: tolerantStorage(),
      partialize: (s) => ({ manualPaths: s.manualPaths, bannerDismissed: s.bannerDismissed }) as never,
    },
  ),
);

type Phase = 'idle' | 'loading' | 'ready' | 'error';

interface LauncherImportState {
  phase: Phase;
  error: string | null;
  launchers: DetectedLauncher[];
  instances: Record<string, ExternalInstance[]>;
  instancePhase: Record<string, 'loading' | 'ready' | 'error'>;
  instanceError: Record<string, string>;
  folded: Set<string>;
  selected: Set<string>;
  search: string;
  /** Instance folder → id of the profile it became in this window. */
  imported: Record<string, string>;
  scan(): Promise<void>;
  loadInstances(key: string): Promise<void>;
  set(p: Partial<LauncherImportState>): void;
}

const start = { phase: 'idle' as Phase, error: null, launchers: [], instances: {}, instancePhase: {}, instanceError: {}, folded: new Set<string>(), selected: new Set<string>(), search: '', imported: {} };

/** The dialog's state for this window (kept while the window lives, so reopening shows the same list). */
export const useLauncherImport = create<LauncherImportState>()((set, get) => ({
  ...start,
  set: (p) => set(p),
  scan: async () => {
    set({ phase: 'loading', error: null, instances: {}, instancePhase: {}, instanceError: {} });
    try {
      const found = await invoke<DetectedLauncher[]>('scan_external_launchers');
      const launchers = Array.isArray(found) ? [...found] : [];
      for (const path of useLauncherImportPrefs.getState().manualPaths) {
        if (launchers.some((l) => l.root === path)) continue;
        try {
          const l = await invoke<DetectedLauncher | null>('add_external_launcher_root', { params: { path } });
          if (l && !launchers.some((x) => x.root === l.root)) launchers.push(l);
        } catch (e) {
          log.warn(`[LauncherImport] Manual root '${path}' failed: ${errorText(e)}`);
        }
      }
      const folded = foldedAtStart(launchers);
      log.info(`[LauncherImport] Found ${launchers.length} launchers`);
      set({ phase: 'ready', launchers, folded });
      await Promise.all(launchers.filter((l) => !folded.has(launcherKey(l))).map((l) => get().loadInstances(launcherKey(l))));
    } catch (e) {
      const error = errorText(e);
      log.error(`[LauncherImport] Scan failed: ${error}`);
      set({ phase: 'error', error });
    }
  },
  loadInstances: async (key) => {
    const s = get();
    if (s.instancePhase[key] === 'loading' || s.instancePhase[key] === 'ready') return;
    const l = s.launchers.find((x) => launcherKey(x) === key);
    if (!l) return;
    set((st) => ({ instancePhase: { ...st.instancePhase, [key]: 'loading' } }));
    try {
      const list = await invoke<ExternalInstance[]>('list_external_instances', { params: { launcher: l.launcher, root: l.root } });
      set((st) => ({ instances: { ...st.instances, [key]: Array.isArray(list) ? list : [] }, instancePhase: { ...st.instancePhase, [key]: 'ready' } }));
    } catch (e) {
      set((st) => ({ instancePhase: { ...st.instancePhase, [key]: 'error' }, instanceError: { ...st.instanceError, [key]: errorText(e) } }));
    }
  },
}));

export const resetLauncherImportForTests = () => useLauncherImport.setState({ ...start, folded: new Set(), selected: new Set() });
