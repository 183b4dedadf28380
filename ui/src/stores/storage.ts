import { createJSONStorage, type PersistStorage } from 'zustand/middleware';

/** Local storage for persisted stores; an unreadable stored value reads as nothing (defaults). */
export function tolerantStorage<S>(kind: 'local' | 'session' = 'local'): PersistStorage<S> | undefined {
  return createJSONStorage<S>(() => {
    const backing = kind === 'local' ? localStorage : sessionStorage;
    return {
      getItem: (name) => {
        const raw = backing.getItem(name);
        if (raw === null) return null;
        try {
          const parsed = JSON.parse(raw);
          return parsed && typeof parsed === 'object' ? raw : null;
        } catch {
          console.warn(`Ignoring unreadable stored value of ${name}`);
          return null;
        }
      },
      setItem: (name, value) => backing.setItem(name, value),
      removeItem: (name) => backing.removeItem(name),
    };
  });
}
