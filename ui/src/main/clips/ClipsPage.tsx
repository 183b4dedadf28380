import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Star } from 'lucide-react';
import { assetUrl, errorText, invoke, listen, openUrl } from '../../shared/bridge';
import { log } from '../../shared/log';
import { ask, DialogButtons, ModalFrame, QuestionDialog } from '../../shared/modals';
import { MoreMenu } from '../../shared/MoreMenu';
import { toast } from '../../shared/toast';
import { useNow } from '../../shared/timers';
import { t as translate } from '../../i18n';
import { setDiscordActivity } from '../events/discord';
import { useSettingsDialog } from '../stores/dialogs';
import { FEEDBACK_URL } from '../pages/startPageLogic';
import { errorBelongs, isLinux, isMac, samePath } from '../../clip/editorLogic';
import {
  clipAge,
  clipDuration,
  clipSize,
  createLostFrameWatch,
  monthGroups,
  sortClips,
  statusLine,
  verticalSize,
  type CaptureStatus,
  type ClipEntry,
  type ClipSort,
} from './clipsLogic';
import { createStillMaker, defaultStillDeps, type StillDeps } from './stills';

export const STATUS_POLL_MS = 2000;

interface EngineEvent {
  source?: string | null;
  code?: string;
  done?: number;
  total?: number;
  truncated?: boolean;
}

