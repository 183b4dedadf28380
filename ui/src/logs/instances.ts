import { create } from 'zustand';
import { errorText, invoke } from '../shared/bridge';
import { log } from '../shared/log';
import type { ProcessMetadata } from '../main/stores/types';

export type Status = 'running' | 'starting' | 'stopping' | 'idle' | 'crashed';

export interface Instance {
  id: string;
  profileId: string;
  name: string;
  version: string;
  loader: string;
  loaderVersion: string | null;
  status: Status;
  startTime: number;
  endTime: number | null;
  memoryUsage: number;
  memoryMax: number;
  cpuUsage: number;
  picture: string | null;
  accountUuid: string | null;
  accountName: string | null;
  logSessionId: string | null;
}

export interface Metrics {
  process_id: string;
  memory_bytes: number;
  cpu_percent: number;
  timestamp?: number;
}

export function statusOf(state: unknown): Status {
  if (state === 'Running') return 'running';
  if (state === 'Starting') return 'starting';
  if (state === 'Stopping') return 'stopping';
  if (state === 'Stopped') return 'idle';
  if (state && typeof state === 'object' && 'Crashed' in state) return 'crashed';
  return 'idle';
}

export function toInstance(p: ProcessMetadata, metrics?: Metrics): Instance {
  return {
    id: p.id ?? '',
    profileId: p.profile_id,
    name: p.profile_name || 'Unknown Profile',
    version: p.minecraft_version || 'Unknown',
    loader: p.modloader ? p.modloader.toLowerCase() : 'vanilla',
    loaderVersion: p.modloader_version ?? null,
    status: statusOf(p.state),
    startTime: Date.parse(p.start_time ?? '') || 0,
    endTime: null,
    memoryUsage: metrics?.memory_bytes ?? 0,
    memoryMax: (p.memory_max_mb || 4096) * 1048576,
    cpuUsage: metrics?.cpu_percent ?? 0,
    picture: p.profile_image_url ?? null,
    accountUuid: p.account_uuid ?? null,
    accountName: p.account_name ?? null,
    logSessionId: p.log_session_id ?? null,
  };
}

interface InstanceStore {
  processes: ProcessMetadata[];
  ended: Record<string, ProcessMetadata & { endTime: number }>;
  metrics: Record<string, Metrics>;
  stopRequested: Set<string>;
  selectedId: string | null;
  loading: boolean;
  error: string | null;
  installRunning: Record<string, boolean>;
  launching: Record<string, boolean>;
  fetchProcesses(): Promise<void>;
  markEnded(p: ProcessMetadata, state?: unknown): void;
  select(id: string | null): void;
  setMetrics(m: Metrics): void;
  stop(id: string): Promise<void>;
}

export const useInstanceStore = create<InstanceStore>()((set, get) => ({
  processes: [],
  ended: {},
  metrics: {},
  stopRequested: new Set(),
  selectedId: null,
  loading: true,
  error: null,
  installRunning: {},
  launching: {},
  fetchProcesses: async () => {
    try {
      const list = (await invoke<ProcessMetadata[]>('get_processes')) ?? [];
      set((s) => {
        const ended = { ...s.ended };
        let selectedId = s.selectedId;
        for (const [id, e] of Object.entries(ended)) {
          const fresh = list.find((p) => p.profile_id === e.profile_id && p.id !== id);
          if (fresh) {
            delete ended[id];
            if (selectedId === id) selectedId = fresh.id ?? null;
          }
        }
        const stopRequested = new Set([...s.stopRequested].filter((id) => list.some((p) => p.id === id)));
        if (!selectedId) selectedId = (list.find((p) => p.state === 'Running') ?? list[0])?.id ?? null;
        return { processes: list, ended, selectedId, loading: false, error: null, stopRequested };
      });
    } catch (e) {
      log.error('Failed to fetch processes:', e);
      set({ loading: false, error: errorText(e) });
    }
  },
  markEnded: (p, state) => {
    if (!p.id) return;
    set((s) => ({ ended: { ...s.ended, [p.id!]: { ...p, state: state ?? p.state, endTime: Date.now() } } }));
  },
  select: (selectedId) => set({ selectedId }),
  setMetrics: (m) => {
    const old = get().metrics[m.process_id];
    if (old && old.memory_bytes === m.memory_bytes && old.cpu_percent === m.cpu_percent) return;
    set((s) => ({ metrics: { ...s.metrics, [m.process_id]: m } }));
  },
  stop: async (id) => {
    set((s) => ({ stopRequested: new Set(s.stopRequested).add(id) }));
    try {
      await invoke('stop_process', { processId: id });
    } catch (e) {
      log.error('Failed to stop process:', e);
      set({ error: errorText(e) });
    }
  },
}));

const ACTIVE = ['running', 'starting', 'stopping'];

/** Running, starting and stopping processes, then the ended ones not in the list, by profile id. */
export function instanceList(s: Pick<InstanceStore, 'processes' | 'ended' | 'metrics'>): Instance[] {
  const live = s.processes.map((p) => toInstance(p, p.id ? s.metrics[p.id] : undefined)).filter((i) => ACTIVE.includes(i.status));
  const ended = Object.values(s.ended)
    .filter((e) => !s.processes.some((p) => p.id === e.id && ACTIVE.includes(statusOf(p.state))))
    .map((e) => ({ ...toInstance(e), endTime: e.endTime }));
  return [...live, ...ended].sort((a, b) => (a.profileId < b.profileId ? -1 : a.profileId > b.profileId ? 1 : 0));
}
