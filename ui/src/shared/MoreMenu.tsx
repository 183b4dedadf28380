import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { MoreHorizontal } from 'lucide-react';
import { usePopover } from './popover';

/** A row's "…" button with its menu; the entries get the function that closes it. */
export function MoreMenu({ children }: { children: (close: () => void) => ReactNode }) {
  const { t } = useTranslation();
  const p = usePopover();
  return (
    <div className="popover-anchor inline-anchor" ref={p.ref}>
      <button className="icon-btn" aria-label={t('content.more')} onClick={() => p.setOpen(!p.open)}>
        <MoreHorizontal size={14} />
      </button>
      {p.open && (
        <div className="popover" role="menu">
          {children(() => p.setOpen(false))}
        </div>
      )}
    </div>
  );
}