export function ClipsPage({ stills }: { stills?: (done: StillDeps['done']) => StillDeps } = {}) {
  const { t } = useTranslation();
  const now = useNow();
  const [clips, setClips] = useState<ClipEntry[] | null>(null);
  const [usage, setUsage] = useState<{ usedBytes: number; limitBytes: number } | null>(null);
  const [status, setStatus] = useState<CaptureStatus | null>(null);
  const [lost, setLost] = useState(false);
  const [config, setConfig] = useState<{ enabled: boolean; hotkey: string } | null>(null);
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<ClipSort>('newest');
  const [game, setGame] = useState('');
  const [favOnly, setFavOnly] = useState(false);
  const [busyGif, setBusyGif] = useState<Set<string>>(new Set());
  const [playing, setPlaying] = useState<ClipEntry | null>(null);
  const [exporting, setExporting] = useState<ClipEntry | null>(null);

  const reload = useCallback(async () => {
    try {
      const list = await invoke<ClipEntry[]>('clip_list');
      setClips(Array.isArray(list) ? list : []);
    } catch (e) {
      log.error('Clip list failed:', e);
      setClips([]);
    }
    invoke<{ usedBytes: number; limitBytes: number }>('clip_storage_usage').then(setUsage, () => setUsage(null));
  }, []);

  useEffect(() => {
    setDiscordActivity('Browsing Clips');
    invoke<{ clips?: { enabled?: boolean; hotkey_save?: string } }>('get_launcher_config').then(
      (c) => setConfig({ enabled: c?.clips?.enabled === true, hotkey: c?.clips?.hotkey_save ?? 'F8' }),
      () => setConfig({ enabled: false, hotkey: 'F8' }),
    );
    void reload();
  }, [reload]);

  useEffect(() => {
    const watch = createLostFrameWatch();
    const poll = () =>
      invoke<CaptureStatus>('capture_status').then(
        (s) => {
          setStatus(s);
          setLost(watch(s ?? {}));
        },
        () => undefined,
      );
    void poll();
    const id = setInterval(poll, STATUS_POLL_MS);
    return () => clearInterval(id);
  }, []);

  useEffect(() => {
    const offs = [
      listen('clip_saved', () => void reload()),
      listen<EngineEvent>('clip_trimmed', () => void reload()),
      listen<EngineEvent>('clip_exported', () => void reload()),
      listen<EngineEvent>('clip_gif_exported', (e) => {
        const src = e.payload?.source ?? '';
        setBusyGif((s) => new Set([...s].filter((p) => !samePath(p, src))));
        toast.success(e.payload?.truncated ? translate('clips.gif_saved_truncated') : translate('clips.gif_saved'));
        void reload();
      }),
      listen<EngineEvent>('clip_error', (e) => {
        if (e.payload?.code !== 'clip_write' && e.payload?.code !== 'protocol') return;
        const src = e.payload?.source;
        setBusyGif((s) => new Set([...s].filter((p) => src && !samePath(p, src))));
      }),
      listen('clip_engine_stopped', () => setBusyGif(new Set())),
    ];
    return () => offs.forEach((p) => void p.then((off) => off()));
  }, [reload]);

  // Clips without a still get one made here from their video and stored beside them.
  const stillMaker = useRef<ReturnType<typeof createStillMaker> | null>(null);
  const makeStills = useRef(stills ?? defaultStillDeps);
  useEffect(() => {
    const maker = createStillMaker(
      makeStills.current((path, thumbnail) => setClips((list) => (list ?? []).map((c) => (c.path === path ? { ...c, thumbnail } : c)))),
    );
    stillMaker.current = maker;
    return () => maker.stop();
  }, []);
  useEffect(() => {
    if (clips) stillMaker.current?.want(clips.filter((c) => !c.thumbnail).map((c) => c.path));
  }, [clips]);

  const games = useMemo(() => [...new Set((clips ?? []).map((c) => c.game).filter((g): g is string => !!g))].sort(), [clips]);
  const needle = search.trim().toLowerCase();
  const shown = useMemo(
    () => sortClips((clips ?? []).filter((c) => (!needle || c.name.toLowerCase().includes(needle)) && (!game || c.game === game) && (!favOnly || c.favourite)), sort),
    [clips, needle, game, favOnly, sort],
  );

  const star = async (c: ClipEntry) => {
    setClips((list) => (list ?? []).map((x) => (x.path === c.path ? { ...x, favourite: !c.favourite } : x)));
    try {
      await invoke('clip_set_favourite', { path: c.path, favourite: !c.favourite });
    } catch {
      toast.error(t('clips.mark_failed'));
    }
    await reload();
  };
  const rename = async (c: ClipEntry) => {
    const name = await ask<string | null>('clip-rename', (answer) => <RenameDialog name={c.name} answer={answer} />);
    if (!name) return;
    try {
      const path = await invoke<string>('clip_rename', { path: c.path, name });
      setPlaying((p) => (p && p.path === c.path ? { ...p, path, name } : p));
    } catch (e) {
      toast.error(errorText(e));
    }
    await reload();
  };
  const remove = async (c: ClipEntry) => {
    const ok = await ask<boolean>('clip-delete', (answer) => (
      <QuestionDialog title={t('clips.delete')} text={t('clips.delete_text', { name: c.name })} confirm={t('clips.delete_for_good')} cancelLabel={t('clips.keep_it')} answer={answer} />
    ));
    if (!ok) return;
    try {
      await invoke('clip_delete', { path: c.path });
    } catch {
      toast.error(t('clips.delete_failed'));
    }
    await reload();
  };
  const gif = async (c: ClipEntry) => {
    // Without a capture engine the job would never be taken: it ends failed at once.
    if (isLinux()) return void toast.error(t('clips.export_failed'));
    setBusyGif((s) => new Set(s).add(c.path));
    try {
      await invoke('clip_export_gif', { path: c.path });
    } catch (e) {
      toast.error(errorText(e));
      setBusyGif((s) => new Set([...s].filter((p) => p !== c.path)));
    }
  };
  const edit = (c: ClipEntry) => void invoke('clip_open_editor', { path: c.path, name: c.name }).catch((e) => toast.error(errorText(e)));

  if (config && !config.enabled)
    return (
      <div className="page clips-page" data-testid="clips-page">
        <div className="empty-state">
          <p>{t('clips.off_title')}</p>
          <p className="dim small">{t('clips.off_text')}</p>
          <button className="btn btn-accent" onClick={() => useSettingsDialog.getState().open('clips')}>
            {t('clips.turn_on')}
          </button>
        </div>
      </div>
    );

  const usageText = usage ? (usage.limitBytes > 0 ? `${clipSize(usage.usedBytes)} / ${clipSize(usage.limitBytes)}` : clipSize(usage.usedBytes)) : '';
  const nearlyFull = !!usage && usage.limitBytes > 0 && usage.usedBytes > usage.limitBytes * 0.9;
  const total = clips?.length ?? 0;

  return (
    <div className="page clips-page" data-testid="clips-page">
      <div className="row gap">
        <div className="grow">
          <h1>{t('clips.title')}</h1>
          <div className="dim small">{t('clips.subtitle')}</div>
          <div className="small" data-testid="clips-status">
            {statusLine(status, config?.enabled ?? true, config?.hotkey ?? 'F8')}
          </div>
        </div>
        <button className="btn btn-ghost btn-sm" onClick={() => void invoke('clip_open_folder').catch((e) => toast.error(errorText(e)))}>
          {t('clips.folder')}
        </button>
        <button className="btn btn-ghost btn-sm" onClick={() => useSettingsDialog.getState().open('clips')}>
          {t('clips.settings')}
        </button>
      </div>
      {status?.state === 'buffering' && status.capture_method === 'window capture' && <div className="warn-box small">{t('clips.warn_window')}</div>}
      {status?.state === 'buffering' && status.active_encoder === 'software' && <div className="warn-box small">{t('clips.warn_cpu')}</div>}
      {lost && (
        <div className="warn-box small" data-testid="clips-lost-frames">
          {t('clips.warn_lost')}
        </div>
      )}
      <div className="warn-box small row gap">
        <strong>{t('clips.beta')}</strong> {t('clips.beta_text')}
        <button className="link-btn small" onClick={() => void openUrl(FEEDBACK_URL).catch(() => undefined)}>
          {t('sync.feedback')}
        </button>
      </div>
      <div className="row gap">
        <input className="grow" placeholder={t('clips.search')} value={search} onChange={(e) => setSearch(e.target.value)} />
        <select aria-label={t('clips.sort')} value={sort} onChange={(e) => setSort(e.target.value as ClipSort)}>
          <option value="newest">{t('clips.newest')}</option>
          <option value="oldest">{t('clips.oldest')}</option>
          <option value="largest">{t('clips.largest')}</option>
        </select>
        {games.length > 1 && (
          <select aria-label={t('clips.all_games')} value={game} onChange={(e) => setGame(e.target.value)}>
            <option value="">{t('clips.all_games')}</option>
            {games.map((g) => (
              <option key={g} value={g}>
                {g}
              </option>
            ))}
          </select>
        )}
        <label className="row gap small">
          <input type="checkbox" checked={favOnly} onChange={(e) => setFavOnly(e.target.checked)} /> {t('clips.favourites_only')}
        </label>
      </div>
      {clips === null ? (
        <div className="dim">{t('clips.reading')}</div>
      ) : total === 0 ? (
        <div className="empty-state">
          <p>{t('clips.none')}</p>
          <p className="dim small">{t('clips.none_text')}</p>
        </div>
      ) : (
        <>
          <div className="small dim" data-testid="clips-count">
            {shown.length === total ? t('clips.count', { count: total }) : t('clips.count_shown', { shown: shown.length, count: total })} ·{' '}
            <span className={nearlyFull ? 'warn-text' : ''}>{usageText}</span>
          </div>
          {shown.length === 0 && favOnly && !needle ? (
            <div className="empty-state">
              <p>{t('clips.no_favourites')}</p>
              <p className="dim small">{t('clips.no_favourites_text')}</p>
            </div>
          ) : shown.length === 0 ? (
            <div className="empty-state">{t('clips.no_match', { search })}</div>
          ) : (
            monthGroups(shown, sort).map((g, gi) => (
              <section key={g.heading ?? gi} data-testid="clips-group">
                {g.heading && (
                  <h3 className="row gap">
                    {g.heading} <span className="dim small">{g.clips.length}</span>
                  </h3>
                )}
                <div className="clips-grid">
                  {g.clips.map((c) => (
                    <ClipCard
                      key={c.path}
                      c={c}
                      now={now}
                      busy={busyGif.has(c.path)}
                      onStar={() => void star(c)}
                      onPlay={() => setPlaying(c)}
                      onEdit={() => edit(c)}
                      onRename={() => void rename(c)}
                      onVertical={() => setExporting(c)}
                      onGif={() => void gif(c)}
                      onDelete={() => void remove(c)}
                    />
                  ))}
                </div>
              </section>
            ))
          )}
        </>
      )}
      {playing && <PlayerDialog c={playing} onClose={() => setPlaying(null)} onEdit={() => edit(playing)} onVertical={() => setExporting(playing)} />}
      {exporting && <VerticalDialog c={exporting} onClose={() => setExporting(null)} onDone={() => (setExporting(null), void reload())} />}
    </div>
  );
}

