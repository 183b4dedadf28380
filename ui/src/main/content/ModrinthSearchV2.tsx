import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { useTranslation } from 'react-i18next';
import { Virtuoso, type VirtuosoHandle } from 'react-virtuoso';
import { ChevronDown, ChevronUp, Filter, Package, X } from 'lucide-react';
import { errorText, invoke, openUrl } from '../../shared/bridge';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { useUiPreferenceStore } from '../../stores/uiPreferences';
import { useDebounced } from '../../shared/timers';
import { setDiscordActivity } from '../events/discord';
import { useContentSearchStore, type ProjectType, type SearchHit, type SortType } from '../stores/contentSearch';
import type { Profile } from '../stores/types';
import {
  buildSearchParams,
  categoryExists,
  fetchTags,
  formatCount,
  formatSince,
  loaderSupports,
  shownCategories,
  shownLoaders,
  targetEffect,
  toggleCoupled,
  type Tags,
} from './searchLogic';
import { INSTALLED_STATUS, installedFlags, installModpack, type ContentStatus, type UnifiedVersion } from './installLogic';
import { autoInstall, chooserProblems, fetchVersions, type InstallTarget } from './installActions';
import { checkStatuses, projectRequest } from './statusLogic';
import { openProfileChooser, useIrisHintDialog } from './InstallDialogs';
import { asProject, VersionList } from './VersionList';
import type { HitDropdown } from './hitVersionsLogic';
import { Picture } from '../../shared/Picture';

export const TYPE_LABELS: Record<ProjectType, string> = {
  modpack: 'content.type_modpacks',
  mod: 'content.type_mods',
  resourcepack: 'content.type_resourcepacks',
  shader: 'content.type_shaders',
  datapack: 'content.type_datapacks',
};
export const BROWSING_ACTIVITY: Record<ProjectType, string> = {
  mod: 'Browsing Mods',
  modpack: 'Browsing Modpacks',
  resourcepack: 'Browsing Resource Packs',
  shader: 'Browsing Shaders',
  datapack: 'Browsing Data Packs',
};
/** An install target as its list names it: "Survival (fabric 1.21.1)". */
const targetLabel = (p: Profile) => `${p.name} (${[p.loader, p.game_version].join(' ')})`;
const SORTS: SortType[] = ['Relevance', 'Downloads', 'Follows', 'Newest', 'Updated'];
const ORDER: ProjectType[] = ['modpack', 'mod', 'resourcepack', 'shader', 'datapack'];
const HEADER_ORDER = ['resolutions', 'performance impact', 'features', 'categories'];

export interface ModrinthSearchV2Props {
  profiles: Profile[];
  onInstallSuccess?: () => void;
  preselectedProfileId?: string;
  sidebarAtStart: boolean;
  context: 'standalone' | 'detail';
  startType?: ProjectType;
  allowedTypes: ProjectType[];
  virtualised: boolean;
  onProjectClick?: (hit: SearchHit) => void;
  installTarget?: InstallTarget;
  installedOverride?: { projectIds: string[]; versionIds: string[] };
}

