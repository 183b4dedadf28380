import { useEffect } from 'react';
import { create } from 'zustand';

/**
 * The layers that cover the whole frame now (the welcome screen, the full-window picture viewer):
 * the frame under them, its background layers and the start page's figure, is not seen, and
 * nothing in it animates.
 */
export const useFrameCovers = create<{ count: number }>()(() => ({ count: 0 }));

/** Counts the calling layer as covering the frame while `on` holds and it is mounted. */
export function useCoverFrame(on = true): void {
  useEffect(() => {
    if (!on) return;
    useFrameCovers.setState((s) => ({ count: s.count + 1 }));
    return () => useFrameCovers.setState((s) => ({ count: s.count - 1 }));
  }, [on]);
}

export const useFrameCovered = (): boolean => useFrameCovers((s) => s.count > 0);