interface CardProps {
  c: ClipEntry;
  now: number;
  busy: boolean;
  onStar(): void;
  onPlay(): void;
  onEdit(): void;
  onRename(): void;
  onVertical(): void;
  onGif(): void;
  onDelete(): void;
}

function ClipCard({ c, now, busy, onStar, onPlay, onEdit, onRename, onVertical, onGif, onDelete }: CardProps) {
  const { t } = useTranslation();
  return (
    <div className={`card clip-card${busy ? ' busy' : ''}`} data-testid="clip-card">
      <button className="clip-thumb" onClick={onPlay} aria-label={c.name}>
        {c.thumbnail ? <img src={assetUrl(c.thumbnail)} alt="" /> : <span className="clip-thumb-empty" />}
        <span className="clip-duration small">{clipDuration(c.durationSeconds)}</span>
      </button>
      <div className="row gap">
        <span className="grow clip-name">{c.name}</span>
        <button className={`icon-btn${c.favourite ? ' on' : ''}`} aria-pressed={c.favourite} aria-label="★" onClick={onStar}>
          <Star size={14} fill={c.favourite ? 'currentColor' : 'none'} />
        </button>
        <MoreMenu>
          {(close) => {
            const item = (label: string, fn: () => void) => (
              <button role="menuitem" className="menu-item" onClick={() => (close(), fn())}>
                {label}
              </button>
            );
            return (
              <>
                {item(t('clips.edit'), onEdit)}
                {item(t('clips.rename'), onRename)}
                {item(t('clips.vertical'), onVertical)}
                {!isMac() && item(t('clips.gif'), onGif)}
                {item(t('clips.show_in_folder'), () => void invoke('clip_reveal', { path: c.path }).catch((e) => toast.error(errorText(e))))}
                {item(t('clips.delete'), onDelete)}
              </>
            );
          }}
        </MoreMenu>
      </div>
      <div className="dim small">{[clipAge(c.createdAt, now), clipSize(c.sizeBytes), c.game].filter(Boolean).join(' · ')}</div>
    </div>
  );
}

