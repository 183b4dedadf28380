import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { X } from 'lucide-react';
import { errorText } from '../../shared/bridge';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { t as translate } from '../../i18n';
import type { SearchHit } from '../stores/contentSearch';
import type { Profile } from '../stores/types';
import { formatCount, formatDate, type TagGameVersion } from './searchLogic';
import { INSTALLED_STATUS, installedFlags, installModpack, targetProblems, type ContentStatus, type InstallProject, type UnifiedVersion } from './installLogic';
import { deleteVersion, sendInstall, toggleVersion, type InstallTarget } from './installActions';
import { checkStatuses, projectRequest, versionRequest } from './statusLogic';
import { openProfileChooser } from './InstallDialogs';
import { afterProjectRemoved, afterVersionRemoved, gameVersionOptions, START_DROPDOWN, type HitDropdown } from './hitVersionsLogic';

// The version list of one project: under a search hit of the content browser, and on the
// project page's Versions tab.

export const asProject = (hit: SearchHit): InstallProject => ({
  project_id: hit.project_id,
  title: hit.title,
  project_type: hit.project_type ?? 'mod',
  source: hit.source,
  icon_url: hit.icon_url,
});

/** A list whose entries add or remove themselves from `picked`; its first entry clears it. */
function MultiPick({ label, options, picked, onChange }: { label: string; options: string[]; picked: string[]; onChange(v: string[]): void }) {
  const choose = (value: string) => onChange(value === '' ? [] : picked.includes(value) ? picked.filter((x) => x !== value) : [...picked, value]);
  return (
    <select aria-label={label} value="" onChange={(e) => choose(e.target.value)}>
      <option value="">{label}</option>
      {options.map((o) => (
        <option key={o} value={o}>
          {picked.includes(o) ? `✓ ${o}` : o}
        </option>
      ))}
    </select>
  );
}

/** One entry or none: the "all" entry clears. */
function SinglePick({ label, options, picked, onChange }: { label: string; options: string[]; picked: string[]; onChange(v: string[]): void }) {
  return (
    <select aria-label={label} value={picked[0] ?? ''} onChange={(e) => onChange(e.target.value === '' ? [] : [e.target.value])}>
      <option value="">{label}</option>
      {options.map((o) => (
        <option key={o} value={o}>
          {o}
        </option>
      ))}
    </select>
  );
}

/** The button's "Installing..." stays at least 3 s after a click. */
function useMinBusy(ms = 3000) {
  const [busy, setBusy] = useState<Record<string, boolean>>({});
  const run = async (key: string, work: () => Promise<unknown>) => {
    setBusy((b) => ({ ...b, [key]: true }));
    const started = Date.now();
    try {
      await work();
    } finally {
      const left = ms - (Date.now() - started);
      const done = () => setBusy((b) => ({ ...b, [key]: false }));
      if (left > 0) setTimeout(done, left);
      else done();
    }
  };
  return { busy, run };
}

