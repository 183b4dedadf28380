import { memo, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { useNavigate } from 'react-router';
import { useTranslation } from 'react-i18next';
import { Virtuoso } from 'react-virtuoso';
import { Check, ChevronDown, Folder, Info, LayoutGrid, LayoutList, MoreHorizontal, Pin, PinOff, Play, Plus, Rows3, Square } from 'lucide-react';
import { errorText, invoke } from '../../shared/bridge';
import { showConfirm } from '../../shared/modals';
import { useNow } from '../../shared/timers';
import { toast } from '../../shared/toast';
import { useDismiss } from '../../shared/popover';
import { t as translate } from '../../i18n';
import { useUiPreferenceStore } from '../../stores/uiPreferences';
import { renderDescription } from '../events/description';
import { setDiscordActivity } from '../events/discord';
import { useLaunchController } from '../launch/launchController';
import { accountName, useAccountStore } from '../stores/accounts';
import { useDuplicateDialog, useNewProfileDialog, useProfileSettingsDialog } from '../stores/dialogs';
import { useProfileStore } from '../stores/profiles';
import type { Profile } from '../stores/types';
import { AccountAvatar } from '../accounts/Avatar';
import { ProfileImage } from './ProfileImage';
import { usePinnedProfiles } from './pinned';
import {
  filterProfiles,
  formatLastPlayed,
  groupTabs,
  hasModpackSource,
  inGroup,
  modCount,
  SORT_ORDERS,
  sortProfiles,
  versionCounts,
  versionSections,
  type LayoutMode,
} from './listLogic';
import { openExportDialog } from '../profile/ExportDialog';
import { openModpackVersions } from '../profile/ModpackVersionsModal';
import { SearchField } from '../../shared/SearchField';
import { EmptyState } from '../../shared/EmptyState';
import { formatPlayTime } from '../../shared/numbers';

const SORT_KEYS: Record<string, string> = {
  name: 'profiles.sort_name',
  last_played: 'profiles.sort_last_played',
  date_created: 'profiles.sort_date_created',
  version_newest: 'profiles.sort_version_newest',
  version_oldest: 'profiles.sort_version_oldest',
};
const PER_ROW: Record<LayoutMode, number> = { list: 1, grid: 2, compact: 3 };

type Item = { kind: 'header'; prefix: string; count: number } | { kind: 'row'; profiles: Profile[] };

function buildItems(profiles: Profile[], versions: string[], perRow: number): Item[] {
  const chunk = (list: Profile[]): Item[] => {
    const out: Item[] = [];
    for (let i = 0; i < list.length; i += perRow) out.push({ kind: 'row', profiles: list.slice(i, i + perRow) });
    return out;
  };
  if (versions.length === 0) return chunk(profiles);
  return versionSections(profiles, versions).flatMap((s) => [
    { kind: 'header', prefix: s.prefix, count: s.profiles.length } as Item,
    ...chunk(s.profiles),
  ]);
}

export function ProfilesPage() {
  const { t } = useTranslation();
  const profiles = useProfileStore((s) => s.profiles);
  const loading = useProfileStore((s) => s.loading);
  const error = useProfileStore((s) => s.error);
  const activeGroup = useUiPreferenceStore((s) => s.profilesTabActiveGroup);
  const sortBy = useUiPreferenceStore((s) => s.profilesTabSortBy);
  const versions = useUiPreferenceStore((s) => s.profilesTabVersionFilters);
  const layout = useUiPreferenceStore((s) => s.profilesTabLayoutMode);
  const setPrefs = useUiPreferenceStore((s) => s.setPreferences);
  const pinned = usePinnedProfiles((s) => s.pinnedProfileIds);
  const [search, setSearch] = useState('');
  const openNew = useNewProfileDialog((s) => s.open);

  useEffect(() => {
    setDiscordActivity('Managing Profiles');
    void useProfileStore.getState().fetchProfiles();
  }, []);

  const tabs = useMemo(() => groupTabs(profiles), [profiles]);
  const group = tabs.some((x) => x.id === activeGroup) ? activeGroup : 'all';
  const inTab = useMemo(() => profiles.filter((p) => inGroup(p, group)), [profiles, group]);
  const available = useMemo(() => versionCounts(inTab), [inTab]);
  const shown = useMemo(
    () => sortProfiles(filterProfiles(profiles, search, group, versions), sortBy, pinned),
    [profiles, search, group, versions, sortBy, pinned],
  );
  const mode: LayoutMode = layout === 'grid' || layout === 'compact' ? layout : 'list';
  const items = useMemo(() => buildItems(shown, versions, PER_ROW[mode]), [shown, versions, mode]);
  const filtering = search.trim() !== '' || versions.length > 0;

  let body;
  if (loading && profiles.length === 0) body = <div className="empty-state">{t('profiles.loading')}</div>;
  else if (error) body = <div className="empty-state err-text">{error}</div>;
  else if (profiles.length === 0)
    body = <EmptyState title={t('profiles.empty_title')} hint={t('profiles.empty_text')} />;
  else if (shown.length === 0)
    body = <EmptyState title={t('profiles.no_match_title')} hint={t('profiles.no_match_text')} />;
  else
    body = (
      <>
        {mode === 'list' && (
          <div className="profile-list-head dim small">
            <span className="col-name">{t('profiles.col_name')}</span>
            <span className="col-version">{t('profiles.col_version')}</span>
            <span className="col-mods">{t('profiles.col_mods')}</span>
            <span className="col-last">{t('profiles.col_last_played')}</span>
            <span className="col-time">{t('profiles.col_playtime')}</span>
            <span className="col-actions" />
          </div>
        )}
        <Virtuoso
          className="profile-virtuoso"
          data={items}
          computeItemKey={(i, item) => (item.kind === 'header' ? `h-${item.prefix}` : `r-${item.profiles[0].id}-${i}`)}
          itemContent={(_, item) =>
            item.kind === 'header' ? (
              <div className="version-section-head" data-testid="version-section">
                <span>{item.prefix}</span>
                <span className="dim small">{item.count}</span>
              </div>
            ) : (
              <div className={`profile-row-group layout-${mode}`}>
                {item.profiles.map((p) =>
                  mode === 'list' ? <ProfileRow key={p.id} profile={p} /> : <ProfileCard key={p.id} profile={p} compact={mode === 'compact'} />,
                )}
              </div>
            )
          }
        />
      </>
    );

  return (
    <div className="profiles-page">
      <div className="page-head">
        <div>
          <h2>{t('profiles.title')}</h2>
          <p className="dim small">{t('profiles.subtitle')}</p>
        </div>
        <button
          className="btn btn-accent"
          title={t('profiles.new_profile_tooltip')}
          onClick={() => openNew(group === 'all' || group === 'server' ? null : tabs.find((x) => x.id === group)?.label ?? labelOfFixed(group))}
        >
          <Plus size={14} /> {t('profiles.new_profile')}
        </button>
      </div>
      <div className="profiles-toolbar">
        <SearchField placeholder={t('profiles.search_placeholder')} value={search} onChange={setSearch} />
        <VersionFilter available={available} selected={versions} onChange={(v) => setPrefs({ profilesTabVersionFilters: v })} />
        <select
          aria-label={t('profiles.sort_label')}
          value={SORT_ORDERS.includes(sortBy as never) ? sortBy : 'last_played'}
          onChange={(e) => setPrefs({ profilesTabSortBy: e.target.value })}
        >
          {SORT_ORDERS.map((s) => (
            <option key={s} value={s}>
              {t(SORT_KEYS[s])}
            </option>
          ))}
        </select>
        <div className="segmented">
          {(
            [
              ['list', LayoutList, 'profiles.layout_list'],
              ['grid', LayoutGrid, 'profiles.layout_grid'],
              ['compact', Rows3, 'profiles.layout_compact'],
            ] as const
          ).map(([id, Icon, key]) => (
            <button
              key={id}
              className={`icon-btn${mode === id ? ' on' : ''}`}
              title={t(key)}
              aria-pressed={mode === id}
              onClick={() => setPrefs({ profilesTabLayoutMode: id })}
            >
              <Icon size={15} />
            </button>
          ))}
        </div>
        {filtering && <span className="dim small">{t('profiles.shown_of_total', { shown: shown.length, total: inTab.length })}</span>}
      </div>
      <div className="group-tabs" role="tablist">
        {tabs.map((tab) => (
          <button
            key={tab.id}
            role="tab"
            aria-selected={tab.id === group}
            className={`group-tab${tab.id === group ? ' on' : ''}`}
            data-group={tab.id}
            onClick={() => setPrefs({ profilesTabActiveGroup: tab.id, profilesTabVersionFilters: [] })}
          >
            {tab.labelKey ? t(tab.labelKey) : tab.label} <span className="dim small">{tab.count}</span>
          </button>
        ))}
      </div>
      <div className="profiles-body">{body}</div>
    </div>
  );
}

const labelOfFixed = (id: string) => (id === 'modpacks' ? 'Modpacks' : id === 'tdx' ? 'TDX' : id);

function VersionFilter({
  available,
  selected,
  onChange,
}: {
  available: { prefix: string; count: number }[];
  selected: string[];
  onChange: (v: string[]) => void;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', away);
    return () => document.removeEventListener('mousedown', away);
  }, [open]);
  const toggle = (v: string) => onChange(selected.includes(v) ? selected.filter((x) => x !== v) : [...selected, v]);
  return (
    <div className="popover-anchor" ref={ref}>
      <button className="btn btn-ghost btn-sm" onClick={() => setOpen(!open)} aria-expanded={open}>
        {t('profiles.versions')}
        {selected.length > 0 && <span className="pill">{selected.length}</span>}
        <ChevronDown size={12} />
      </button>
      {open && (
        <div className="popover version-popover" role="menu">
          {available.length === 0 ? (
            <div className="dim small">{t('profiles.no_versions')}</div>
          ) : (
            available.map((v) => (
              <button key={v.prefix} className="menu-item" role="menuitemcheckbox" aria-checked={selected.includes(v.prefix)} onClick={() => toggle(v.prefix)}>
                <span className="check">{selected.includes(v.prefix) && <Check size={12} />}</span>
                <span className="grow">{v.prefix}</span>
                <span className="dim small">{v.count}</span>
              </button>
            ))
          )}
          {selected.length > 0 && (
            <button className="menu-item" onClick={() => onChange([])}>
              {t('profiles.clear')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

/** A profile's name with its colour codes; `titled` gives it the whole name as its hint, for where it may be cut. */
export function ProfileName({ name, titled = false }: { name: string; titled?: boolean }) {
  const rendered = useMemo(() => renderDescription({ description: name }), [name]);
  const whole = useMemo(() => (!titled ? undefined : rendered.kind === 'html' ? textOfHtml(rendered.html) : name), [titled, rendered, name]);
  if (rendered.kind !== 'html') return <span className="profile-name" title={whole}>{name}</span>;
  return <span className="profile-name" title={whole} dangerouslySetInnerHTML={{ __html: rendered.html }} />;
}

/** The text a reader sees of sanitised HTML, read in a document that runs and loads nothing. */
const textOfHtml = (html: string) => new DOMParser().parseFromString(html, 'text/html').body.textContent ?? '';

function useLoaderText(p: Profile): string {
  const [effective, setEffective] = useState<string | null>(null);
  const loader = (p.loader ?? 'vanilla').toLowerCase();
  useEffect(() => {
    if (loader === 'vanilla') return;
    let gone = false;
    invoke<string | null>('resolve_loader_version', { profileId: p.id, minecraftVersion: p.game_version }).then(
      (v) => !gone && setEffective(typeof v === 'string' ? v : null),
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [p.id, p.game_version, loader]);
  if (loader === 'vanilla') return 'vanilla';
  const version = effective ?? p.loader_version ?? '';
  return version ? `${loader} ${version}` : loader;
}

function PinButton({ id }: { id: string }) {
  const { t } = useTranslation();
  const pinned = usePinnedProfiles((s) => s.pinnedProfileIds.includes(id));
  const toggle = usePinnedProfiles((s) => s.togglePin);
  return (
    <button
      className={`icon-btn pin-btn${pinned ? ' pinned' : ''}`}
      title={pinned ? t('profiles.unpin') : t('profiles.pin')}
      aria-label={pinned ? t('profiles.unpin') : t('profiles.pin')}
      onClick={(e) => {
        e.stopPropagation();
        toggle(id);
      }}
    >
      {pinned ? <PinOff size={13} /> : <Pin size={13} />}
    </button>
  );
}

function PlayButton({ profile, compact }: { profile: Profile; compact?: boolean }) {
  const { t } = useTranslation();
  const c = useLaunchController({ profileId: profile.id });
  return (
    <button
      className={`btn ${c.isLaunching ? 'btn-ghost' : 'btn-accent'} btn-sm play-small`}
      title={c.isLaunching ? t('profiles.stop_playing') : t('profiles.start_playing')}
      onClick={(e) => {
        e.stopPropagation();
        c.launch();
      }}
    >
      {c.isLaunching ? <Square size={12} /> : <Play size={12} />}
      {!compact && (c.isLaunching ? t('profiles.stop') : t('profiles.play'))}
    </button>
  );
}

/** Opens the profile's folder in the file manager, with a toast that follows the request. */
export function openProfileFolder(profileId: string) {
  const id = `open-folder-${profileId}`;
  toast.loading(translate('profiles.opening_folder'), { id });
  invoke('open_profile_folder', { profileId }).then(
    () => toast.success(translate('profiles.folder_opened'), { id }),
    (e) => toast.error(translate('profiles.open_folder_failed', { error: errorText(e) }), { id }),
  );
}

function confirmDelete(profile: Profile) {
  showConfirm(`delete-profile-${profile.id}`, {
    title: translate('profiles.delete_title'),
    text: translate('profiles.delete_confirm'),
    confirmLabel: translate('profiles.delete'),
    size: 'full',
    onConfirm: () => {
      const id = `delete-profile-${profile.id}`;
      toast.loading(translate('profiles.deleting'), { id });
      invoke('delete_profile', { id: profile.id }).then(
        () => {
          toast.success(translate('profiles.deleted'), { id });
          void useProfileStore.getState().fetchProfiles();
        },
        (e) => toast.error(translate('profiles.delete_failed', { error: errorText(e) }), { id }),
      );
    },
  });
}

function OptionsMenu({ profile, at, onClose }: { profile: Profile; at: { x: number; y: number }; onClose: () => void }) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(ref, onClose);
  const act = (f: () => void) => (e: ReactMouseEvent) => {
    e.stopPropagation();
    onClose();
    f();
  };
  return (
    <div ref={ref} className="context-menu" role="menu" style={{ left: at.x, top: at.y }} onClick={(e) => e.stopPropagation()}>
      <button role="menuitem" className="menu-item" onClick={act(() => {
        useProfileSettingsDialog.getState().open(profile);
      })}>
        {t('profiles.edit_profile')}
      </button>
      <button role="menuitem" className="menu-item" onClick={act(() => {
        useDuplicateDialog.getState().open(profile);
      })}>
        {t('profiles.duplicate')}
      </button>
      <button role="menuitem" className="menu-item" onClick={act(() => openExportDialog(profile))}>
        {t('profiles.export')}
      </button>
      <button role="menuitem" className="menu-item" onClick={act(() => openProfileFolder(profile.id))}>
        {t('profiles.open_folder')}
      </button>
      {hasModpackSource(profile) && (
        <button role="menuitem" className="menu-item" onClick={act(() => openModpackVersions(profile))}>
          {t('profiles.modpack_versions')}
        </button>
      )}
      <div className="menu-sep" />
      <button role="menuitem" className="menu-item danger" onClick={act(() => confirmDelete(profile))}>
        {t('profiles.delete')}
      </button>
    </div>
  );
}

/** Right click or the options button: the one open menu (opening another closes the first). */
function useOptionsMenu(profileId: string) {
  const openId = useUiPreferenceStore((s) => s.openContextMenuId);
  const setPrefs = useUiPreferenceStore((s) => s.setPreferences);
  const [at, setAt] = useState({ x: 0, y: 0 });
  const open = (x: number, y: number) => {
    setAt({ x, y });
    setPrefs({ openContextMenuId: profileId });
  };
  return {
    isOpen: openId === profileId,
    at,
    close: () => useUiPreferenceStore.getState().openContextMenuId === profileId && setPrefs({ openContextMenuId: null }),
    onContextMenu: (e: ReactMouseEvent) => {
      e.preventDefault();
      open(e.clientX, e.clientY);
    },
    onButton: (e: ReactMouseEvent) => {
      e.stopPropagation();
      const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
      open(r.left, r.bottom + 4);
    },
  };
}

/** The profile's preferred account (avatar and name), when it has one. */
export function PreferredAccount({ profile, className = 'preferred-account', size = 16 }: { profile: Profile; className?: string; size?: number }) {
  const { t } = useTranslation();
  const account = useAccountStore((s) => s.accounts.find((a) => a.id === profile.preferred_account_id));
  if (!account) return null;
  const name = accountName(account);
  return (
    <span className={className} title={t('profiles.launch_with', { account: name })}>
      <AccountAvatar uuid={account.id} name={name} size={size} />
      <span className="small">{name}</span>
    </span>
  );
}

const ProfileRow = memo(function ProfileRow({ profile }: { profile: Profile }) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const now = useNow();
  const loaderText = useLoaderText(profile);
  const launch = useLaunchController({ profileId: profile.id });
  const menu = useOptionsMenu(profile.id);
  const pinned = usePinnedProfiles((s) => s.pinnedProfileIds.includes(profile.id));
  return (
    <div
      className={`profile-row${pinned ? ' is-pinned' : ''}`}
      data-testid="profile-row"
      data-profile-id={profile.id}
      onClick={() => navigate(`/profilesv2/${profile.id}`)}
      onContextMenu={menu.onContextMenu}
    >
      <span className="col-name">
        <ProfileImage profile={profile} size={36} />
        <span className="name-block">
          <span className="row gap">
            <ProfileName name={profile.name} />
            {profile.is_standard_version === true && (
              <span className="info-mark" title={`${t('profiles.standard_tooltip')}\n${t('profiles.tip')}: ${t('profiles.tip_text')}`}>
                <Info size={12} />
              </span>
            )}
            <PinButton id={profile.id} />
          </span>
          <PreferredAccount profile={profile} />
          {launch.isLaunching && <span className="accent-text small">{launch.statusMessage ?? t('profiles.starting')}</span>}
        </span>
      </span>
      <span className="col-version">
        <span>{profile.game_version}</span>
        <span className="dim small">{loaderText}</span>
      </span>
      <span className="col-mods">{modCount(profile)}</span>
      <span className="col-last">{formatLastPlayed(profile.last_played, now, t)}</span>
      <span className="col-time">{formatPlayTime(profile.playtime_seconds, i18n.language)}</span>
      <span className="col-actions">
        <PlayButton profile={profile} />
        <button
          className="icon-btn"
          title={t('profiles.open_folder')}
          aria-label={t('profiles.open_folder')}
          onClick={(e) => {
            e.stopPropagation();
            openProfileFolder(profile.id);
          }}
        >
          <Folder size={14} />
        </button>
        <button className="icon-btn" title={t('profiles.options')} aria-label={t('profiles.options')} onClick={menu.onButton}>
          <MoreHorizontal size={14} />
        </button>
      </span>
      {menu.isOpen && <OptionsMenu profile={profile} at={menu.at} onClose={menu.close} />}
    </div>
  );
});

const ProfileCard = memo(function ProfileCard({ profile, compact }: { profile: Profile; compact: boolean }) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const now = useNow();
  const loaderText = useLoaderText(profile);
  const launch = useLaunchController({ profileId: profile.id });
  const menu = useOptionsMenu(profile.id);
  const count = modCount(profile);
  return (
    <div
      className={`profile-card${compact ? ' compact' : ''}${launch.isLaunching ? ' launching' : ''}`}
      data-testid="profile-card"
      data-profile-id={profile.id}
      onClick={() => navigate(`/profilesv2/${profile.id}`)}
      onContextMenu={menu.onContextMenu}
    >
      <span className="card-picture">
        <ProfileImage profile={profile} size={compact ? 48 : 64} />
        <span className="play-overlay">
          <PlayButton profile={profile} compact />
        </span>
      </span>
      <span className="card-text">
        <span className="row gap">
          <ProfileName name={profile.name} />
          <PinButton id={profile.id} />
        </span>
        {launch.isLaunching ? (
          <span className="accent-text small">{launch.statusMessage ?? t('profiles.starting')}</span>
        ) : compact ? (
          <span className="dim small">
            {profile.game_version} · {formatLastPlayed(profile.last_played, now, t)}
          </span>
        ) : (
          <>
            <span className="dim small">
              {profile.game_version} · {loaderText}
            </span>
            <span className="dim small">
              {t('profiles.mod_count', { count })} · {formatPlayTime(profile.playtime_seconds, i18n.language)} ·{' '}
              {formatLastPlayed(profile.last_played, now, t)}
            </span>
          </>
        )}
      </span>
      <span className="card-actions">
        <button
          className="btn btn-ghost btn-sm"
          onClick={(e) => {
            e.stopPropagation();
            navigate(`/profilesv2/${profile.id}`);
          }}
        >
          {t('profiles.manage_mods')}
        </button>
        <button className="icon-btn" title={t('profiles.options')} aria-label={t('profiles.options')} onClick={menu.onButton}>
          <MoreHorizontal size={14} />
        </button>
      </span>
      {menu.isOpen && <OptionsMenu profile={profile} at={menu.at} onClose={menu.close} />}
    </div>
  );
});
