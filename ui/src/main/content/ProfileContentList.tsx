import { useEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router';
import { useTranslation } from 'react-i18next';
import { Virtuoso } from 'react-virtuoso';
import { BellOff, ChevronDown, ChevronRight, Package, Plus, RefreshCw, Share2 } from 'lucide-react';
import { invoke, revealItemInDir, openPath, errorText } from '../../shared/bridge';
import { showConfirm } from '../../shared/modals';
import { MoreMenu } from '../../shared/MoreMenu';
import { useSlowFlag } from '../../shared/timers';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { useDropTargetStore, type DropContentType } from '../events/dropTarget';
import type { Profile } from '../stores/types';
import { LoadFailed, useSelection } from '../profile/tabParts';
import type { UnifiedVersion } from './installLogic';
import { VersionMenu } from './VersionMenu';
import { canUpdateAlone, checksPaused, contentWord, displayPlatform, formatSize, itemName, updateKey, useContentCache, type LocalContentItem, type LocalContentType } from './localContent';
import { useLocalContentManager } from './useLocalContentManager';
import { openAddContentDrawer } from './AddContentDrawer';
import { loaderName } from '../profiles/newProfileLogic';
import { loaderOf } from '../profile/pageLogic';
import { useProfileSyncMods } from '../syncpacks/useProfileSyncMods';
import { SyncModRow, shadowingPack } from '../syncpacks/ProfileSyncRows';
import { syncModsForFilter, syncRowKey, type ProfileSyncMod } from '../syncpacks/logic';
import { PackIcon } from '../syncpacks/PackIcon';
import { Picture } from '../../shared/Picture';
import { Toggle } from '../settings/controls';

const ADD_LABELS: Record<LocalContentType, string> = {
  Mod: 'content.add_mods',
  ResourcePack: 'content.add_resourcepacks',
  ShaderPack: 'content.add_shaderpacks',
  DataPack: 'content.add_datapacks',
  TandelMod: 'content.add_mods',
};

type SortBy = 'name' | 'updates' | 'size' | 'source';
type FilterBy = 'all' | 'enabled' | 'disabled' | 'updates' | 'paused' | 'modpack' | 'manual' | 'sync';

/** Items without an icon URL get their platform's icon (asked once per id) or the archive's own. */
function useIcons(items: LocalContentItem[], type: LocalContentType) {
  const icons = useContentCache((s) => s.icons);
  const wanted = useMemo(() => {
    const mr: string[] = [];
    const cf: string[] = [];
    const archives: string[] = [];
    for (const i of items) {
      if (i.modrinth_info?.icon_url || i.curseforge_info?.icon_url) continue;
      if (i.modrinth_info && !icons[`mr:${i.modrinth_info.project_id}`]) mr.push(i.modrinth_info.project_id);
      else if (i.curseforge_info && !icons[`cf:${i.curseforge_info.project_id}`]) cf.push(i.curseforge_info.project_id);
      else if (!i.modrinth_info && !i.curseforge_info && i.path_str) {
        const zip = /\.zip(\.disabled)?$/i.test(i.path_str) || (type === 'TandelMod' && /\.jar$/i.test(i.path_str));
        if (zip && !icons[`ar:${i.path_str}`]) archives.push(i.path_str);
      }
    }
    return { mr: [...new Set(mr)], cf: [...new Set(cf)], archives };
  }, [items, icons, type]);
  const key = JSON.stringify(wanted);
  useEffect(() => {
    const put = useContentCache.getState().putIcons;
    if (wanted.mr.length)
      invoke<{ id: string; icon_url?: string | null }[]>('get_modrinth_project_details', { ids: wanted.mr }).then(
        (list) => put(Object.fromEntries((list ?? []).filter((p) => p.icon_url).map((p) => [`mr:${p.id}`, p.icon_url!]))),
        (e) => log.warn('Modrinth icons failed:', e),
      );
    if (wanted.cf.length)
      invoke<{ data?: { id: number; logo?: { url?: string } | null }[] } | { id: number; logo?: { url?: string } | null }[]>('get_curseforge_mods_by_ids', {
        modIds: wanted.cf.map(Number),
      }).then(
        (a) => {
          const list = Array.isArray(a) ? a : (a?.data ?? []);
          put(Object.fromEntries(list.filter((m) => m.logo?.url).map((m) => [`cf:${m.id}`, m.logo!.url!])));
        },
        (e) => log.warn('CurseForge logos failed:', e),
      );
    if (wanted.archives.length)
      invoke<Record<string, string | null>>('get_icons_for_archives', { archivePaths: wanted.archives }).then(
        (a) => put(Object.fromEntries(Object.entries(a ?? {}).filter(([, v]) => v).map(([k, v]) => [`ar:${k}`, `data:image/png;base64,${v}`]))),
        (e) => log.warn('Archive icons failed:', e),
      );
    // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the wanted ids through their text
  }, [key]);
  return (i: LocalContentItem): string | null =>
    i.modrinth_info?.icon_url ||
    i.curseforge_info?.icon_url ||
    (i.modrinth_info && icons[`mr:${i.modrinth_info.project_id}`]) ||
    (i.curseforge_info && icons[`cf:${i.curseforge_info.project_id}`]) ||
    (i.path_str ? icons[`ar:${i.path_str}`] : null) ||
    null;
}

function versionText(i: LocalContentItem) {
  return i.modrinth_info?.version_number || i.curseforge_info?.name || i.fallback_version || '—';
}

function VersionPicker({ item, profile, type, onPick }: { item: LocalContentItem; profile: Profile; type: LocalContentType; onPick(v: UnifiedVersion): void }) {
  const { t } = useTranslation();
  const projectId = item.modrinth_info?.project_id ?? item.curseforge_info?.project_id;
  const current = item.modrinth_info?.version_id ?? item.curseforge_info?.file_id;
  return (
    <VersionMenu
      label={versionText(item)}
      query={
        projectId
          ? { source: item.modrinth_info ? 'Modrinth' : 'CurseForge', projectId, gameVersion: profile.game_version, loader: type === 'Mod' ? profile.loader : null }
          : null
      }
      head={() => <div className="dim small">{t('content.select_version')}</div>}
      mark={(v) => (
        <>
          {v.release_type !== 'release' && <span className="dim small"> {v.release_type}</span>}
          {v.id === current && <span className="pill">✓</span>}
        </>
      )}
      disabled={(v) => v.id === current}
      onPick={onPick}
    />
  );
}

function RowMenu({ item, type, onDelete, onChecks }: { item: LocalContentItem; type: LocalContentType; onDelete(): void; onChecks(enabled: boolean): void }) {
  const { t } = useTranslation();
  const openFolder = async () => {
    const path = item.path_str ?? '';
    try {
      await revealItemInDir(path);
    } catch {
      try {
        await openPath(path.replace(/[/\\][^/\\]*$/, ''));
      } catch (e) {
        toast.error(t('content.open_location_failed', { error: errorText(e) }));
      }
    }
  };
  return (
    <MoreMenu>
      {(close) => (
        <>
          <button
            role="menuitem"
            className="menu-item"
            onClick={() => {
              close();
              void openFolder();
            }}
          >
            {t('content.open_folder')}
          </button>
          {item.id && (
            <button
              role="menuitem"
              className="menu-item"
              onClick={() => {
                close();
                onChecks(checksPaused(item));
              }}
            >
              {checksPaused(item) ? t('content.resume_checks') : t('content.pause_checks')}
            </button>
          )}
          {type !== 'TandelMod' && (
            <button
              role="menuitem"
              className="menu-item danger"
              onClick={() => {
                close();
                onDelete();
              }}
            >
              {t('content.delete')}
            </button>
          )}
        </>
      )}
    </MoreMenu>
  );
}

export function ProfileContentList({ profile, type }: { profile: Profile; type: LocalContentType }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const m = useLocalContentManager(profile, type);
  const sync = useProfileSyncMods(profile, type === 'Mod');
  const sel = useSelection();
  const [folded, setFolded] = useState<Set<string>>(new Set());
  const [search, setSearch] = useState('');
  const [sortBy, setSortBy] = useState<SortBy>('name');
  const [filterBy, setFilterBy] = useState<FilterBy>('all');
  const slow = useSlowFlag(m.loading, 500);
  const iconOf = useIcons(m.items, type);
  const add = ADD_LABELS[type];
  const typeWord = contentWord(type, true);
  // Vanilla Minecraft loads no mods: its Mods tab offers none to add and says why.
  const noLoader = type === 'Mod' && loaderOf(profile) === 'vanilla';

  useEffect(() => {
    const drop = useDropTargetStore.getState();
    drop.setContext({ activeDropProfileId: profile.id, activeDropContentType: type as DropContentType });
    drop.registerRefresh(type as DropContentType, () => void m.fullRefresh());
    return () => {
      drop.unregisterRefresh(type as DropContentType);
      drop.setContext({ activeDropProfileId: null, activeDropContentType: null });
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- registered once per profile and type
  }, [profile.id, type]);

  const hasUpdate = (i: LocalContentItem) => !!m.updates[updateKey(i) ?? ''];
  const shown = useMemo(() => {
    const q = search.trim().toLowerCase();
    let list = m.items.filter((i) => !q || itemName(i).toLowerCase().includes(q) || i.filename.toLowerCase().includes(q));
    list = list.filter((i) => {
      switch (filterBy) {
        case 'enabled':
          return !i.is_disabled;
        case 'disabled':
          return i.is_disabled;
        case 'updates':
          return hasUpdate(i);
        case 'paused':
          return i.updates_enabled === false;
        case 'modpack':
          return !!i.modpack_origin;
        case 'manual':
          return !i.modpack_origin && type !== 'TandelMod';
        case 'sync':
          return false;
        default:
          return true;
      }
    });
    const byName = (a: LocalContentItem, b: LocalContentItem) => itemName(a).localeCompare(itemName(b));
    if (sortBy === 'updates') list.sort((a, b) => Number(hasUpdate(b)) - Number(hasUpdate(a)) || byName(a, b));
    else if (sortBy === 'size') list.sort((a, b) => (b.file_size ?? 0) - (a.file_size ?? 0));
    else if (sortBy === 'source') list.sort((a, b) => displayPlatform(a).localeCompare(displayPlatform(b)) || byName(a, b));
    else list.sort(byName);
    return list;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- hasUpdate follows m.updates
  }, [m.items, m.updates, search, filterBy, sortBy, type]);

  const syncShown = useMemo(() => {
    const q = search.trim().toLowerCase();
    const list = syncModsForFilter(sync.entries, filterBy).filter(
      (e) => !q || e.display_name.toLowerCase().includes(q) || (e.filename ?? '').toLowerCase().includes(q),
    );
    return list.sort((a, b) => a.display_name.localeCompare(b.display_name));
  }, [sync.entries, search, filterBy]);
  const grouped = sync.entries.length > 0;
  const groups = useMemo(() => {
    const byPack = new Map<string, { id: string; name: string; icon?: string | null; mods: ProfileSyncMod[] }>();
    for (const e of syncShown) {
      if (!byPack.has(e.pack_id)) byPack.set(e.pack_id, { id: e.pack_id, name: e.pack_name, icon: e.pack_icon, mods: [] });
      byPack.get(e.pack_id)!.mods.push(e);
    }
    return [...byPack.values()];
  }, [syncShown]);

  const selected = m.items.filter((i) => sel.selected.has(i.filename));
  const selectedSync = sync.entries.filter((e) => sel.selected.has(syncRowKey(e)));
  const totalCount = m.items.length + sync.entries.length;
  const pausedSelected = selected.filter((i) => i.id && checksPaused(i)).length;
  const activeSelected = selected.filter((i) => i.id && !checksPaused(i)).length;

  const confirmDelete = (list: LocalContentItem[]) => {
    const single = list.length === 1;
    showConfirm(`delete-content-${profile.id}`, {
      title: single ? t('content.delete_one_title', { name: itemName(list[0]) }) : t('content.delete_many_title', { itemType: typeWord }),
      text: (
        <>
          <p>{single ? t('content.delete_one_question', { name: itemName(list[0]) }) : t('content.delete_many_question', { count: list.length })}</p>
          <p className="dim small">{t('content.cannot_undo')}</p>
        </>
      ),
      confirmLabel: t('content.delete'),
      onConfirm: () => {
        if (single) void m.remove(list[0]);
        else void m.removeMany(list).then(() => sel.setSelected(new Set()));
      },
    });
  };

  const row = (i: LocalContentItem) => {
    const icon = iconOf(i);
    const update = m.updates[updateKey(i) ?? ''];
    const projectId = i.modrinth_info?.project_id ?? i.curseforge_info?.project_id;
    const platform = i.modrinth_info ? 'modrinth' : 'curseforge';
    return (
      <div className={`content-row${i.is_disabled ? ' disabled' : ''}`} data-testid="content-row" key={i.filename}>
        <input type="checkbox" aria-label={itemName(i)} checked={sel.selected.has(i.filename)} onChange={() => sel.toggle(i.filename)} />
        {icon ? <Picture className="content-icon" src={icon} alt="" loading="lazy" fallback={<Package className="content-icon" size={28} />} /> : <Package className="content-icon" size={28} />}
        <div className="content-name">
          {projectId ? (
            <button className="link-btn" onClick={() => navigate(`/mods/${platform}/${projectId}`)}>
              {itemName(i)}
            </button>
          ) : (
            <span>{itemName(i)}</span>
          )}
          {checksPaused(i) && (
            <span title={t('content.checks_paused_hint')}>
              <BellOff size={12} />
            </span>
          )}
          {i.modpack_origin && <span className="pill small">{t('content.from_modpack', { source: i.modpack_origin.split(':')[0] })}</span>}
          {!i.is_disabled && shadowingPack(sync.entries, projectId) && (
            <span title={t('sync.profile.also_in_pack', { pack: shadowingPack(sync.entries, projectId) })} aria-label={t('sync.profile.also_in_pack', { pack: shadowingPack(sync.entries, projectId) })}>
              <Share2 size={12} />
            </span>
          )}
          <div className="dim small">{i.filename}</div>
        </div>
        <span className="content-version">
          <VersionPicker item={i} profile={profile} type={type} onPick={(v) => void m.switchVersion(i, v)} />
          {update && <span className={`update-dot${canUpdateAlone(i) ? ' on' : ''}`} title={update.version_number} />}
          {m.busy[i.filename] === 'switching' && <span className="dim small">{t('content.switching')}</span>}
        </span>
        <span className="dim small content-source">{displayPlatform(i)}</span>
        <span className="dim small content-size">{formatSize(i.file_size)}</span>
        <span className="content-action">
          {update && type !== 'TandelMod' && (
            <button className="btn btn-ghost btn-sm" disabled={!canUpdateAlone(i) || !!m.busy[i.filename]} title={update.version_number} onClick={() => void m.updateOne(i)}>
              {m.busy[i.filename] === 'updating' ? t('content.updating') : t('content.update_to_latest')}
            </button>
          )}
        </span>
        <RowMenu item={i} type={type} onDelete={() => confirmDelete([i])} onChecks={(on) => void m.setChecks([i], on)} />
        <span className="content-switch" title={i.is_disabled ? t('content.enable') : t('content.disable')}>
          <Toggle label={i.is_disabled ? t('content.enable') : t('content.disable')} checked={!i.is_disabled} onChange={() => void m.toggle(i)} />
        </span>
      </div>
    );
  };

  let body: React.ReactNode;
  if (m.error && m.items.length === 0) body = <LoadFailed error={m.error} onRetry={() => void m.fullRefresh()} />;
  else if (m.loading && m.items.length === 0) body = slow ? <div className="empty-state dim">{t('content.loading_list')}</div> : null;
  else if (grouped) {
    const fold = (id: string) =>
      setFolded((f) => {
        const n = new Set(f);
        if (n.has(id)) n.delete(id);
        else n.add(id);
        return n;
      });
    body = (
      <div className="content-groups">
        <div className="content-group-head row gap">
          <button className="link-btn row gap grow text-left" onClick={() => fold('')} aria-expanded={!folded.has('')}>
            {folded.has('') ? <ChevronRight size={14} /> : <ChevronDown size={14} />}
            <strong>{t('sync.profile.your_mods')}</strong>
            <span className="dim small">{shown.length}</span>
          </button>
        </div>
        {!folded.has('') && shown.map((i) => row(i))}
        {groups.map((g) => (
          <div key={g.id} data-testid={`sync-group-${g.id}`}>
            <div className="content-group-head row gap">
              <button className="link-btn row gap grow text-left" onClick={() => fold(g.id)} aria-expanded={!folded.has(g.id)}>
                {folded.has(g.id) ? <ChevronRight size={14} /> : <ChevronDown size={14} />}
                <PackIcon icon={g.icon} packId={g.id} size={18} />
                <strong>{g.name}</strong>
                <span className="pill small">{t('sync.profile.tag')}</span>
                <span className="dim small">{g.mods.length}</span>
              </button>
              <button className="btn btn-ghost btn-sm" onClick={() => navigate('/sync-packs', { state: { fromProfileId: profile.id, expandPackId: g.id } })}>
                {t('sync.profile.edit_short')}
              </button>
            </div>
            {!folded.has(g.id) &&
              g.mods.map((e) => (
                <SyncModRow key={syncRowKey(e)} m={e} profile={profile} s={sync} checked={sel.selected.has(syncRowKey(e))} onCheck={() => sel.toggle(syncRowKey(e))} />
              ))}
          </div>
        ))}
      </div>
    );
  } else if (m.items.length === 0)
    body =
      type === 'TandelMod' ? (
        // The pack's own mods: nothing to add here, another pack is picked above the list.
        <div className="empty-state">
          <p>{t('packs.tab_empty_title')}</p>
          <p className="dim small">{t('packs.tab_empty_hint', { version: profile.game_version, loader: loaderName(profile.loader) })}</p>
        </div>
      ) : noLoader ? (
        <div className="empty-state" data-testid="vanilla-no-mods">
          <p>{t('content.vanilla_no_mods')}</p>
          <p className="dim small">{t('content.vanilla_no_mods_hint')}</p>
        </div>
      ) : (
        <div className="empty-state">
          <p>{t('content.none_yet', { type: typeWord })}</p>
          <p className="dim small">{t('content.none_yet_hint', { cta: t(add), type: typeWord })}</p>
        </div>
      );
  else if (shown.length === 0) body = <div className="empty-state">{t('content.none_match', { type: typeWord, search })}</div>;
  else
    body = (
      <>
        <div className="content-head dim small" data-testid="content-head">
          <span />
          <span />
          <span>{t('content.col_name')}</span>
          <span>{t('content.col_version')}</span>
          <span>{t('content.col_source')}</span>
          <span className="content-size">{t('content.col_size')}</span>
        </div>
        <Virtuoso style={{ flex: 1, minHeight: 0 }} data={shown} itemContent={(_n, i) => row(i)} />
      </>
    );

  return (
    <div className="content-list" data-testid={`content-list-${type}`}>
      <div className="content-toolbar row gap">
        <input className="grow" placeholder={t('content.search_items', { type: typeWord })} aria-label={t('content.search_items', { type: typeWord })} value={search} onChange={(e) => setSearch(e.target.value)} />
        <select aria-label={t('content.sort')} value={sortBy} onChange={(e) => setSortBy(e.target.value as SortBy)}>
          <option value="name">{t('content.sort_by_name')}</option>
          <option value="updates">{t('content.sort_updates_first')}</option>
          <option value="size">{t('content.sort_size')}</option>
          <option value="source">{t('content.sort_source')}</option>
        </select>
        <select aria-label={t('content.filter')} value={filterBy} onChange={(e) => setFilterBy(e.target.value as FilterBy)}>
          <option value="all">{t('content.filter_all')}</option>
          <option value="enabled">{t('content.filter_enabled')}</option>
          <option value="disabled">{t('content.filter_disabled')}</option>
          <option value="updates">{t('content.filter_updates')}</option>
          <option value="paused">{t('content.filter_paused')}</option>
          <option value="modpack">{t('content.filter_modpack')}</option>
          <option value="manual">{t('content.filter_manual')}</option>
          {grouped && <option value="sync">{t('sync.profile.filter')}</option>}
        </select>
        {m.checkError && (
          <span className="err-text small" title={m.checkError}>
            {t('content.check_failed')}
          </span>
        )}
        {type === 'Mod' && m.updatable.length > 0 && (
          <button className="btn btn-accent btn-sm" title={t('content.update_count', { count: m.updatable.length })} onClick={() => void m.updateAll()}>
            {t('content.update_all')} ({m.updatable.length})
          </button>
        )}
        <button className="icon-btn" aria-label={t('content.refresh')} title={t('content.refresh')} onClick={() => void m.fullRefresh()}>
          <RefreshCw size={14} className={m.revalidating ? 'spin' : ''} />
        </button>
        {type !== 'TandelMod' && !noLoader && (
          <button className="btn btn-accent btn-sm" onClick={() => openAddContentDrawer({ profile, type, onClose: () => void m.fullRefresh() })}>
            <Plus size={13} /> {t(add)}
          </button>
        )}
      </div>
      {sel.selected.size > 0 && (
        <div className="batch-bar row gap" data-testid="content-batch-bar">
          <span>
            {sel.selected.size} / {totalCount}
          </span>
          <button className="btn btn-ghost btn-sm" onClick={() => sel.setSelected(new Set([...m.items.map((i) => i.filename), ...sync.entries.map(syncRowKey)]))}>
            {t('content.all')}
          </button>
          <button className="btn btn-ghost btn-sm" disabled={!!m.batch} onClick={() => void m.toggleMany(selected, true, () => sync.batch(selectedSync, true))}>
            {t('content.enable')}
          </button>
          <button className="btn btn-ghost btn-sm" disabled={!!m.batch} onClick={() => void m.toggleMany(selected, false, () => sync.batch(selectedSync, false))}>
            {t('content.disable')}
          </button>
          {m.batch && (
            <span className="row gap small" data-testid="batch-progress">
              <progress value={m.batch.done} max={m.batch.total} aria-label={t('content.batch_progress', m.batch)} />
              {t('content.batch_progress', m.batch)}
            </span>
          )}
          <button className="btn btn-ghost btn-sm" onClick={() => void m.setChecks(selected, pausedSelected >= activeSelected)}>
            {pausedSelected >= activeSelected && pausedSelected > 0 ? t('content.resume_checks_short') : t('content.mute_checks')}
          </button>
          {type !== 'TandelMod' && (
            <button className="btn btn-danger btn-sm" disabled={selectedSync.length > 0} onClick={() => confirmDelete(selected)}>
              {t('content.delete')}
            </button>
          )}
          <button className="btn btn-ghost btn-sm" onClick={() => sel.setSelected(new Set())}>
            {t('content.clear_selection')}
          </button>
        </div>
      )}
      <div className="content-body">{body}</div>
      <span hidden>{contentWord(type)}</span>
    </div>
  );
}
