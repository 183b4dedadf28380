import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useSlowFlag } from '../../shared/timers';
import { BatchBar, LoadFailed, removeEach, useSelection } from './tabParts';
import { useTranslation } from 'react-i18next';
import { Box, Globe, Lock, MoreHorizontal, Play, RefreshCw, Server as ServerIcon, Skull, Upload } from 'lucide-react';
import { assetUrl as assetUrlOf, errorText, invoke, openFileDialog, revealItemInDir, writeClipboardText } from '../../shared/bridge';
import { DialogButtons, hideModal, ModalFrame, showConfirm, showModal, useDialogAction } from '../../shared/modals';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { usePopover } from '../../shared/popover';
import { t as translate } from '../../i18n';
import { renderDescription } from '../events/description';
import { useDropTargetStore } from '../events/dropTarget';
import { useServerPingStore, type PingInfo } from '../stores/serverPing';
import { useProfileStore } from '../stores/profiles';
import type { Profile } from '../stores/types';
import { SearchField } from '../../shared/SearchField';
import {
  difficultyText,
  formatRelative,
  gameModeText,
  lastPathSegment,
  latencyClass,
  shownServers,
  shownWorlds,
  worldName,
  type Server,
  type World,
} from './pageLogic';
import { EmptyState } from '../../shared/EmptyState';

type PingState = 'pending' | 'error' | PingInfo;

function pingServer(address: string, set: (address: string, s: PingState) => void): () => void {
  set(address, 'pending');
  const store = useServerPingStore.getState();
  const off = store.subscribe(address, (info) => {
    off();
    set(address, info.error ? 'error' : info);
  });
  void store.ping(address);
  return off;
}

function Description({ info }: { info: PingInfo }) {
  const rendered = useMemo(() => renderDescription(info), [info]);
  if (rendered.kind !== 'html') return <span className="dim">—</span>;
  return <span className="motd" dangerouslySetInnerHTML={{ __html: rendered.html.replace(/<br>/g, ' ') }} />;
}

function CopyWorldDialog({ profile, world, onCopied }: { profile: Profile; world: World; onCopied: (targetId: string) => void }) {
  const { t } = useTranslation();
  const profiles = useProfileStore((s) => s.profiles);
  const loading = useProfileStore((s) => s.loading);
  const [target, setTarget] = useState(profile.id);
  const [name, setName] = useState(worldName(world));
  const [error, setError] = useState<string | null>(null);
  const id = `copy-world-${world.folder_name}`; // the dialog's and its toast's
  const close = () => hideModal(id);
  const { busy, run } = useDialogAction((e) => toast.error(t('worlds.copy_failed', { error: errorText(e) }), { id }));
  const copy = () => {
    if (!target) return setError(t('worlds.select_target'));
    if (!name.trim()) return setError(t('worlds.enter_name'));
    setError(null);
    void run(async () => {
      toast.loading(t('worlds.copying', { name: worldName(world) }), { id });
      await invoke('copy_world', {
        params: { source_profile_id: profile.id, source_world_folder: world.folder_name, target_profile_id: target, target_world_name: name.trim() },
      });
      toast.success(t('worlds.copied', { source: worldName(world), target: name.trim() }), { id });
      close();
      onCopied(target);
    });
  };
  return (
    <ModalFrame
      title={t('worlds.copy_title', { name: worldName(world) })}
      size="sm"
      onClose={close}
      footer={
        <DialogButtons
          onCancel={close}
          label={busy ? t('worlds.copying_button') : t('worlds.copy_world_button')}
          disabled={busy}
          onConfirm={copy}
        />
      }
    >
      <label className="field">
        <span>{t('worlds.copy_to_profile')}</span>
        {loading && profiles.length === 0 ? (
          <span className="dim">{t('worlds.loading_profiles')}</span>
        ) : (
          <select aria-label={t('worlds.copy_to_profile')} value={target} onChange={(e) => setTarget(e.target.value)}>
            <option value="">{t('worlds.select_target_placeholder')}</option>
            {profiles.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name} ({p.game_version} {p.loader})
              </option>
            ))}
          </select>
        )}
      </label>
      <label className="field">
        <span>{t('worlds.new_world_name')}</span>
        <input aria-label={t('worlds.new_world_name')} placeholder={t('worlds.new_world_name_placeholder')} value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      {error && (
        <p className="err-text">
          {t('worlds.error_prefix')} {error}
        </p>
      )}
    </ModalFrame>
  );
}