export function VersionList({
  hit,
  versions,
  target,
  installTarget,
  statuses,
  override,
  setStatuses,
  onInstalled,
  profiles,
  navigate,
  sidebarVersions,
  sidebarLoaders,
  narrowing,
  layout = 'hit',
}: {
  /** Under a search hit: multi-choice filters, 5 rows at a time. On the project page: one choice per filter, a count, 10 rows at a time. */
  layout?: 'hit' | 'page';
  hit: SearchHit;
  versions: UnifiedVersion[];
  target: Profile | null;
  installTarget: InstallTarget | null;
  statuses: Record<string, ContentStatus>;
  override?: { projectIds: string[]; versionIds: string[] };
  setStatuses: React.Dispatch<React.SetStateAction<Record<string, ContentStatus>>>;
  onInstalled(versionId: string): void;
  profiles: Profile[];
  navigate(p: string): void;
  sidebarVersions: string[];
  sidebarLoaders: string[];
  /** Under a search hit: what narrows its game-version list, and that list's own state. */
  narrowing?: { tags: TagGameVersion[]; sidebarSnapshots: boolean; dropdown?: HitDropdown; setDropdown(d: HitDropdown): void };
}) {
  const { t, i18n } = useTranslation();
  const single = layout === 'page';
  const pageSize = single ? 10 : 5;
  const [shown, setShown] = useState(pageSize);
  const [vType, setVType] = useState<'all' | 'release' | 'beta' | 'alpha'>('all');
  const [gameVersions, setGameVersions] = useState<string[]>(sidebarVersions);
  const [loaderFilter, setLoaderFilter] = useState<string[]>(sidebarLoaders);
  const minBusy = useMinBusy();
  const project = asProject(hit);
  const pass = versions.filter(
    (v) =>
      (vType === 'all' || v.release_type === vType) &&
      (gameVersions.length === 0 || v.game_versions.some((g) => gameVersions.includes(g))) &&
      (loaderFilter.length === 0 || v.loaders.some((l) => loaderFilter.includes(l.toLowerCase()))),
  );
  const visible = pass.slice(0, shown);
  const dropdown = narrowing?.dropdown ?? START_DROPDOWN;
  const allGameVersions = gameVersionOptions(versions, {
    sidebarVersions,
    sidebarSnapshots: narrowing?.sidebarSnapshots ?? true,
    tags: narrowing?.tags ?? [],
    // Without narrowing (the project page) the list holds every game version.
    dropdown: narrowing ? dropdown : { ...dropdown, showAllGameVersions: true },
  });
  const allLoaders = [...new Set(versions.flatMap((v) => v.loaders.map((l) => l.toLowerCase())))];
  // Noted in the launcher log (as the toasts are), so a check of the real window can follow the list.
  const offered = allGameVersions.join(', ');
  useEffect(() => {
    if (narrowing) log.debug(`[versions] ${hit.project_id} offers game versions: ${offered || 'none'}`);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- noted when the offer changes
  }, [offered]);
  const visibleKey = visible.map((v) => v.id).join(',');
  useEffect(() => {
    if (override || !target) return;
    const missing = visible.filter((v) => !statuses[v.id]);
    if (missing.length === 0) return;
    void checkStatuses(target.id, [projectRequest(hit.project_id, project.project_type, `project-${hit.project_id}`), ...missing.map((v) => versionRequest(hit.project_id, project.project_type, v))]).then(
      (got) => {
        const { [`project-${hit.project_id}`]: projectStatus, ...rest } = got;
        setStatuses((old) => ({ ...old, ...rest, ...(projectStatus ? { [hit.project_id]: projectStatus } : {}) }));
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the shown versions
  }, [visibleKey, target?.id]);
  // What this list itself changed comes before the override (a version taken out of a sync pack).
  const statusOf = (v: UnifiedVersion) => statuses[v.id] ?? (override?.versionIds.includes(v.id) ? INSTALLED_STATUS : undefined);

  const installVersion = (v: UnifiedVersion) =>
    minBusy.run(v.id, async () => {
      if (project.project_type === 'modpack') {
        await installModpack(project, { source: hit.source, version: v, navigate });
        return;
      }
      if (installTarget) {
        const toastId = `install-${v.id}`;
        const name = installTarget.type === 'profile' ? installTarget.profile.name : installTarget.packName;
        try {
          toast.loading(translate('content.installing_to', { title: hit.title, version: v.version_number, profile: name }), { id: toastId });
          await sendInstall(installTarget, project, v, true, true);
          toast.success(translate('content.installed_to', { title: hit.title, version: v.version_number, profile: name }), { id: toastId });
          onInstalled(v.id);
        } catch (e) {
          toast.error(translate('content.install_failed', { error: errorText(e) }), { id: toastId });
        }
        return;
      }
      const req = versionRequest(hit.project_id, project.project_type, v);
      const { request_id: _r, ...params } = req;
      const flags = await installedFlags(profiles, params);
      openProfileChooser({
        project,
        version: v,
        profiles,
        flags,
        problems: targetProblems(project.project_type, profiles, [v]),
        navigate,
        install: async (p) => {
          try {
            await sendInstall({ type: 'profile', profile: p }, project, v, true);
            toast.success(translate('content.installed_to', { title: hit.title, version: v.version_number, profile: p.name }));
            return true;
          } catch (e) {
            toast.error(translate('content.install_failed', { error: errorText(e) }));
            return false;
          }
        },
        uninstall: (p) => deleteVersion(project, v, { type: 'profile', profile: p }),
      });
    });

  // A sync pack holds the project, not one version of it: deleting takes the project out of the pack.
  const removeFrom: InstallTarget | null = installTarget?.type === 'syncPack' ? installTarget : target && !override ? { type: 'profile', profile: target } : null;
  const remove = async (v: UnifiedVersion) => {
    if (!removeFrom) return;
    if (!(await deleteVersion(project, v, removeFrom))) return;
    setStatuses((old) => (removeFrom.type === 'syncPack' ? afterProjectRemoved(old, hit.project_id, versions) : afterVersionRemoved(old, hit.project_id, versions, v.id)));
  };
  const toggle = async (v: UnifiedVersion, st: ContentStatus) => {
    if (!target) return;
    const enabled = st.is_enabled === false;
    if (!(await toggleVersion(project, v, target, st, enabled))) return;
    setStatuses((old) => ({ ...old, [v.id]: { ...st, is_enabled: enabled }, [hit.project_id]: { ...(old[hit.project_id] ?? st), is_enabled: enabled } }));
  };

  return (
    <div className="hit-version-list" data-testid="version-list">
      <div className="row gap small">
        <select aria-label={t('content.version_type')} value={vType} onChange={(e) => setVType(e.target.value as typeof vType)}>
          <option value="all">{t('content.all_types')}</option>
          <option value="release">{t('content.release')}</option>
          <option value="beta">{t('content.beta')}</option>
          <option value="alpha">{t('content.alpha')}</option>
        </select>
        {single ? (
          <>
            <SinglePick label={t('content.all_game_versions')} options={allGameVersions} picked={gameVersions} onChange={setGameVersions} />
            {allLoaders.length > 0 && <SinglePick label={t('content.all_loaders')} options={allLoaders} picked={loaderFilter} onChange={setLoaderFilter} />}
          </>
        ) : (
          <>
            {narrowing && (
              <input
                className="version-search"
                aria-label={t('content.search_version')}
                placeholder={t('content.search_version')}
                value={dropdown.gameVersionSearchTerm}
                onChange={(e) => narrowing.setDropdown({ ...dropdown, gameVersionSearchTerm: e.target.value })}
              />
            )}
            <MultiPick label={t('content.all_game_versions')} options={allGameVersions} picked={gameVersions} onChange={setGameVersions} />
            <MultiPick label={t('content.all_loaders')} options={allLoaders} picked={loaderFilter} onChange={setLoaderFilter} />
            {narrowing && (
              <label className="row gap">
                <input
                  type="checkbox"
                  checked={dropdown.showAllGameVersions}
                  onChange={(e) => narrowing.setDropdown({ ...dropdown, showAllGameVersions: e.target.checked })}
                />
                {t('content.show_all_versions')}
              </label>
            )}
          </>
        )}
      </div>
      {(gameVersions.length > 0 || loaderFilter.length > 0 || vType !== 'all') && (
        <div className="row gap chips" data-testid="version-filter-chips">
          {vType !== 'all' && (
            <button className="chip" onClick={() => setVType('all')}>
              {t(`content.${vType}`)} <X size={10} />
            </button>
          )}
          {gameVersions.map((g) => (
            <button key={`g${g}`} className="chip" onClick={() => setGameVersions(gameVersions.filter((x) => x !== g))}>
              {g} <X size={10} />
            </button>
          ))}
          {loaderFilter.map((l) => (
            <button key={`l${l}`} className="chip" onClick={() => setLoaderFilter(loaderFilter.filter((x) => x !== l))}>
              {l} <X size={10} />
            </button>
          ))}
          <button
            className="btn btn-ghost btn-sm"
            onClick={() => {
              setGameVersions([]);
              setLoaderFilter([]);
              setVType('all');
            }}
          >
            {t('content.clear_all')}
          </button>
        </div>
      )}
      {single && <div className="dim small">{t('content.version_count', { count: pass.length })}</div>}
      {pass.length === 0 ? (
        <div className="dim small">{t('content.no_versions_match')}</div>
      ) : (
        <table className="version-table">
          <thead>
            <tr>
              <th>{t('content.col_version')}</th>
              <th>{t('content.col_type')}</th>
              <th>{t('content.col_game_versions')}</th>
              <th>{t('content.col_downloads')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {visible.map((v) => {
              const st = statusOf(v);
              const inPack = !!statuses[hit.project_id]?.is_included_in_tandel_pack && !!st?.is_specific_version_in_pack;
              return (
                <tr key={v.id}>
                  <td>
                    <div>{v.name}</div>
                    <div className="dim small">{v.version_number}</div>
                  </td>
                  <td className={v.release_type !== 'release' ? 'warn-text' : ''}>{v.release_type}</td>
                  <td className="small">
                    {v.game_versions.slice(0, 3).join(', ')}
                    {v.game_versions.length > 3 ? ` +${v.game_versions.length - 3}` : ''}
                    <div className="dim">{v.loaders.join(' · ')}</div>
                  </td>
                  <td className="small">
                    {formatCount(v.downloads, i18n.language)}
                    <div className="dim">{formatDate(v.date_published)}</div>
                  </td>
                  <td>
                    {inPack && <span className="pill">{t('content.in_pack_badge')}</span>}
                    {minBusy.busy[v.id] ? (
                      <button className="btn btn-accent btn-sm" disabled>
                        {t('content.installing')}
                      </button>
                    ) : st?.is_installed ? (
                      <span className="row gap">
                        <span className="pill ok">{t('content.installed')}</span>
                        {st.is_enabled === false && <span className="pill">{t('content.disabled')}</span>}
                        {target && !override && (
                          <button className="btn btn-ghost btn-sm" onClick={() => void toggle(v, st)}>
                            {st.is_enabled === false ? t('content.disabled') : t('content.active')}
                          </button>
                        )}
                        {removeFrom && (
                          <button className="btn btn-ghost btn-sm" onClick={() => void remove(v)}>
                            {t('content.delete')}
                          </button>
                        )}
                      </span>
                    ) : (
                      <button className="btn btn-accent btn-sm" onClick={() => void installVersion(v)}>
                        {t('content.install')}
                      </button>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {pass.length > shown && (
        <button className="btn btn-ghost btn-sm" onClick={() => setShown(shown + pageSize)}>
          {t('content.load_more', { remaining: pass.length - shown })}
        </button>
      )}
    </div>
  );
}
