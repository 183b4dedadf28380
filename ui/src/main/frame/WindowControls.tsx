import { useEffect, useState } from 'react';
import { Copy, Minus, Square, X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { exitProcess, ownWindow } from '../../shared/bridge';
import { log } from '../../shared/log';

/**
 * Quits the launcher through the window's own close request, the road the window manager's
 * close takes too: the program first closes an open clip editor and exits once that window is
 * gone, or goes on when the user keeps editing there. Should the request itself fail, the
 * launcher quits anyway.
 */
async function closeApp() {
  try {
    await ownWindow.close();
  } catch (e) {
    log.error('Window control failed:', e);
    await exitProcess(0).catch((err) => log.error('Window control failed:', err));
  }
}

export function WindowControls() {
  const { t } = useTranslation();
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const read = () => void ownWindow.isMaximized().then((m) => setMaximized(m === true), () => undefined);
    read();
    window.addEventListener('resize', read);
    return () => window.removeEventListener('resize', read);
  }, []);
  const run = (op: () => Promise<unknown>) => () => void op().catch((e) => log.error('Window control failed:', e));
  return (
    <div className="window-controls" data-no-drag>
      <button className="wc-btn" title={t('window.minimize')} onClick={run(ownWindow.minimize)}>
        <Minus size={14} />
      </button>
      <button className="wc-btn" title={t('window.maximize')} onClick={run(ownWindow.toggleMaximize)}>
        {maximized ? <Copy size={12} /> : <Square size={12} />}
      </button>
      <button className="wc-btn wc-close" title={t('window.close')} onClick={() => void closeApp()}>
        <X size={14} />
      </button>
    </div>
  );
}

const EDGES: [string, React.CSSProperties][] = [
  ['North', { top: 2, left: 4, right: 4, height: 1 }],
  ['South', { bottom: 2, left: 4, right: 4, height: 1 }],
  ['West', { left: 2, top: 4, bottom: 4, width: 1 }],
  ['East', { right: 2, top: 4, bottom: 4, width: 1 }],
  ['NorthWest', { top: 2, left: 2, width: 2, height: 2 }],
  ['NorthEast', { top: 2, right: 2, width: 2, height: 2 }],
  ['SouthWest', { bottom: 2, left: 2, width: 2, height: 2 }],
  ['SouthEast', { bottom: 2, right: 2, width: 2, height: 2 }],
];

/** The frameless window's resize edges. */
export function ResizeHandles() {
  return (
    <>
      {EDGES.map(([dir, style]) => (
        <div
          key={dir}
          className={`resize-handle resize-${dir}`}
          style={{ position: 'fixed', zIndex: 9999, ...style }}
          onMouseDown={(e) => {
            if (e.button !== 0) return;
            ownWindow.startResizeDragging(dir).catch((err) => log.error('Resize failed:', err));
          }}
        />
      ))}
    </>
  );
}
