import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { errorText, invoke } from '../../shared/bridge';
import { tolerantStorage } from '../../stores/storage';

export interface PingInfo {
  description: string | null;
  description_json: unknown;
  version_name: string | null;
  version_protocol: number | null;
  players_online: number | null;
  players_max: number | null;
  favicon_base64: string | null;
  latency_ms: number | null;
  error: string | null;
}

type Callback = (info: PingInfo) => void;

interface PingStore {
  cache: Record<string, { info: PingInfo; timestamp: number }>;
  pinging: Set<string>;
  subscribers: Map<string, Set<Callback>>;
  get(address: string): PingInfo | undefined;
  subscribe(address: string, cb: Callback): () => void;
  ping(address: string): Promise<void>;
  clear(address?: string): void;
}

const failedInfo = (error: string): PingInfo => ({
  description: null,
  description_json: null,
  version_name: null,
  version_protocol: null,
  players_online: null,
  players_max: null,
  favicon_base64: null,
  latency_ms: null,
  error,
});

export const useServerPingStore = create<PingStore>()(
  persist(
    (set, get) => ({
      cache: {},
      pinging: new Set(),
      subscribers: new Map(),
      get: (address) => {
        void get().ping(address);
        const c = get().cache[address];
        return c && !c.info.error ? c.info : undefined;
      },
      subscribe: (address, cb) => {
        const subs = get().subscribers;
        if (!subs.has(address)) subs.set(address, new Set());
        subs.get(address)!.add(cb);
        return () => subs.get(address)?.delete(cb);
      },
      ping: async (address) => {
        if (get().pinging.has(address)) return;
        set((s) => ({ pinging: new Set(s.pinging).add(address) }));
        let info: PingInfo;
        try {
          info = await invoke<PingInfo>('ping_minecraft_server', { address });
          if (!info.error) set((s) => ({ cache: { ...s.cache, [address]: { info, timestamp: Date.now() } } }));
        } catch (e) {
          info = failedInfo(errorText(e));
        } finally {
          set((s) => {
            const next = new Set(s.pinging);
            next.delete(address);
            return { pinging: next };
          });
        }
        get().subscribers.get(address)?.forEach((cb) => cb(info));
      },
      clear: (address) =>
        set((s) => {
          if (!address) return { cache: {} };
          const next = { ...s.cache };
          delete next[address];
          return { cache: next };
        }),
    }),
    {
      name: 'server-ping-cache',
      storage: tolerantStorage(),
      partialize: (s) => ({ cache: s.cache }) as unknown as PingStore,
    },
  ),
);
