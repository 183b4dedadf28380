import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { motion, useReducedMotion } from 'motion/react';
import { AlertTriangle, CheckCircle2, Download, Info, Loader2, Package, X } from 'lucide-react';
import { invoke, listen, ownWindow } from '../shared/bridge';
import { startDrag } from '../shared/TitleBar';
import { useUiPreferenceStore } from '../stores/uiPreferences';
import { applyStoredFont } from '../stores/fontPreferences';

interface UpdaterStatus {
  status: string;
  message?: string;
  progress?: unknown;
}

export interface UpdaterView {
  status: string;
  statusText: string;
  progress: number | null;
}

/** The page state after one "updater_status" event. */
export function applyUpdaterEvent(p: UpdaterStatus, translate: (k: string) => string): UpdaterView {
  const keyed: Record<string, string> = { checking: 'updater.checking', pending: 'updater.found', installing: 'updater.installing' };
  const statusText = keyed[p.status] ? translate(keyed[p.status]) : (p.message ?? '');
  const pr = p.progress;
  const progress = p.status === 'downloading' && typeof pr === 'number' && pr >= 0 && pr <= 100 ? pr : null;
  return { status: p.status, statusText, progress };
}

export function Updater() {
  const { t } = useTranslation();
  const accent = useUiPreferenceStore((s) => s.accentColor);
  const animations = useUiPreferenceStore((s) => s.isBackgroundAnimationEnabled);
  const reduced = useReducedMotion();
  const [themeReady, setThemeReady] = useState(() => !!accent?.value);
  const [view, setView] = useState<UpdaterView>({ status: 'checking', statusText: '', progress: null });
  const [version, setVersion] = useState<string | null>(null);
  const failedRef = useRef(false);

  useEffect(() => {
    if (themeReady) return;
    const id = setInterval(() => {
      if (useUiPreferenceStore.getState().accentColor?.value) {
        setThemeReady(true);
        clearInterval(id);
      }
    }, 50);
    return () => clearInterval(id);
  }, [themeReady]);

  useEffect(() => {
    applyStoredFont();
    invoke<string>('get_app_version').then(setVersion, () => setVersion(null));
    let off: (() => void) | null = null;
    let gone = false;
    listen<UpdaterStatus>('updater_status', (e) => {
      const p = e.payload ?? { status: '' };
      const next = applyUpdaterEvent(p, (k) => t(k));
      if (p.status === 'error') failedRef.current = true;
      // A failed update keeps its visible window open for the user; "close" after "error"
      // closes only a window nobody sees.
      if (p.status === 'close' && failedRef.current) {
        if (document.visibilityState !== 'hidden') return;
      }
      setView(next);
      if (p.status === 'uptodate' || p.status === 'finished')
        ownWindow.close().catch((err) => console.error('Failed to close updater window on completion:', err));
      else if (p.status === 'close')
        ownWindow.close().catch((err) => console.error("Failed to close updater window on 'close' event:", err));
    }).then(
      (o) => (gone ? o() : (off = o)),
      (e) => console.error('Failed to listen for updater events:', e),
    );
    return () => {
      gone = true;
      try {
        off?.();
      } catch (e) {
        console.error('Failed to unlisten updater events:', e);
      }
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one subscription for the window's life: resubscribing on a language change could miss a status event
  }, []);

  if (!themeReady)
    return (
      <div className="updater-loading small dim" data-testid="updater-loading">
        {t('updater.loading_theme')}
      </div>
    );

  const done = view.status === 'uptodate' || view.status === 'finished';
  const failed = view.status === 'error';
  const line = done
    ? t('updater.complete')
    : view.status === 'downloading' && view.progress !== null
      ? t('updater.downloading_step')
      : view.statusText || t('updater.initializing');
  const bar = done ? 100 : (view.progress ?? 0);
  const Icon =
    view.status === 'checking' ? Loader2 : view.status === 'downloading' ? Download : view.status === 'installing' ? Package : done ? CheckCircle2 : failed ? AlertTriangle : Info;
  const animate = animations && !reduced;
  const close = () => ownWindow.close().catch((e) => console.error('Failed to close updater window:', e));
  return (
    <div className="updater">
      <div className="updater-titlebar" onMouseDown={startDrag}>
        <img src="/logo.png" alt="" width={14} height={14} />
        <span>RivedOvuzod</span>
        <div className="grow" />
        {version && <span className="dim small">v{version}</span>}
        {failed && (
          <button className="icon-btn" title={t('common.close')} onClick={close}>
            <X size={14} />
          </button>
        )}
      </div>
      <motion.div
        className="updater-center"
        onMouseDown={startDrag}
        initial={animate ? { opacity: 0, y: 6 } : false}
        animate={{ opacity: 1, y: 0 }}
        transition={{ duration: 0.26, ease: 'easeOut' }}
      >
        <img src="/logo.png" alt="" width={56} height={56} />
        <h1>RivedOvuzod</h1>
        <p className="dim">{t('updater.title')}</p>
      </motion.div>
      <div className="updater-bottom">
        <div className={`updater-status${failed ? ' failed' : ''}`} data-testid="updater-status">
          <Icon size={14} className={view.status === 'checking' ? 'spin' : done ? 'ok-text' : failed ? 'err-text' : ''} />
          <span className="updater-text" data-testid="updater-text">
            {line}
          </span>
          {view.progress !== null && !done && (
            <span className="mono" data-testid="updater-percent">
              {view.progress}%
            </span>
          )}
        </div>
        <div className="updater-track">
          <motion.div
            className={`updater-bar${failed ? ' failed' : ''}`}
            data-testid="updater-bar"
            data-width={`${bar}%`}
            initial={false}
            animate={{ width: `${bar}%` }}
            transition={{ duration: 0.3, ease: 'easeOut' }}
            style={{ width: `${bar}%` }}
          />
        </div>
        {failed && (
          <button className="btn btn-sm btn-ghost" onClick={close}>
            {t('common.close')}
          </button>
        )}
      </div>
    </div>
  );
}
