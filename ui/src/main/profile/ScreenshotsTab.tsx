import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Copy, FolderOpen, ImageOff, RefreshCw, Trash2 } from 'lucide-react';
import { assetUrl, errorText, invoke, revealItemInDir, writeClipboardImage } from '../../shared/bridge';
import { hideModal, ModalFrame, showConfirm, showModal } from '../../shared/modals';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { t as translate } from '../../i18n';
import { timeOf } from '../profiles/listLogic';
import type { Profile } from '../stores/types';
import { formatRelative } from './pageLogic';
import { useSlowFlag } from '../../shared/timers';
import { BatchBar, LoadFailed, removeEach, useSelection } from './tabParts';
import { EmptyState } from '../../shared/EmptyState';

export interface Screenshot {
  path: string;
  filename: string;
  modified?: string | null;
}

/** How near the visible area a tile must come before its preview is asked for. */
export const PREVIEW_MARGIN_PX = 300;

/**
 * Calls `onNear` once, the first time the element comes within the margin of the scroll box
 * `root` holds. The box itself is the observer's root: measured against the window instead,
 * a tile below the box's edge is cut off by the box and counts as far away however close it is.
 */
function useNearView(root: RefObject<HTMLElement | null>, onNear: () => void) {
  const ref = useRef<HTMLDivElement>(null);
  const done = useRef(false);
  const cb = useRef(onNear);
  cb.current = onNear;
  useEffect(() => {
    const el = ref.current;
    if (!el || done.current || typeof IntersectionObserver === 'undefined') return;
    const obs = new IntersectionObserver(
      (entries) => {
        if (done.current || !entries.some((e) => e.isIntersecting)) return;
        done.current = true;
        obs.disconnect();
        cb.current();
      },
      { root: root.current, rootMargin: `${PREVIEW_MARGIN_PX}px` },
    );
    obs.observe(el);
    return () => obs.disconnect();
  }, [root]);
  return ref;
}

function Tile({
  shot,
  scrollBox,
  selected,
  selecting,
  now,
  onToggle,
  onOpen,
}: {
  shot: Screenshot;
  scrollBox: RefObject<HTMLElement | null>;
  selected: boolean;
  selecting: boolean;
  now: number;
  onToggle: () => void;
  onOpen: () => void;
}) {
  const { t } = useTranslation();
  const [preview, setPreview] = useState<string | null | 'failed'>(null);
  const ref = useNearView(scrollBox, () => {
    invoke<{ base64_image?: string }>('get_image_preview', { payload: { path: shot.path, width: 480, height: 270, quality: 75 } }).then(
      (a) => setPreview(a?.base64_image ? `data:image/jpeg;base64,${a.base64_image}` : 'failed'),
      (e) => {
        log.warn('Screenshot preview failed:', e);
        setPreview('failed');
      },
    );
  });
  return (
    <div ref={ref} className={`shot-tile${selected ? ' selected' : ''}`} data-testid="shot-tile" data-path={shot.path} onClick={() => (selecting ? onToggle() : onOpen())}>
      <div className="shot-image">
        {preview === 'failed' ? <ImageOff size={28} aria-label={t('screenshots.preview_failed')} /> : preview ? <img src={preview} alt={shot.filename} /> : null}
      </div>
      <div className="row gap small">
        <span className="grow dim">{formatRelative(shot.modified, now, t)}</span>
        <button
          className={`icon-btn${selected ? ' on' : ''}`}
          aria-label={selected ? t('screenshots.deselect') : t('screenshots.select')}
          title={selected ? t('screenshots.deselect') : t('screenshots.select')}
          onClick={(e) => {
            e.stopPropagation();
            onToggle();
          }}
        >
          <Check size={12} />
        </button>
      </div>
    </div>
  );
}

