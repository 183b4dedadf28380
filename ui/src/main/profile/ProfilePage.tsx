import { ShaderTab } from './shader/ShaderTab';
import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { useNavigate, useParams } from 'react-router';
import { useTranslation } from 'react-i18next';
import { ArrowLeft, Check, ChevronDown, Copy, Folder, MoreHorizontal, Pencil, Play, Share2, Square } from 'lucide-react';
import { errorText, invoke } from '../../shared/bridge';
import { DialogButtons, hideModal, ModalFrame, showModal, useDialogAction } from '../../shared/modals';
import { useNow } from '../../shared/timers';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { usePopover } from '../../shared/popover';
import { t as translate } from '../../i18n';
import { setDiscordActivity } from '../events/discord';
import { useDropTargetStore } from '../events/dropTarget';
import { useLaunchController } from '../launch/launchController';
import { useDuplicateDialog, useProfileSettingsDialog } from '../stores/dialogs';
import { usePageCache } from '../stores/pageCache';
import { useProfileStore } from '../stores/profiles';
import type { Profile } from '../stores/types';
import { ProfileImage } from '../profiles/ProfileImage';
import { openProfileFolder, PreferredAccount, ProfileName } from '../profiles/ProfilesPage';
import { openExportDialog } from './ExportDialog';
import { openModpackVersions } from './ModpackVersionsModal';
import { readVersions } from './modpackVersionsLogic';
import { hasModpackSource, modCount } from '../profiles/listLogic';
import { LOADER_NAMES, loaderVersions, type Loader } from '../profiles/newProfileLogic';
import {
  formatDiskSize,
  formatRelative,
  groupParams,
  isStandard,
  LOADER_IDS,
  loaderOf,
  loaderSwitchParams,
  loaderVersionPickParams,
} from './pageLogic';
import { WorldsTab } from './WorldsTab';
import { ScreenshotsTab } from './ScreenshotsTab';
import { LogsTab } from './LogsTab';
import { ProfileContentList } from '../content/ProfileContentList';
import { PackTab } from '../packs/PackTab';
import { AddContentDrawerHost } from '../content/AddContentDrawer';
import { useContentCache, type LocalContentType } from '../content/localContent';
import { formatPlayTime } from '../../shared/numbers';

const LIST_TYPES: Record<string, LocalContentType> = { mods: 'Mod', resourcepacks: 'ResourcePack', shaderpacks: 'ShaderPack', datapacks: 'DataPack', tdx: 'TandelMod' };

// The tabs a dropped file is content for; the companion client's shader tab is not one of them.
const CONTENT_TABS = ['mods', 'resourcepacks', 'shaderpacks', 'datapacks', 'tdx'];

export interface ResolvedLoader {
  version: string | null;
  reason: string;
}

/** The effective loader version and where it comes from; null while unknown or failed. */
export function useResolvedLoader(profileId: string, gameVersion: string, loader: string, revision = ''): ResolvedLoader | null {
  const [resolved, setResolved] = useState<ResolvedLoader | null>(null);
  useEffect(() => {
    if (loader === 'vanilla' || !gameVersion) {
      setResolved(null);
      return;
    }
    let gone = false;
    invoke<ResolvedLoader>('resolve_loader_version', { profileId, minecraftVersion: gameVersion }).then(
      (r) => !gone && setResolved(r && typeof r === 'object' ? { version: typeof r.version === 'string' ? r.version : null, reason: String(r.reason ?? '') } : null),
      (e) => {
        log.warn('resolve_loader_version failed:', e);
        if (!gone) setResolved(null);
      },
    );
    return () => {
      gone = true;
    };
  }, [profileId, gameVersion, loader, revision]);
  return resolved;
}

const withoutStable = (v: string) => v.replace(/ \(stable\)$/, '');

/** Saves one chip edit at once and reads the profile list again. */
export async function saveChip(profileId: string, params: Record<string, unknown>): Promise<boolean> {
  try {
    await invoke('update_profile', { id: profileId, params });
    toast.success(translate('profile.settings_saved'));
    void useProfileStore.getState().fetchProfiles();
    return true;
  } catch (e) {
    toast.error(translate('profile.settings_save_failed', { error: errorText(e) }));
    return false;
  }
}

