import type { ReactNode } from 'react';
import { Minus, Square, X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { ownWindow } from './bridge';
import { log } from './log';

function control(op: () => Promise<unknown>) {
  op().catch((e) => log.error('Window control failed:', e));
}

/** Drags the window from any part of the bar that is not a button. */
export function startDrag(e: React.MouseEvent) {
  if (e.button !== 0) return;
  if ((e.target as HTMLElement).closest('button, input, a, [data-no-drag]')) return;
  ownWindow.startDragging().catch(() => undefined);
}

/** The title bar of secondary windows (log windows, clip editor). */
export function WindowTitleBar({
  title,
  subtitle,
  extra,
  closeDisabled,
  onClose,
}: {
  title?: string;
  subtitle?: string;
  extra?: ReactNode;
  closeDisabled?: boolean;
  /** The page decides about closing (asks first); without it the button closes the window. */
  onClose?: () => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="titlebar" onMouseDown={startDrag}>
      <img src="/logo.png" alt="" width={16} height={16} className="titlebar-logo" />
      <span className="titlebar-title">{title ?? t('logs.window_title')}</span>
      {subtitle && (
        <>
          <span className="titlebar-sep">/</span>
          <span className="titlebar-subtitle">{subtitle}</span>
        </>
      )}
      <div className="titlebar-stretch" />
      {extra}
      <button type="button" className="titlebar-btn" title={t('window.minimize')} onClick={() => control(ownWindow.minimize)}>
        <Minus size={14} />
      </button>
      <button type="button" className="titlebar-btn" title={t('window.maximize')} onClick={() => control(ownWindow.toggleMaximize)}>
        <Square size={12} />
      </button>
      <button
        type="button"
        className="titlebar-btn titlebar-close"
        title={t('window.close')}
        disabled={closeDisabled}
        onClick={() => (onClose ? onClose() : control(ownWindow.close))}
      >
        <X size={14} />
      </button>
    </div>
  );
}