function Viewer({ shot, onDeleted }: { shot: Screenshot; onDeleted: (path: string) => void }) {
  const { t } = useTranslation();
  const [loaded, setLoaded] = useState(false);
  const modalId = 'screenshot-viewer';
  const close = () => hideModal(modalId);
  const url = assetUrl(shot.path);
  const copy = async () => {
    const id = 'copy-screenshot';
    toast.loading(t('screenshots.copying'), { id });
    try {
      const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
      await writeClipboardImage(bytes);
      toast.success(t('screenshots.copied'), { id });
    } catch (e) {
      toast.error(t('screenshots.copy_failed', { error: errorText(e) }), { id });
    }
  };
  const reveal = () =>
    revealItemInDir(shot.path).catch((e) => {
      log.error('Revealing the screenshot failed:', e);
      toast.error(t('screenshots.open_location_failed'));
    });
  const remove = async () => {
    const id = `delete-screenshot-${shot.path}`;
    toast.loading(t('screenshots.deleting', { name: shot.filename }), { id });
    try {
      await invoke('delete_file', { filePath: shot.path });
      toast.success(t('screenshots.deleted', { name: shot.filename }), { id });
      onDeleted(shot.path);
      close();
    } catch (e) {
      toast.error(t('screenshots.delete_failed', { error: errorText(e) }), { id });
    }
  };
  return (
    <ModalFrame
      title={shot.filename}
      size="xl"
      onClose={close}
      headerActions={
        loaded && (
          <>
            <button className="icon-btn" title={t('screenshots.copy_image')} aria-label={t('screenshots.copy_image')} onClick={() => void copy()}>
              <Copy size={14} />
            </button>
            <button className="icon-btn" title={t('screenshots.open_location')} aria-label={t('screenshots.open_location')} onClick={() => void reveal()}>
              <FolderOpen size={14} />
            </button>
            <button className="icon-btn" title={t('screenshots.delete_screenshot')} aria-label={t('screenshots.delete_screenshot')} onClick={() => void remove()}>
              <Trash2 size={14} />
            </button>
          </>
        )
      }
    >
      <img src={url} alt={shot.filename} style={{ maxHeight: 'calc(85vh - 150px)', maxWidth: '100%' }} onLoad={() => setLoaded(true)} />
    </ModalFrame>
  );
}

export function ScreenshotsTab({ profile }: { profile: Profile }) {
  const { t } = useTranslation();
  const [shots, setShots] = useState<Screenshot[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [newest, setNewest] = useState(true);
  const { selected, setSelected, toggle, keepOnly } = useSelection();
  const slow = useSlowFlag(busy);
  const alive = useRef(true);
  const scrollBox = useRef<HTMLDivElement>(null);
  const now = Date.now();

  const load = useCallback(async () => {
    setBusy(true);
    setError(null);
    try {
      const list = await invoke<Screenshot[]>('list_profile_screenshots', { profileId: profile.id });
      if (!alive.current) return;
      const l = Array.isArray(list) ? list : [];
      setShots(l);
      keepOnly((p) => l.some((x) => x.path === p));
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  }, [profile.id, keepOnly]);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  const sorted = useMemo(() => {
    const at = (s: Screenshot) => timeOf(s.modified) ?? 0;
    return [...(shots ?? [])].sort((a, b) => (newest ? at(b) - at(a) : at(a) - at(b)));
  }, [shots, newest]);


  const removed = (path: string) => {
    setShots((l) => (l ? l.filter((x) => x.path !== path) : l));
    setSelected((s) => {
      const next = new Set(s);
      next.delete(path);
      return next;
    });
  };

  const deleteSelected = () => {
    const paths = [...selected];
    showConfirm('delete-screenshots', {
      title: t('screenshots.batch_delete_title'),
      text: t('screenshots.batch_delete_question', { count: paths.length }),
      confirmLabel: t('screenshots.batch_delete_button', { count: paths.length }),
      onConfirm: async () => {
        const deleted = await removeEach(
          paths,
          (filePath) => invoke('delete_file', { filePath }),
          (filePath, e) => log.warn(`Deleting ${filePath} failed:`, e),
        );
        toast.success(translate('screenshots.batch_deleted', { count: deleted }));
        setSelected(new Set());
        void load();
      },
    });
  };

  let body;
  if (error !== null)
    body = <LoadFailed error={error} onRetry={() => void load()} />;
  else if (shots === null) body = slow ? <div className="empty-state dim">{t('worlds.loading')}</div> : null;
  else if (shots.length === 0)
    body = <EmptyState title={t('screenshots.empty_title')} hint={t('screenshots.empty_hint')} />;
  else
    body = (
      <div className="shot-grid">
        {sorted.map((s) => (
          <Tile
            key={s.path}
            shot={s}
            scrollBox={scrollBox}
            now={now}
            selected={selected.has(s.path)}
            selecting={selected.size > 0}
            onToggle={() => toggle(s.path)}
            onOpen={() => showModal('screenshot-viewer', <Viewer shot={s} onDeleted={removed} />)}
          />
        ))}
      </div>
    );

  return (
    <div className="screenshots-tab" data-testid="screenshots-tab">
      <div className="tab-toolbar row gap">
        <span>{t('screenshots.count', { count: shots?.length ?? 0 })}</span>
        <span className="grow" />
        <select aria-label={t('screenshots.sort')} value={newest ? 'newest' : 'oldest'} onChange={(e) => setNewest(e.target.value === 'newest')}>
          <option value="newest">{t('screenshots.newest_first')}</option>
          <option value="oldest">{t('screenshots.oldest_first')}</option>
        </select>
        <button className="btn btn-ghost btn-sm" onClick={() => void load()}>
          <RefreshCw size={13} /> {t('worlds.refresh')}
        </button>
      </div>
      <BatchBar count={selected.size} onClear={() => setSelected(new Set())} onDelete={deleteSelected} />
      <div className="tab-body" ref={scrollBox} data-testid="shots-scroll">
        {body}
      </div>
    </div>
  );
}