function Chip({
  label,
  locked,
  title,
  children,
  disabled,
  testId,
}: {
  label: ReactNode;
  locked: boolean;
  title?: string;
  children?: (close: () => void) => ReactNode;
  disabled?: boolean;
  testId: string;
}) {
  const { t } = useTranslation();
  const p = usePopover();
  return (
    <div className="popover-anchor" ref={p.ref}>
      <button
        className="chip"
        data-testid={testId}
        disabled={locked || disabled}
        title={locked ? t('profile.standard_locked') : title}
        aria-expanded={p.open}
        onClick={() => p.setOpen(!p.open)}
      >
        {label}
        {children && <ChevronDown size={11} />}
      </button>
      {p.open && children && <div className="popover chip-popover">{children(() => p.setOpen(false))}</div>}
    </div>
  );
}

interface McVersion {
  id: string;
  type: string;
}
let versionList: Promise<McVersion[]> | null = null;
function minecraftVersions(): Promise<McVersion[]> {
  versionList ??= invoke<{ versions?: McVersion[] } | McVersion[]>('get_minecraft_versions').then(
    (a) => (Array.isArray(a) ? a : (a?.versions ?? [])),
    (e) => {
      versionList = null;
      throw e;
    },
  );
  return versionList;
}
export function resetVersionListForTests() {
  versionList = null;
}

function GameVersionPicker({ profile, close }: { profile: Profile; close: () => void }) {
  const { t } = useTranslation();
  const [versions, setVersions] = useState<McVersion[] | null>(null);
  const [search, setSearch] = useState('');
  const [snapshots, setSnapshots] = useState(false);
  useEffect(() => {
    minecraftVersions().then(setVersions, (e) => {
      log.error('get_minecraft_versions failed:', e);
      setVersions([]);
    });
  }, []);
  const shown = (versions ?? []).filter((v) => v.type === (snapshots ? 'snapshot' : 'release') && v.id.toLowerCase().includes(search.trim().toLowerCase()));
  return (
    <div className="chip-picker">
      <input autoFocus placeholder={t('profile.search_versions')} value={search} onChange={(e) => setSearch(e.target.value)} />
      <div className="segmented">
        <button className={`btn btn-sm${!snapshots ? ' on' : ''}`} aria-pressed={!snapshots} onClick={() => setSnapshots(false)}>
          {t('profile.releases')}
        </button>
        <button className={`btn btn-sm${snapshots ? ' on' : ''}`} aria-pressed={snapshots} onClick={() => setSnapshots(true)}>
          {t('profile.snapshots')}
        </button>
      </div>
      <div className="chip-list">
        {versions === null ? (
          <div className="dim small">{t('profile.loading_versions')}</div>
        ) : shown.length === 0 ? (
          <div className="dim small">{t('profile.no_versions_match')}</div>
        ) : (
          shown.map((v) => (
            <button
              key={v.id}
              className="menu-item"
              onClick={() => {
                close();
                if (v.id !== profile.game_version) void saveChip(profile.id, { game_version: v.id });
              }}
            >
              <span className="check">{v.id === profile.game_version && <Check size={12} />}</span>
              {v.id}
            </button>
          ))
        )}
      </div>
    </div>
  );
}

function LoaderVersionPicker({ profile, resolved, close }: { profile: Profile; resolved: ResolvedLoader | null; close: () => void }) {
  const { t } = useTranslation();
  const loader = loaderOf(profile);
  const [versions, setVersions] = useState<string[] | null>(null);
  useEffect(() => {
    let gone = false;
    loaderVersions(loader as Loader, profile.game_version).then((r) => !gone && setVersions(r.kind === 'ok' ? r.versions : []));
    return () => {
      gone = true;
    };
  }, [loader, profile.game_version]);
  const current = withoutStable(resolved?.version ?? profile.loader_version ?? '');
  const tag = resolved?.reason === 'tandel_pack' ? t('profile.tag_pack') : resolved?.reason === 'user_overwrite' ? t('profile.tag_override') : null;
  return (
    <div className="chip-picker">
      <div className="small dim">{t('profile.loader_versions', { loader: LOADER_NAMES[loader] })}</div>
      <div className="chip-list">
        {versions === null ? (
          <div className="dim small">{t('profile.loading_versions')}</div>
        ) : versions.length === 0 ? (
          <div className="dim small">{t('profile.no_versions_available')}</div>
        ) : (
          versions.map((v) => {
            const plain = withoutStable(v);
            const on = plain === current;
            return (
              <button
                key={v}
                className="menu-item"
                onClick={() => {
                  close();
                  const params = loaderVersionPickParams(profile, plain);
                  if (params) void saveChip(profile.id, params);
                }}
              >
                <span className="check">{on && <Check size={12} />}</span>
                <span className="grow">{v}</span>
                {on && tag && <span className="pill">{tag}</span>}
              </button>
            );
          })
        )}
      </div>
    </div>
  );
}

