import { useEffect, useState } from 'react';

type Page = Pick<Document, 'hidden' | 'hasFocus' | 'addEventListener' | 'removeEventListener' | 'documentElement'>;
type Frame = Pick<Window, 'addEventListener' | 'removeEventListener'>;

/**
 * Whether the player sees the window as the one they work in: shown (not hidden, minimised or
 * unmapped) and focused. Nothing animates in a window that is not: the web engine composites the
 * whole window for every frame an animation asks for, seen or not.
 */
export function windowSeen(page: Page = document): boolean {
  return !page.hidden && page.hasFocus();
}

/** Calls `change` with the window's seen state whenever it may have changed; returns the removal. */
export function onWindowSeen(change: (seen: boolean) => void, page: Page = document, frame: Frame = window): () => void {
  const update = () => change(windowSeen(page));
  page.addEventListener('visibilitychange', update);
  frame.addEventListener('focus', update);
  frame.addEventListener('blur', update);
  return () => {
    page.removeEventListener('visibilitychange', update);
    frame.removeEventListener('focus', update);
    frame.removeEventListener('blur', update);
  };
}

export function useWindowSeen(): boolean {
  const [seen, setSeen] = useState(() => windowSeen());
  useEffect(() => {
    setSeen(windowSeen());
    return onWindowSeen(setSeen);
  }, []);
  return seen;
}

/**
 * Marks the page's root "window-unseen" while the window is not seen; the styles pause every CSS
 * animation under that mark (the snow, spinners, pulses), each keeping its place for when the
 * window is seen again.
 */
export function markUnseenWindow(page: Page = document, frame: Frame = window): () => void {
  const mark = (seen: boolean) => page.documentElement.classList.toggle('window-unseen', !seen);
  mark(windowSeen(page));
  return onWindowSeen(mark, page, frame);
}
