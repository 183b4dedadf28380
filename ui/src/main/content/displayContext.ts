import { useEffect } from 'react';
import { create } from 'zustand';

/** Whether the browser shows inside a profile ("detail") or on its own page ("standalone"). */
export const useDisplayContextStore = create<{ context: 'standalone' | 'detail'; set(c: 'standalone' | 'detail'): void }>()((set) => ({
  context: 'standalone',
  set: (context) => set({ context }),
}));

/** Holds the context while the caller is shown; back to "standalone" when it closes. */
export function useDisplayContext(context: 'standalone' | 'detail') {
  useEffect(() => {
    useDisplayContextStore.getState().set(context);
    return () => useDisplayContextStore.getState().set('standalone');
  }, [context]);
}