function RenameDialog({ name, answer }: { name: string; answer(v: string | null): void }) {
  const { t } = useTranslation();
  const [value, setValue] = useState(name);
  const ok = value.trim() !== '' && value.trim() !== name;
  return (
    <ModalFrame
      title={t('clips.rename')}
      size="sm"
      onClose={() => answer(null)}
      footer={<DialogButtons onCancel={() => answer(null)} onConfirm={() => answer(value.trim())} label={t('clips.rename')} disabled={!ok} />}
    >
      <label className="field">
        <span>{t('clips.new_name')}</span>
        <input autoFocus value={value} onChange={(e) => setValue(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && ok && answer(value.trim())} />
      </label>
    </ModalFrame>
  );
}

function PlayerDialog({ c, onClose, onEdit, onVertical }: { c: ClipEntry; onClose(): void; onEdit(): void; onVertical(): void }) {
  const { t, i18n } = useTranslation();
  const [known, setKnown] = useState(false);
  return (
    <div className="modal-layer" style={{ zIndex: 1000 }}>
      <ModalFrame title={c.name} size="xl" onClose={onClose}>
        <video src={assetUrl(c.path)} controls autoPlay className="clip-player" onLoadedMetadata={(e) => setKnown(Number.isFinite(e.currentTarget.duration))} />
        <div className="row gap">
          <span className="grow dim small">
            {new Intl.DateTimeFormat(i18n.language, { dateStyle: 'long', timeStyle: 'short' }).format(new Date(c.createdAt * 1000))} · {clipSize(c.sizeBytes)}
          </span>
          <button className="btn btn-ghost btn-sm" onClick={onVertical}>
            {t('clips.vertical')}
          </button>
          <button className="btn btn-accent btn-sm" disabled={!known} onClick={onEdit}>
            {t('clips.edit')}
          </button>
        </div>
      </ModalFrame>
    </div>
  );
}

function VerticalDialog({ c, onClose, onDone }: { c: ClipEntry; onClose(): void; onDone(): void }) {
  const { t } = useTranslation();
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  const [state, setState] = useState<'idle' | 'running' | 'failed'>('idle');
  const [percent, setPercent] = useState(0);
  const probe = useRef<HTMLVideoElement>(null);
  // The page passes a new onDone on each render (it polls every 2 s); the listeners must not be
  // dropped and taken again for it, or an event arriving in between is lost.
  const done = useRef(onDone);
  done.current = onDone;
  useEffect(() => {
    if (state !== 'running') return;
    const mine = (p: EngineEvent | null | undefined) => !p?.source || samePath(p.source, c.path);
    const offs = [
      listen<EngineEvent>('clip_export_progress', (e) => mine(e.payload) && e.payload?.total && setPercent(Math.round(((e.payload.done ?? 0) / e.payload.total) * 100))),
      listen<EngineEvent>('clip_exported', (e) => mine(e.payload) && done.current()),
      listen<EngineEvent>('clip_error', (e) => errorBelongs(e.payload, c.path) && setState('failed')),
      listen('clip_engine_stopped', () => setState('failed')),
    ];
    return () => offs.forEach((p) => void p.then((off) => off()));
  }, [state, c.path]);
  const create = async () => {
    // Without a capture engine the job would never be taken: it ends failed at once.
    if (isLinux()) return setState('failed');
    setState('running');
    setPercent(0);
    try {
      await invoke('clip_export_vertical', { path: c.path, shape: 'vertical', overlays: [], removed: [], blanked: [], muted: [] });
    } catch (e) {
      toast.error(errorText(e));
      setState('failed');
    }
  };
  return (
    <div className="modal-layer" style={{ zIndex: 1100 }}>
      <ModalFrame title={t('clips.vertical')} size="sm" onClose={onClose}>
        <video ref={probe} src={assetUrl(c.path)} preload="metadata" hidden onLoadedMetadata={(e) => setSize(verticalSize(e.currentTarget.videoWidth, e.currentTarget.videoHeight))} />
        {size && <p className="dim small">{`${size.width} × ${size.height}`}</p>}
        {state === 'running' && <progress value={percent} max={100} aria-label={`${percent} %`} />}
        {state === 'failed' && <p className="err-text small">{t('clips.export_failed')}</p>}
        <button className="btn btn-accent" disabled={state === 'running'} onClick={() => void create()}>
          {state === 'failed' ? t('clips.retry') : t('clips.create')}
        </button>
      </ModalFrame>
    </div>
  );
}
