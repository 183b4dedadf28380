import { useEffect, useRef, useState, type RefObject } from 'react';

/** While active, a press outside the element or the Escape key calls `onDismiss`. */
export function useDismiss(ref: RefObject<HTMLElement | null>, onDismiss: () => void, active = true): void {
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;
  useEffect(() => {
    if (!active) return;
    const away = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) dismiss.current();
    };
    const key = (e: KeyboardEvent) => e.key === 'Escape' && dismiss.current();
    document.addEventListener('mousedown', away);
    window.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('mousedown', away);
      window.removeEventListener('keydown', key);
    };
  }, [active, ref]);
}

/** An anchored popover's open state, closed by a press outside its anchor or by Escape. */
export function usePopover() {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(ref, () => setOpen(false), open);
  return { open, setOpen, ref };
}