/** A list section's heading: its title and row count, then the labels of its right-hand columns. */
function SectionHead({ title, count, columns }: { title: string; count: number; columns: string[] }) {
  return (
    <div className="section-head">
      <span>{title}</span> <span className="dim small">{count}</span>
      <span className="grow" />
      {columns.map((c) => (
        <span key={c} className="dim small">
          {c}
        </span>
      ))}
    </div>
  );
}

function RowMenu({ items }: { items: { label: string; danger?: boolean; run: () => void }[] }) {
  const { open, setOpen, ref } = usePopover();
  return (
    <div className="popover-anchor" ref={ref}>
      <button className="icon-btn" aria-label={translate('worlds.row_menu')} onClick={() => setOpen(!open)}>
        <MoreHorizontal size={14} />
      </button>
      {open && (
        <div className="popover" role="menu">
          {items.map((i) => (
            <button
              key={i.label}
              role="menuitem"
              className={`menu-item${i.danger ? ' danger' : ''}`}
              onClick={() => {
                setOpen(false);
                i.run();
              }}
            >
              {i.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function WorldsTab({
  profile,
  onQuickPlay,
  launching,
}: {
  profile: Profile;
  onQuickPlay: (q: { world?: string; server?: string; name: string }) => void;
  launching: boolean;
}) {
  const { t } = useTranslation();
  const [worlds, setWorlds] = useState<World[] | null>(null);
  const [servers, setServers] = useState<Server[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<'lastPlayed' | 'name'>('lastPlayed');
  const { selected, setSelected, toggle, keepOnly } = useSelection();
  const [pings, setPings] = useState<Record<string, PingState>>({});
  const stops = useRef<(() => void)[]>([]);
  const alive = useRef(true);
  const slow = useSlowFlag(busy && worlds === null);
  const now = Date.now();

  const setPing = useCallback((address: string, s: PingState) => {
    if (alive.current) setPings((p) => ({ ...p, [address]: s }));
  }, []);

  const load = useCallback(async () => {
    setBusy(true);
    setError(null);
    try {
      const [w, s] = await Promise.all([
        invoke<World[]>('get_worlds_for_profile', { profileId: profile.id }),
        invoke<Server[]>('get_servers_for_profile', { profileId: profile.id }),
      ]);
      if (!alive.current) return;
      const list = Array.isArray(w) ? w : [];
      setWorlds(list);
      keepOnly((f) => list.some((x) => x.folder_name === f));
      const serverList = Array.isArray(s) ? s : [];
      setServers(serverList);
      stops.current.forEach((f) => f());
      stops.current = serverList.filter((x) => x.address).map((x) => pingServer(x.address!, setPing));
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  }, [profile.id, setPing, keepOnly]);

  useEffect(() => {
    alive.current = true;
    void load();
    const drop = useDropTargetStore.getState();
    drop.registerWorldsRefresh(() => void load());
    drop.setContext({ activeDropProfileId: profile.id, activeDropContentType: null });
    return () => {
      alive.current = false;
      stops.current.forEach((f) => f());
      const d = useDropTargetStore.getState();
      d.unregisterWorldsRefresh();
      if (d.activeDropProfileId === profile.id) d.setContext({ activeDropProfileId: null, activeDropContentType: null });
    };
  }, [load, profile.id]);

  const importWorld = async () => {
    const path = await openFileDialog({ directory: true, title: t('worlds.import_dialog_title') });
    if (!path) return;
    const name = lastPathSegment(path) || 'Imported World';
    const id = `import-world-${name}`;
    toast.loading(t('worlds.importing', { name }), { id });
    try {
      await invoke('import_world', { params: { profile_id: profile.id, source_world_path: path, target_world_name: name } });
      toast.success(t('worlds.imported', { name }), { id });
    } catch (e) {
      toast.error(t('worlds.import_failed', { error: errorText(e) }), { id });
    }
    void load();
  };

  const revealWorld = async (w: World) => {
    try {
      const instance = await invoke<string>('get_profile_instance_path', { profileId: profile.id });
      if (typeof instance !== 'string' || !instance) throw new Error('no instance path');
      await revealItemInDir(`${instance.replace(/\/+$/, '')}/saves/${w.folder_name}`);
    } catch (e) {
      log.warn('Revealing the world folder failed:', e);
      if (w.icon_path) {
        try {
          await revealItemInDir(w.icon_path);
          return;
        } catch (e2) {
          toast.error(t('worlds.open_folder_failed', { error: errorText(e2) }));
          return;
        }
      }
      toast.error(t('worlds.path_unavailable'));
    }
  };

  const deleteWorld = (w: World) =>
    showConfirm(`delete-world-${w.folder_name}`, {
      title: t('worlds.delete_title'),
      text: t('worlds.delete_question', { name: worldName(w) }),
      confirmLabel: t('worlds.delete'),
      onConfirm: async () => {
        const id = `delete-world-${w.folder_name}`;
        toast.loading(t('worlds.deleting', { name: worldName(w) }), { id });
        try {
          await invoke('delete_world', { profileId: profile.id, worldFolder: w.folder_name });
          toast.success(t('worlds.deleted', { name: worldName(w) }), { id });
        } catch (e) {
          toast.error(t('worlds.delete_failed', { error: errorText(e) }), { id });
        }
        void load();
      },
    });

  const deleteSelected = () => {
    const folders = [...selected];
    showConfirm('delete-worlds', {
      title: t('worlds.batch_delete_title'),
      text: t('worlds.batch_delete_question', { count: folders.length }),
      confirmLabel: t('worlds.batch_delete_button', { count: folders.length }),
      onConfirm: async () => {
        const deleted = await removeEach(
          folders,
          (worldFolder) => invoke('delete_world', { profileId: profile.id, worldFolder }),
          (folder, e) => {
            log.warn(`Deleting world ${folder} failed:`, e);
            toast.error(t('worlds.delete_failed', { error: errorText(e) }));
          },
        );
        toast.success(t('worlds.batch_deleted', { count: deleted }));
        setSelected(new Set());
        void load();
      },
    });
  };

  const shownW = useMemo(() => shownWorlds(worlds ?? [], search, sort), [worlds, search, sort]);
  const shownS = useMemo(() => shownServers(servers, search), [servers, search]);

  let body;
  if (error !== null)
    body = <LoadFailed error={error} onRetry={() => void load()} />;
  else if (worlds === null) body = slow ? <div className="empty-state dim">{t('worlds.loading')}</div> : null;
  else if (shownW.length === 0 && shownS.length === 0)
    body = search.trim() ? (
      <div className="empty-state dim">{t('worlds.no_match')}</div>
    ) : (
      <EmptyState title={t('worlds.empty_title')} hint={t('worlds.empty_hint')} />
    );
  else
    body = (
      <>
        {shownW.length > 0 && (
          <section data-testid="worlds-section">
            <SectionHead title={t('worlds.worlds')} count={shownW.length} columns={[t('worlds.col_version'), t('worlds.col_last_played')]} />
            {shownW.map((w) => (
              <div
                key={w.folder_name}
                className={`world-row${selected.has(w.folder_name) ? ' selected' : ''}`}
                data-testid="world-row"
                onDoubleClick={() => !launching && onQuickPlay({ world: w.folder_name, name: worldName(w) })}
              >
                <input type="checkbox" aria-label={t('worlds.select')} checked={selected.has(w.folder_name)} onChange={() => toggle(w.folder_name)} />
                <span className="world-icon">{w.icon_path ? <img src={assetUrlOf(w.icon_path)} alt="" width={32} height={32} /> : <Box size={24} />}</span>
                <span className="grow">
                  <span className="world-name">{worldName(w)}</span>
                  {w.is_hardcore && (
                    <span className="mark" title={t('worlds.hardcore')} aria-label={t('worlds.hardcore')}>
                      <Skull size={12} />
                    </span>
                  )}
                  {w.difficulty_locked && (
                    <span className="mark" title={t('worlds.difficulty_locked')} aria-label={t('worlds.difficulty_locked')}>
                      <Lock size={12} />
                    </span>
                  )}
                  <span className="dim small world-mode">
                    {gameModeText(w.game_mode, t)} · {difficultyText(w.difficulty, t)}
                  </span>
                </span>
                <span className="dim small">{w.version_name || '—'}</span>
                <span className="dim small">{formatRelative(w.last_played, now, t)}</span>
                <button className="btn btn-accent btn-sm" title={t('worlds.play_tooltip')} disabled={launching} onClick={() => onQuickPlay({ world: w.folder_name, name: worldName(w) })}>
                  <Play size={12} /> {t('worlds.play')}
                </button>
                <RowMenu
                  items={[
                    { label: t('worlds.copy_world'), run: () => showModal(`copy-world-${w.folder_name}`, <CopyWorldDialog profile={profile} world={w} onCopied={(target) => target === profile.id && void load()} />) },
                    { label: t('worlds.open_folder'), run: () => void revealWorld(w) },
                    { label: t('worlds.delete'), danger: true, run: () => deleteWorld(w) },
                  ]}
                />
              </div>
            ))}
          </section>
        )}
        {shownS.length > 0 && (
          <section data-testid="servers-section">
            <SectionHead title={t('worlds.servers')} count={shownS.length} columns={[t('worlds.col_ping')]} />
            {shownS.map((s, i) => (
              <ServerRow
                key={`${s.address ?? ''}-${i}`}
                server={s}
                ping={s.address ? pings[s.address] : undefined}
                launching={launching}
                onJoin={() => s.address && onQuickPlay({ server: s.address, name: s.name || s.address })}
                onReping={() => s.address && stops.current.push(pingServer(s.address, setPing))}
              />
            ))}
          </section>
        )}
      </>
    );

  return (
    <div className="worlds-tab" data-testid="worlds-tab">
      <div className="tab-toolbar row gap">
        <SearchField placeholder={t('worlds.search_placeholder')} value={search} onChange={setSearch} />
        <select aria-label={t('worlds.sort')} value={sort} onChange={(e) => setSort(e.target.value as 'lastPlayed' | 'name')}>
          <option value="lastPlayed">{t('worlds.sort_last_played')}</option>
          <option value="name">{t('worlds.sort_name')}</option>
        </select>
        <span className="grow" />
        <button className="btn btn-ghost btn-sm" onClick={() => void load()}>
          <RefreshCw size={13} /> {t('worlds.refresh')}
        </button>
        <button className="btn btn-ghost btn-sm" title={t('worlds.import_tooltip')} onClick={() => void importWorld()}>
          <Upload size={13} /> {t('worlds.import_world')}
        </button>
      </div>
      <BatchBar
        count={selected.size}
        onAll={() => setSelected(new Set((worlds ?? []).map((w) => w.folder_name)))}
        onClear={() => setSelected(new Set())}
        onDelete={deleteSelected}
      />
      <div className="tab-body">{body}</div>
    </div>
  );
}

function ServerRow({
  server,
  ping,
  launching,
  onJoin,
  onReping,
}: {
  server: Server;
  ping: PingState | undefined;
  launching: boolean;
  onJoin: () => void;
  onReping: () => void;
}) {
  const { t } = useTranslation();
  const result = ping && ping !== 'pending' && ping !== 'error' ? ping : null;
  const offline = ping === 'error';
  const icon = result?.favicon_base64 || server.icon_base64;
  const iconSrc = icon ? (icon.startsWith('data:') ? icon : `data:image/png;base64,${icon}`) : null;
  return (
    <div className={`server-row${offline ? ' offline' : ''}`} data-testid="server-row" onDoubleClick={() => server.address && !offline && !launching && onJoin()}>
      <span className="world-icon">{iconSrc ? <img src={iconSrc} alt="" width={32} height={32} /> : <ServerIcon size={24} />}</span>
      <span className="grow">
        <span className="world-name">{server.name || server.address || '—'}</span>
        {server.address && <span className="dim small"> {server.address}</span>}
        <span className="small server-status">
          {offline ? t('worlds.offline') : ping === 'pending' ? t('worlds.pinging') : result ? <Description info={result} /> : null}
        </span>
      </span>
      <span className="dim small">{result?.version_name || '—'}</span>
      <span className="small server-ping">
        {result ? (
          <>
            {result.players_online ?? 0}/{result.players_max ?? 0}{' '}
            {typeof result.latency_ms === 'number' && (
              <>
                <span className={`dot ${latencyClass(result.latency_ms)}`} /> {result.latency_ms} ms
              </>
            )}
          </>
        ) : (
          '—'
        )}
      </span>
      <button className="btn btn-accent btn-sm" title={t('worlds.join_tooltip')} disabled={!server.address || offline || launching} onClick={onJoin}>
        <Globe size={12} /> {t('worlds.join')}
      </button>
      <RowMenu
        items={[
          { label: t('worlds.reping'), run: onReping },
          { label: t('worlds.copy_address'), run: () => server.address && void writeClipboardText(server.address) },
        ]}
      />
    </div>
  );
}