function GroupEditor({ profile, close }: { profile: Profile; close: () => void }) {
  const { t } = useTranslation();
  const [value, setValue] = useState(typeof profile.group === 'string' ? profile.group : '');
  const save = () => {
    close();
    const params = groupParams(profile, value);
    if (params) void saveChip(profile.id, params);
  };
  return (
    <div className="chip-picker">
      <input
        autoFocus
        aria-label={t('profile.group')}
        placeholder={t('profile.ungrouped')}
        value={value}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => e.key === 'Enter' && save()}
      />
      <div className="row gap">
        <button className="btn btn-accent btn-sm" onClick={save}>
          {t('common.save')}
        </button>
        <button className="btn btn-ghost btn-sm" onClick={close}>
          {t('common.cancel')}
        </button>
      </div>
    </div>
  );
}

function LoaderPicker({ profile, locked }: { profile: Profile; locked: boolean }) {
  const { t } = useTranslation();
  const p = usePopover();
  const current = loaderOf(profile);
  return (
    <div className="popover-anchor loader-picker" ref={p.ref}>
      <button
        className="icon-btn loader-badge"
        data-testid="loader-picker"
        disabled={locked}
        title={locked ? t('profile.standard_locked') : t('profile.change_loader')}
        aria-label={t('profile.change_loader')}
        onClick={() => p.setOpen(!p.open)}
      >
        <ChevronDown size={11} />
      </button>
      {p.open && (
        <div className="popover" role="menu">
          {LOADER_IDS.map((l) => (
            <button
              key={l}
              role="menuitem"
              className="menu-item"
              onClick={() => {
                p.setOpen(false);
                if (l !== current) void saveChip(profile.id, loaderSwitchParams(profile, l));
              }}
            >
              <span className="check">{l === current && <Check size={12} />}</span>
              {LOADER_NAMES[l]}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

interface ModpackVersionInfo {
  name?: string;
  version_number?: string;
}

function ModpackChip({ profile }: { profile: Profile }) {
  const { t } = useTranslation();
  const source = (profile.modpack_info as { source?: unknown } | undefined)?.source ?? profile.modpack_info;
  const key = JSON.stringify(source ?? null);
  const cached = usePageCache((s) => s.modpackVersions[key]) as { installed_version?: ModpackVersionInfo | null } | undefined;
  const [loading, setLoading] = useState(!cached);
  useEffect(() => {
    let gone = false;
    invoke('get_modpack_versions_unified_command', { modpackSource: source, cacheBehaviour: null }).then(
      (v) => !gone && usePageCache.getState().setModpackVersions(key, v),
      (e) => log.warn('Modpack versions failed:', e),
    ).finally(() => !gone && setLoading(false));
    return () => {
      gone = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the source is followed through its JSON text
  }, [key]);
  const installed = cached?.installed_version;
  const label = installed?.name ? `${installed.name} · ${installed.version_number ?? ''}` : t('profile.modpack');
  return (
    <button className="chip" data-testid="chip-modpack" disabled={loading} onClick={() => openModpackVersions(profile, readVersions(usePageCache.getState().modpackVersions[key]))}>
      {label}
    </button>
  );
}

function Statistic({ label, value }: { label: string; value: string }) {
  return (
    <div className="stat">
      <div className="dim small">{label}</div>
      <div className="stat-value">{value}</div>
    </div>
  );
}

function DeleteConfirm({ profile, onDeleted }: { profile: Profile; onDeleted: () => void }) {
  const { t } = useTranslation();
  const id = `delete-profile-${profile.id}`; // the dialog's and its toast's
  const close = () => hideModal(id);
  const { busy, run } = useDialogAction((e) => toast.error(t('profile.delete_failed', { error: errorText(e) }), { id }));
  const remove = () =>
    run(async () => {
      toast.loading(t('profile.deleting_profile'), { id });
      await invoke('delete_profile', { id: profile.id });
      toast.success(t('profile.profile_deleted'), { id });
      close();
      await useProfileStore.getState().fetchProfiles();
      onDeleted();
    });
  return (
    <ModalFrame
      title={t('profile.delete_title')}
      size="sm"
      onClose={close}
      footer={
        <DialogButtons
          onCancel={close}
          label={busy ? t('profile.deleting') : t('profile.delete')}
          tone="danger"
          disabled={busy}
          onConfirm={() => void remove()}
        />
      }
    >
      <p>{t('profile.delete_question', { name: profile.name })}</p>
      <p className="dim small">{t('profile.cannot_undo')}</p>
    </ModalFrame>
  );
}

export function deleteProfile(profile: Profile, onDeleted: () => void) {
  if (isStandard(profile)) {
    toast.error(translate('profile.cannot_delete_standard'));
    return;
  }
  showModal(`delete-profile-${profile.id}`, <DeleteConfirm profile={profile} onDeleted={onDeleted} />);
}

const cachedVersions = (profile: Profile) => {
  const source = (profile.modpack_info as { source?: unknown } | undefined)?.source ?? profile.modpack_info;
  return usePageCache.getState().modpackVersions[JSON.stringify(source ?? null)];
};

function MoreMenu({ profile, onDeleted }: { profile: Profile; onDeleted: () => void }) {
  const { t } = useTranslation();
  const p = usePopover();
  const versionsKnown = usePageCache((s) => {
    const source = (profile.modpack_info as { source?: unknown } | undefined)?.source ?? profile.modpack_info;
    return s.modpackVersions[JSON.stringify(source ?? null)] !== undefined;
  });
  const act = (f: () => void) => () => {
    p.setOpen(false);
    f();
  };
  return (
    <div className="popover-anchor" ref={p.ref}>
      <button className="icon-btn" title={t('profile.more_options')} aria-label={t('profile.more_options')} onClick={() => p.setOpen(!p.open)}>
        <MoreHorizontal size={15} />
      </button>
      {p.open && (
        <div className="popover context-menu-popover" role="menu">
          <button role="menuitem" className="menu-item" onClick={act(() => useProfileSettingsDialog.getState().open(profile))}>
            {t('profile.edit_profile')}
          </button>
          <button role="menuitem" className="menu-item" onClick={act(() => useDuplicateDialog.getState().open(profile))}>
            {t('profile.duplicate')}
          </button>
          <button role="menuitem" className="menu-item" onClick={act(() => openExportDialog(profile))}>
            {t('profile.export')}
          </button>
          {hasModpackSource(profile) && versionsKnown && (
            <button role="menuitem" className="menu-item" onClick={act(() => openModpackVersions(profile, readVersions(cachedVersions(profile))))}>
              {t('profile.modpack_versions')}
            </button>
          )}
          <button role="menuitem" className="menu-item" onClick={act(() => openProfileFolder(profile.id))}>
            {t('profile.open_folder')}
          </button>
          <div className="menu-sep" />
          <button role="menuitem" className="menu-item danger" onClick={act(() => deleteProfile(profile, onDeleted))}>
            {t('profile.delete')}
          </button>
        </div>
      )}
    </div>
  );
}

const TAB_GROUPS: { titleKey: string; tabs: { key: string; labelKey: string }[] }[] = [
  {
    titleKey: 'profile.rail_content',
    tabs: [
      { key: 'mods', labelKey: 'profile.tab_mods' },
      { key: 'resourcepacks', labelKey: 'profile.tab_resourcepacks' },
      { key: 'shaderpacks', labelKey: 'profile.tab_shaderpacks' },
      { key: 'datapacks', labelKey: 'profile.tab_datapacks' },
      { key: 'tdx', labelKey: 'profile.tab_tdx' },
      { key: 'zarvo_shader', labelKey: 'profile.tab_zarvo_shader' },
    ],
  },
  {
    titleKey: 'profile.rail_world',
    tabs: [
      { key: 'worlds', labelKey: 'profile.tab_worlds' },
      { key: 'screenshots', labelKey: 'profile.tab_screenshots' },
      { key: 'logs', labelKey: 'profile.tab_logs' },
    ],
  },
];

export function ProfilePage() {
  const { t } = useTranslation();
  const { profileId } = useParams();
  const profiles = useProfileStore((s) => s.profiles);
  const loading = useProfileStore((s) => s.loading);
  const profile = useMemo(() => profiles.find((p) => p.id === profileId) ?? null, [profiles, profileId]);

  useEffect(() => {
    setDiscordActivity('Editing a Profile');
    if (useProfileStore.getState().profiles.length === 0) void useProfileStore.getState().fetchProfiles();
  }, []);

  if (!profileId) return <div className="empty-state">{t('profile.no_id')}</div>;
  if (!profile) return <div className="empty-state">{loading ? t('profile.loading_profile') : t('profile.not_found')}</div>;
  return <ProfileView key={profile.id} profile={profile} />;
}

function ProfileView({ profile }: { profile: Profile }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const now = useNow();
  const [tab, setTab] = useState('mods');
  const locked = isStandard(profile);
  const loader = loaderOf(profile);
  const resolved = useResolvedLoader(profile.id, profile.game_version, loader, `${profile.loader_version ?? ''}|${JSON.stringify(profile.settings ?? null)}`);
  const disk = usePageCache((s) => s.diskSizes[profile.id]);
  const launch = useLaunchController({ profileId: profile.id });

  useEffect(() => {
    let gone = false;
    invoke<number>('get_profile_disk_size', { profileId: profile.id }).then(
      (bytes) => !gone && typeof bytes === 'number' && usePageCache.getState().setDiskSize(profile.id, bytes),
      (e) => log.warn('get_profile_disk_size failed:', e),
    );
    return () => {
      gone = true;
    };
  }, [profile.id, profile.playtime_seconds]);

  useEffect(() => {
    useDropTargetStore.getState().setContext({ activeMainTab: CONTENT_TABS.includes(tab) ? 'content' : tab });
  }, [tab]);
  useEffect(() => () => useDropTargetStore.getState().setContext({ activeMainTab: null }), []);

  const quickPlay = useCallback(
    (q: { world?: string; server?: string; name: string }) => {
      if (q.world) toast.info(t('profile.launching_world', { name: q.name }));
      else toast.info(t('profile.joining_server', { name: q.name }));
      launch.quickPlay({ world: q.world ?? null, server: q.server ?? null });
    },
    [launch, t],
  );

  const versionText = (() => {
    const v = resolved?.version ? withoutStable(resolved.version) : profile.loader_version ? withoutStable(profile.loader_version) : '';
    if (v) return v;
    if (resolved?.reason === 'not_resolved') return t('profile.not_supported');
    return t('profile.latest');
  })();

  const tabs = TAB_GROUPS.map((g) => ({ ...g, tabs: g.tabs.filter((x) => x.key !== 'zarvo_shader' || profile.game === 'vantor') }));
  // The Mods tab's own list, once loaded, is what the count stands beside: files the profile
  // does not track (a jar an import brought along) are rows too.
  const listedMods = useContentCache((c) => c.entries[`${profile.id}:Mod`]?.items.length);
  const mods = listedMods ?? modCount(profile);

  let content: ReactNode;
  if (tab === 'worlds') content = <WorldsTab profile={profile} onQuickPlay={quickPlay} launching={launch.isLaunching} />;
  else if (tab === 'screenshots') content = <ScreenshotsTab profile={profile} />;
  else if (tab === 'logs') content = <LogsTab profile={profile} />;
  else if (tab === 'tdx') content = <PackTab profile={profile} />;
  else if (tab === 'zarvo_shader') content = <ShaderTab profile={profile} />;
  else if (LIST_TYPES[tab]) content = <ProfileContentList key={tab} profile={profile} type={LIST_TYPES[tab]} />;
  else content = <div className="empty-page" data-testid={`tab-${tab}`} />;

  return (
    <div className="profile-page" data-testid="profile-page">
      <div className="profile-head">
        <div className="row gap profile-head-top">
          <button className="btn btn-ghost btn-sm profile-crumb" onClick={() => navigate('/profiles')}>
            <ArrowLeft size={14} /> {t('profile.back')} <span className="dim">/</span> <ProfileName name={profile.name} titled />
          </button>
          <span className="grow" />
          <button className="btn btn-ghost btn-sm" onClick={() => navigate('/sync-packs', { state: { fromProfileId: profile.id } })}>
            <Share2 size={14} /> {t('profile.sync_packs')}
          </button>
          <button className="icon-btn" title={t('profile.open_folder')} aria-label={t('profile.open_folder')} onClick={() => openProfileFolder(profile.id)}>
            <Folder size={15} />
          </button>
          <button className="icon-btn" title={t('profile.duplicate')} aria-label={t('profile.duplicate')} onClick={() => useDuplicateDialog.getState().open(profile)}>
            <Copy size={15} />
          </button>
          <button className="icon-btn" title={t('profile.export')} aria-label={t('profile.export')} onClick={() => openExportDialog(profile)}>
            <Share2 size={15} />
          </button>
          <MoreMenu profile={profile} onDeleted={() => navigate('/profiles')} />
        </div>
        <div className="row gap profile-head-main">
          <span className="profile-picture">
            <ProfileImage profile={profile} size={72} editable={!locked} />
            <LoaderPicker profile={profile} locked={locked} />
          </span>
          <div className="grow profile-head-text">
            <h2 className="profile-title">
              <ProfileName name={profile.name} titled />
            </h2>
            <div className="chips row gap">
              <Chip label={profile.game_version} locked={locked} testId="chip-version">
                {(close) => <GameVersionPicker profile={profile} close={close} />}
              </Chip>
              {loader !== 'vanilla' && (
                <Chip label={`${LOADER_NAMES[loader]} ${versionText}`} locked={locked} testId="chip-loader">
                  {(close) => <LoaderVersionPicker profile={profile} resolved={resolved} close={close} />}
                </Chip>
              )}
              <Chip label={typeof profile.group === 'string' && profile.group ? profile.group : t('profile.no_group')} locked={locked} testId="chip-group">
                {(close) => <GroupEditor profile={profile} close={close} />}
              </Chip>
              {hasModpackSource(profile) && <ModpackChip profile={profile} />}
              <PreferredAccount profile={profile} className="chip" size={14} />
            </div>
            <div className="stats row gap" data-testid="profile-stats">
              {launch.isLaunching ? (
                <>
                  <Statistic label={t('profile.starting')} value={launch.statusMessage ?? ''} />
                </>
              ) : (
                <>
                  <Statistic label={t('profile.last_played')} value={formatRelative(profile.last_played, now, t)} />
                  <Statistic label={t('profile.playtime')} value={formatPlayTime(profile.playtime_seconds)} />
                  <Statistic label={t('profile.disk')} value={disk === undefined ? '…' : formatDiskSize(disk)} />
                  {loader !== 'vanilla' && <Statistic label={t('profile.mods')} value={String(mods)} />}
                </>
              )}
            </div>
          </div>
          <div className="column gap profile-actions">
            <button className="btn btn-ghost" onClick={() => useProfileSettingsDialog.getState().open(profile)}>
              <Pencil size={14} /> {t('profile.edit_profile')}
            </button>
            <button className={`btn ${launch.isLaunching ? 'btn-ghost' : 'btn-accent'} btn-lg`} onClick={launch.launch}>
              {launch.isLaunching ? <Square size={14} /> : <Play size={14} />} {launch.isLaunching ? t('profile.stop') : t('profile.play')}
            </button>
          </div>
        </div>
      </div>
      <div className="profile-body">
        <nav className="tab-rail" role="tablist">
          {tabs.map((g) => (
            <div key={g.titleKey} className="rail-group">
              <div className="dim small rail-title">{t(g.titleKey)}</div>
              {g.tabs.map((x) => (
                <button key={x.key} role="tab" data-tab={x.key} aria-selected={tab === x.key} className={`rail-tab${tab === x.key ? ' on' : ''}`} onClick={() => setTab(x.key)}>
                  {t(x.labelKey)}
                  {x.key === 'mods' && mods > 0 && <span className="pill">{mods}</span>}
                </button>
              ))}
            </div>
          ))}
        </nav>
        <div className="profile-tab-content">{content}</div>
      </div>
      <AddContentDrawerHost />
    </div>
  );
}