export function ModrinthSearchV2(props: ModrinthSearchV2Props) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  useIrisHintDialog();
  const s = useContentSearchStore();
  const source = useUiPreferenceStore((x) => x.modSource) ?? 'Modrinth';
  const allowed = ORDER.filter((x) => props.allowedTypes.includes(x));
  const type: ProjectType = allowed.includes(s.projectType) ? s.projectType : (allowed[0] ?? 'mod');
  const [tags, setTags] = useState<Tags>({ categories: [], loaders: [], game_versions: [] });
  const [sidebar, setSidebar] = useState(props.sidebarAtStart);
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [showEmpty, setShowEmpty] = useState(false);
  const [snapshots, setSnapshots] = useState(false);
  const [versionSearch, setVersionSearch] = useState('');
  const [targetId, setTargetId] = useState<string | null>(null);
  const [statuses, setStatuses] = useState<Record<string, ContentStatus>>({});
  const [installing, setInstalling] = useState<Record<string, boolean>>({});
  const [expanded, setExpanded] = useState<Record<string, UnifiedVersion[] | 'loading'>>({});
  const [dropdowns, setDropdowns] = useState<Record<string, HitDropdown>>({});
  const seq = useRef(0);
  const lastSearch = useRef<string | null>(null);
  const skipStatusOnce = useRef(false);
  const firstDisplay = useRef(true);
  const listRef = useRef<VirtuosoHandle>(null);
  const plainRef = useRef<HTMLDivElement>(null);
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const emptyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const term = useDebounced(s.searchTerm, 250);
  const target = props.profiles.find((p) => p.id === targetId) ?? null;
  const installTarget: InstallTarget | null = props.installTarget ?? (target ? { type: 'profile', profile: target } : null);

  useEffect(() => {
    if (props.startType && allowed.includes(props.startType)) useContentSearchStore.getState().set({ projectType: props.startType });
    fetchTags().then(setTags, (e) => log.warn('Tag fetch failed:', e));
    return () => {
      if (emptyTimer.current) clearTimeout(emptyTimer.current);
      if (scrollTimer.current) clearTimeout(scrollTimer.current);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per display
  }, []);

  // The preselected profile once the profiles are known; "" selects nothing; else the first.
  useEffect(() => {
    if (targetId || props.profiles.length === 0) return;
    if (props.preselectedProfileId === '') return;
    const pick = props.preselectedProfileId ? props.profiles.find((p) => p.id === props.preselectedProfileId) : props.profiles[0];
    if (pick) chooseTarget(pick, false);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- reacts to the profile list only
  }, [props.profiles, props.preselectedProfileId]);

  const chooseTarget = (p: Profile | null, user = true) => {
    setTargetId(p?.id ?? null);
    setStatuses({});
    const st = useContentSearchStore.getState();
    if (user || p) st.set(targetEffect({ projectType: type, selectedLoadersByProjectType: st.selectedLoadersByProjectType }, p));
  };

  const runSearch = useCallback(
    async (more: boolean) => {
      const st = useContentSearchStore.getState();
      const params = buildSearchParams({ ...st, projectType: type }, source, more ? st.offset : 0, tags.game_versions);
      if (!more) {
        // Several inputs may change in one step (a target profile sets versions and loaders):
        // the same request again would only repeat the one already sent.
        const text = JSON.stringify(params);
        if (text === lastSearch.current) return;
        lastSearch.current = text;
      }
      const mine = ++seq.current;
      setSearching(true);
      setError(null);
      if (!more) {
        setExpanded({});
        setDropdowns({});
        setShowEmpty(false);
        if (emptyTimer.current) clearTimeout(emptyTimer.current);
      }
      try {
        const a = await invoke<{ results?: SearchHit[]; pagination?: { total_count?: number } }>('search_mods_unified_command', { params });
        if (mine !== seq.current) return;
        const results = a?.results ?? [];
        const total = a?.pagination?.total_count ?? 0;
        if (more) st.set({ searchResults: [...useContentSearchStore.getState().searchResults, ...results], offset: st.offset + results.length, totalHits: total });
        else {
          st.set({ searchResults: results, offset: results.length, totalHits: total, scrollPosition: 0 });
          if (results.length === 0) emptyTimer.current = setTimeout(() => setShowEmpty(true), 250);
        }
      } catch (e) {
        if (mine !== seq.current) return;
        setError(errorText(e));
        if (!more) lastSearch.current = null;
        if (!more) st.set({ searchResults: [], offset: 0, totalHits: 0 });
      } finally {
        if (mine === seq.current) setSearching(false);
      }
    },
    [type, source, tags.game_versions],
  );

  const cats = s.selectedCategoriesByProjectType[type] ?? [];
  const loaders = s.selectedLoadersByProjectType[type] ?? [];
  const searchKey = JSON.stringify([term, type, s.sortOrder, source, cats, s.selectedGameVersions, loaders, s.filterClientRequired, s.filterServerRequired]);
  useEffect(() => {
    if (firstDisplay.current) {
      firstDisplay.current = false;
      const st = useContentSearchStore.getState();
      if (st.searchResults.length > 0) {
        const at = st.scrollPosition;
        lastSearch.current = JSON.stringify(buildSearchParams({ ...st, projectType: type }, source, 0, tags.game_versions));
        requestAnimationFrame(() => {
          if (props.virtualised) listRef.current?.scrollTo({ top: at });
          else if (plainRef.current) plainRef.current.scrollTop = at;
        });
        return;
      }
    }
    useContentSearchStore.getState().set({ offset: 0, scrollPosition: 0 });
    listRef.current?.scrollTo({ top: 0 });
    if (plainRef.current) plainRef.current.scrollTop = 0;
    void runSearch(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the key holds every input of a new search
  }, [searchKey]);

  // The offset is stored once scrolling has stopped for 150 ms.
  const rememberScroll = (top: number) => {
    if (scrollTimer.current) clearTimeout(scrollTimer.current);
    scrollTimer.current = setTimeout(() => useContentSearchStore.getState().set({ scrollPosition: top }), 150);
  };

  const loadMore = () => {
    const st = useContentSearchStore.getState();
    if (searching || st.searchResults.length >= st.totalHits) return;
    void runSearch(true);
  };

  // Install status of the shown projects for the target profile.
  const override = props.installedOverride;
  const results = s.searchResults;
  useEffect(() => {
    if (override || !target || results.length === 0) return;
    if (skipStatusOnce.current) {
      skipStatusOnce.current = false;
      return;
    }
    const missing = results.filter((h) => !statuses[h.project_id]);
    if (missing.length === 0) return;
    let gone = false;
    void checkStatuses(
      target.id,
      missing.map((h) => projectRequest(h.project_id, h.project_type ?? type)),
    ).then((got) => !gone && setStatuses((old) => ({ ...old, ...got })));
    return () => {
      gone = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- statuses are read, not followed
  }, [results, target?.id, override]);

  // With an override (a sync pack as the target) only what this drawer installed joins the override's list.
  // What the browser itself changed comes before the override (a project taken out of the pack).
  const statusOf = (projectId: string): ContentStatus | undefined => statuses[projectId] ?? (override?.projectIds.includes(projectId) ? INSTALLED_STATUS : undefined);

  const markInstalled = (projectId: string, versionId?: string) => {
    skipStatusOnce.current = true;
    setStatuses((old) => ({ ...old, [projectId]: INSTALLED_STATUS, ...(versionId ? { [versionId]: INSTALLED_STATUS } : {}) }));
  };

  const install = async (hit: SearchHit) => {
    const project = asProject(hit);
    if (project.project_type === 'modpack') {
      await installModpack(project, { source, navigate });
      return;
    }
    if (props.context === 'detail' || props.installTarget) {
      if (!installTarget) {
        toast.error(t('content.no_profile_selected'));
        return;
      }
      setInstalling((x) => ({ ...x, [hit.project_id]: true }));
      const v = await autoInstall(project, installTarget);
      setInstalling((x) => ({ ...x, [hit.project_id]: false }));
      if (v) {
        markInstalled(hit.project_id, v.id);
        props.onInstallSuccess?.();
      }
      return;
    }
    const [flags, problems] = await Promise.all([
      installedFlags(props.profiles, { project_id: hit.project_id, project_type: project.project_type }),
      chooserProblems(project, props.profiles),
    ]);
    openProfileChooser({
      project,
      profiles: props.profiles,
      flags,
      problems,
      navigate,
      filterVersions: useContentSearchStore.getState().selectedGameVersions,
      filterLoaders: loaders,
      install: async (p) => {
        const v = await autoInstall(project, { type: 'profile', profile: p });
        if (v && p.id === targetId) markInstalled(hit.project_id, v.id);
        if (v) props.onInstallSuccess?.();
        return !!v;
      },
    });
  };

  const counts = s.selectedGameVersions.length + loaders.length + cats.length + (s.filterClientRequired ? 1 : 0) + (s.filterServerRequired ? 1 : 0);
  const setType = (x: ProjectType) => {
    setStatuses({});
    setDiscordActivity(BROWSING_ACTIVITY[x]);
    s.set({ projectType: x });
  };
  const clearFilters = () => {
    s.set({
      selectedGameVersions: [],
      selectedCategoriesByProjectType: { ...s.selectedCategoriesByProjectType, [type]: [] },
      selectedLoadersByProjectType: { ...s.selectedLoadersByProjectType, [type]: [] },
      filterClientRequired: false,
      filterServerRequired: false,
    });
    setVersionSearch('');
    setSnapshots(false);
  };
  const locked = props.context === 'detail' && props.profiles.length === 1 && targetId === props.profiles[0].id;
  const remaining = Math.max(0, s.totalHits - results.length);
  const footer = searching && results.length > 0 ? t('content.loading_more') : results.length > 0 && remaining === 0 ? t('content.no_more_results') : null;

  const row = (hit: SearchHit) => (
    <ResultRow
      key={`${hit.source}:${hit.project_id}`}
      hit={hit}
      language={i18n.language}
      status={statusOf(hit.project_id)}
      inPack={!!statusOf(hit.project_id)?.is_included_in_tandel_pack}
      installing={!!installing[hit.project_id]}
      onInstall={() => void install(hit)}
      onOpen={() => (props.onProjectClick ? props.onProjectClick(hit) : navigate(`/mods/${hit.source.toLowerCase()}/${hit.project_id}`))}
      expanded={expanded[hit.project_id]}
      onToggleVersions={() => {
        if (expanded[hit.project_id]) {
          setExpanded(({ [hit.project_id]: _gone, ...rest }) => rest);
          return;
        }
        setExpanded((x) => ({ ...x, [hit.project_id]: 'loading' }));
        fetchVersions(source, hit.project_id).then(
          (v) => setExpanded((x) => (x[hit.project_id] ? { ...x, [hit.project_id]: v } : x)),
          (e) => {
            log.warn('Version fetch failed:', e);
            setExpanded(({ [hit.project_id]: _gone, ...rest }) => rest);
          },
        );
      }}
      versionList={(versions) => (
        <VersionList
          hit={hit}
          versions={versions}
          target={target}
          installTarget={installTarget}
          statuses={statuses}
          override={override}
          setStatuses={setStatuses}
          onInstalled={(vid) => {
            markInstalled(hit.project_id, vid);
            props.onInstallSuccess?.();
          }}
          profiles={props.profiles}
          navigate={navigate}
          sidebarVersions={s.selectedGameVersions}
          sidebarLoaders={loaders}
          narrowing={{
            tags: tags.game_versions,
            sidebarSnapshots: snapshots,
            dropdown: dropdowns[hit.project_id],
            setDropdown: (d) => setDropdowns((x) => ({ ...x, [hit.project_id]: d })),
          }}
        />
      )}
    />
  );

  return (
    <div className="content-browser" data-testid="content-browser">
      <div className="browser-header">
        <div className="row gap">
          <div className="segmented" role="tablist">
            {allowed.map((x) => (
              <button key={x} role="tab" aria-selected={type === x} className={`btn btn-sm${type === x ? ' on' : ''}`} onClick={() => setType(x)}>
                {t(TYPE_LABELS[x])}
              </button>
            ))}
          </div>
          <span className="grow" />
          <select aria-label={t('content.source')} value="Modrinth" onChange={() => useUiPreferenceStore.getState().setPreferences({ modSource: 'Modrinth' })}>
            <option value="Modrinth">Modrinth</option>
          </select>
          {props.installTarget?.type === 'syncPack' ? (
            // Installs go into the pack: the profile only picks the game version and loader searched for.
            <span className="row gap small" data-testid="install-into-pack">
              {t('content.install_into')} <strong>{props.installTarget.packName}</strong>
            </span>
          ) : (
            <label className="row gap small install-into">
              {t('content.install_into')}
              <select
                aria-label={t('content.target_profile')}
                data-testid="target-select"
                disabled={locked}
                value={targetId ?? ''}
                title={target ? targetLabel(target) : undefined}
                onChange={(e) => chooseTarget(props.profiles.find((p) => p.id === e.target.value) ?? null)}
              >
                <option value="">{t('content.no_profile')}</option>
                {props.profiles.map((p) => (
                  <option key={p.id} value={p.id}>
                    {targetLabel(p)}
                  </option>
                ))}
              </select>
            </label>
          )}
        </div>
        <div className="row gap">
          <button className={`btn btn-ghost btn-sm${sidebar ? ' on' : ''}`} onClick={() => setSidebar(!sidebar)}>
            <Filter size={13} /> {t('content.filters')} {counts > 0 && <span className="pill">{counts}</span>}
          </button>
          <input
            className="grow"
            aria-label={t(`content.search_${type}`)}
            placeholder={t(`content.search_${type}`)}
            value={s.searchTerm}
            onChange={(e) => s.set({ searchTerm: e.target.value })}
          />
          <select aria-label={t('content.sort')} value={s.sortOrder} onChange={(e) => s.set({ sortOrder: e.target.value as SortType })}>
            {SORTS.map((x) => (
              <option key={x} value={x}>
                {t(`content.sort_${x.toLowerCase()}`)}
              </option>
            ))}
          </select>
        </div>
        {counts > 0 && (
          <div className="row gap chips" data-testid="filter-chips">
            {s.selectedGameVersions.map((v) => (
              <button key={`v${v}`} className="chip" onClick={() => s.set({ selectedGameVersions: s.selectedGameVersions.filter((x) => x !== v) })}>
                {v} <X size={10} />
              </button>
            ))}
            {[...loaders, ...cats].map((v) => (
              <button
                key={`c${v}`}
                className="chip"
                onClick={() =>
                  loaders.includes(v)
                    ? s.set({ selectedLoadersByProjectType: toggleCoupled(s.selectedLoadersByProjectType, v, type, allowed, loaderSupports(tags)) })
                    : s.set({ selectedCategoriesByProjectType: toggleCoupled(s.selectedCategoriesByProjectType, v, type, allowed, categoryExists(tags)) })
                }
              >
                {v.replace(/-/g, ' ')} <X size={10} />
              </button>
            ))}
            <button className="btn btn-ghost btn-sm" onClick={clearFilters}>
              {t('content.clear_filters')}
            </button>
          </div>
        )}
      </div>
      <div className="browser-body row">
        {sidebar && (
          <FilterSidebar
            tags={tags}
            type={type}
            allowed={allowed}
            snapshots={snapshots}
            setSnapshots={setSnapshots}
            versionSearch={versionSearch}
            setVersionSearch={setVersionSearch}
          />
        )}
        <div className="browser-results grow">
          {error && <div className="err-text">{t('content.search_error', { error })}</div>}
          {!error && showEmpty && results.length === 0 && <div className="empty-state">{t('content.no_results')}</div>}
          {props.virtualised ? (
            <Virtuoso
              ref={listRef}
              style={{ height: '100%' }}
              data={results}
              endReached={loadMore}
              scrollerRef={(el) => {
                if (el instanceof HTMLElement && !el.dataset.watched) {
                  el.dataset.watched = '1';
                  el.addEventListener('scroll', () => rememberScroll(el.scrollTop), { passive: true });
                }
              }}
              itemContent={(_i, hit) => row(hit)}
              components={{ Footer: () => (footer ? <div className="list-footer dim small">{footer}</div> : null) }}
            />
          ) : (
            <div
              ref={plainRef}
              className="plain-results"
              onScroll={(e) => rememberScroll(e.currentTarget.scrollTop)}
            >
              {results.map(row)}
              {remaining > 0 && !searching && (
                <button className="btn btn-ghost" onClick={loadMore}>
                  {t('content.load_more', { remaining })}
                </button>
              )}
              {footer && <div className="list-footer dim small">{footer}</div>}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

function Section({ title, count, total, open: startOpen, children }: { title: string; count: number; total: number; open: boolean; children: React.ReactNode }) {
  const [open, setOpen] = useState(startOpen);
  return (
    <div className="filter-section">
      <button className="filter-section-head row gap" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="grow">{title}</span>
        <span className="dim small">{count > 0 ? count : total}</span>
        {open ? <ChevronUp size={12} /> : <ChevronDown size={12} />}
      </button>
      {open && <div className="filter-section-body">{children}</div>}
    </div>
  );
}

const titleOf = (header: string) => (header.charAt(0).toUpperCase() + header.slice(1)).replace(/-/g, ' ');

function FilterSidebar({
  tags,
  type,
  allowed,
  snapshots,
  setSnapshots,
  versionSearch,
  setVersionSearch,
}: {
  tags: Tags;
  type: ProjectType;
  allowed: ProjectType[];
  snapshots: boolean;
  setSnapshots(v: boolean): void;
  versionSearch: string;
  setVersionSearch(v: string): void;
}) {
  const { t } = useTranslation();
  const s = useContentSearchStore();
  const cats = s.selectedCategoriesByProjectType[type] ?? [];
  const loaders = s.selectedLoadersByProjectType[type] ?? [];
  const ofType = tags.categories.filter((c) => c.project_type === type);
  const byHeader = new Map<string, string[]>();
  for (const c of ofType) byHeader.set(c.header, [...(byHeader.get(c.header) ?? []), c.name]);
  const main = (byHeader.get('categories') ?? []).sort();
  const others = [...byHeader.keys()]
    .filter((h) => h !== 'categories')
    .sort((a, b) => {
      const ia = HEADER_ORDER.indexOf(a);
      const ib = HEADER_ORDER.indexOf(b);
      if (ia !== -1 || ib !== -1) return (ia === -1 ? 99 : ia) - (ib === -1 ? 99 : ib);
      return titleOf(a).localeCompare(titleOf(b));
    });
  const first = ['fabric', 'forge', 'quilt', 'neoforge'];
  const typeLoaders = tags.loaders
    .filter((l) => l.supported_project_types.includes(type))
    .map((l) => l.name)
    .sort((a, b) => {
      const ia = first.indexOf(a);
      const ib = first.indexOf(b);
      if (ia !== -1 || ib !== -1) return (ia === -1 ? 99 : ia) - (ib === -1 ? 99 : ib);
      return a.localeCompare(b);
    });
  const q = versionSearch.trim().toLowerCase();
  const versions = tags.game_versions.filter((v) => (snapshots || v.version_type === 'release') && v.version.toLowerCase().includes(q));
  const tickCategory = (name: string) => s.set({ selectedCategoriesByProjectType: toggleCoupled(s.selectedCategoriesByProjectType, name, type, allowed, categoryExists(tags)) });
  const tickLoader = (name: string) => s.set({ selectedLoadersByProjectType: toggleCoupled(s.selectedLoadersByProjectType, name, type, allowed, loaderSupports(tags)) });
  const box = (name: string, on: boolean, tick: () => void, label = name.replace(/-/g, ' '), hint?: string) => (
    <label key={name} className="check-row row gap small">
      <input type="checkbox" checked={on} onChange={tick} />
      <span className="grow">{label}</span>
      {hint && <span className="dim small">{hint}</span>}
    </label>
  );
  return (
    <aside className="filter-sidebar" style={{ width: 204 }} data-testid="filter-sidebar">
      {type !== 'datapack' && (
        <Section title={t('content.categories')} count={main.filter((c) => cats.includes(c)).length} total={main.length} open>
          {main.length === 0 ? <div className="dim small">{t('content.no_options')}</div> : main.map((c) => box(c, cats.includes(c), () => tickCategory(c)))}
        </Section>
      )}
      <Section title={t('content.game_versions')} count={s.selectedGameVersions.length} total={versions.length} open={s.selectedGameVersions.length > 0}>
        <input placeholder={t('content.search_version')} value={versionSearch} onChange={(e) => setVersionSearch(e.target.value)} />
        <label className="row gap small">
          <input type="checkbox" checked={snapshots} onChange={(e) => setSnapshots(e.target.checked)} /> {t('content.show_snapshots')}
        </label>
        {versions.length === 0 ? (
          <div className="dim small">{t('content.no_matching_versions')}</div>
        ) : (
          <div className="filter-scroll">
            {versions.map((v) =>
              box(
                v.version,
                s.selectedGameVersions.includes(v.version),
                () =>
                  s.set({
                    selectedGameVersions: s.selectedGameVersions.includes(v.version)
                      ? s.selectedGameVersions.filter((x) => x !== v.version)
                      : [...s.selectedGameVersions, v.version],
                  }),
                v.version,
                v.version_type !== 'release' ? v.version_type : undefined,
              ),
            )}
          </div>
        )}
      </Section>
      <Section title={t('content.mod_loaders')} count={loaders.length} total={typeLoaders.length} open={loaders.length > 0 || type === 'mod'}>
        {typeLoaders.length === 0 ? (
          <div className="dim small">{t('content.no_loaders', { type: t(TYPE_LABELS[type]) })}</div>
        ) : (
          typeLoaders.map((l) => box(l, loaders.includes(l), () => tickLoader(l)))
        )}
      </Section>
      {others.map((h) => {
        const names = (byHeader.get(h) ?? []).sort();
        return (
          <Section key={h} title={titleOf(h)} count={names.filter((c) => cats.includes(c)).length} total={names.length} open={false}>
            {names.length === 0 ? <div className="dim small">{t('content.no_options_for', { title: titleOf(h) })}</div> : names.map((c) => box(c, cats.includes(c), () => tickCategory(c)))}
          </Section>
        );
      })}
      <Section title={t('content.environment')} count={(s.filterClientRequired ? 1 : 0) + (s.filterServerRequired ? 1 : 0)} total={2} open={false}>
        {box('client', s.filterClientRequired, () => s.set({ filterClientRequired: !s.filterClientRequired }), t('content.client'))}
        {box('server', s.filterServerRequired, () => s.set({ filterServerRequired: !s.filterServerRequired }), t('content.server'))}
      </Section>
    </aside>
  );
}

function ResultRow({
  hit,
  language,
  status,
  inPack,
  installing,
  onInstall,
  onOpen,
  expanded,
  onToggleVersions,
  versionList,
}: {
  hit: SearchHit;
  language: string;
  status?: ContentStatus;
  inPack: boolean;
  installing: boolean;
  onInstall(): void;
  onOpen(): void;
  expanded?: UnifiedVersion[] | 'loading';
  onToggleVersions(): void;
  versionList(v: UnifiedVersion[]): React.ReactNode;
}) {
  const { t } = useTranslation();
  const now = useMemo(() => Date.now(), []);
  const stop = (f: () => void) => (e: React.MouseEvent) => {
    e.stopPropagation();
    f();
  };
  const authorUrl = hit.source === 'CurseForge' ? `https://www.curseforge.com/members/${encodeURIComponent(hit.author)}` : `https://modrinth.com/user/${encodeURIComponent(hit.author)}`;
  return (
    <div className="result" data-testid="result-row">
      <div className="result-main row gap" onClick={onOpen}>
        {hit.icon_url ? <Picture className="result-icon" src={hit.icon_url} alt="" loading="lazy" fallback={<Package className="result-icon" size={40} />} /> : <Package className="result-icon" size={40} />}
        <div className="grow result-text">
          <div className="row gap">
            <strong>{hit.title}</strong>
            <button className="link-btn small dim" onClick={stop(() => openUrl(authorUrl).catch(() => toast.error(t('content.open_link_failed'))))}>
              {t('content.by_author', { author: hit.author })}
            </button>
          </div>
          <div className="small">{hit.description}</div>
          <div className="row gap small dim">
            <span>{formatCount(hit.downloads, language)} ↓</span>
            <span>{formatCount(hit.follows ?? 0, language)} ♥</span>
            <span>{formatSince(hit.date_modified, now, language)}</span>
            {shownCategories(hit)
              .slice(0, 3)
              .map((c) => (
                <span key={c} className="pill">
                  {c}
                </span>
              ))}
            {shownLoaders(hit).map((l) => (
              <span key={l} className="pill loader-pill">
                {l}
              </span>
            ))}
          </div>
        </div>
        <div className="column gap result-actions" onClick={(e) => e.stopPropagation()}>
          {inPack ? (
            <span className={`pill${status?.tandel_pack_item_details?.is_enabled === false ? ' struck' : ''}`}>{t('content.in_pack')}</span>
          ) : status?.is_installed ? (
            <span className="pill ok">{t('content.installed')}</span>
          ) : (
            <button className="btn btn-accent btn-sm" disabled={installing} onClick={onInstall}>
              {installing ? t('content.installing') : t('content.install')}
            </button>
          )}
          <button className="btn btn-ghost btn-sm" onClick={onToggleVersions}>
            {expanded ? t('content.hide_versions') : t('content.show_versions')}
          </button>
        </div>
      </div>
      {expanded === 'loading' && <div className="dim small">{t('content.loading_versions')}</div>}
      {Array.isArray(expanded) && versionList(expanded)}
    </div>
  );
}
