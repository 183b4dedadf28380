import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowLeft, X } from 'lucide-react';
import { create } from 'zustand';
import { log } from '../../shared/log';
import { saveSearch, useContentSearchStore, type ProjectType, type SavedSearch, type SearchHit } from '../stores/contentSearch';
import type { Profile } from '../stores/types';
import { ModrinthSearchV2 } from './ModrinthSearchV2';
import { ProjectPage } from './ProjectPage';
import type { LocalContentType } from './localContent';
import type { InstallTarget } from './installActions';

const START_TYPE: Record<string, ProjectType> = { Mod: 'mod', ResourcePack: 'resourcepack', ShaderPack: 'shader', DataPack: 'datapack' };
const TITLES: Record<string, string> = { Mod: 'content.add_mods', ResourcePack: 'content.add_resourcepacks', ShaderPack: 'content.add_shaderpacks', DataPack: 'content.add_datapacks' };

interface DrawerRequest {
  /** The profile whose game version and loader the search follows. */
  profile: Profile;
  type: LocalContentType;
  /** Installs go to this sync pack instead of the profile (mods only). */
  syncPack?: { packId: string; packName: string; mods: { source: { project_id?: string | null } }[] };
  onClose?: () => void;
}

/** An open drawer: its request and the search it took over, given back when it closes. */
interface OpenDrawer extends DrawerRequest {
  saved: SavedSearch;
}

const useDrawerStore = create<{ open: OpenDrawer | null; set(r: OpenDrawer | null): void }>()((set) => ({ open: null, set: (open) => set({ open }) }));

/**
 * Opens the add-content drawer over the current page for one profile and content type. The
 * window's one search state is saved and emptied before the drawer's browser first shows: it then
 * finds no results of the Mods page to restore and searches at once for the profile's game
 * version and loader.
 */
export function openAddContentDrawer(r: DrawerRequest) {
  // A drawer opened over another keeps the search it found first.
  const saved = useDrawerStore.getState().open?.saved ?? saveSearch();
  useContentSearchStore.getState().set({
    searchResults: [],
    offset: 0,
    totalHits: 0,
    scrollPosition: 0,
    searchTerm: '',
    projectType: r.syncPack ? 'mod' : (START_TYPE[r.type] ?? 'mod'),
  });
  useDrawerStore.getState().set({ ...r, saved });
  // Noted in the launcher log (as the toasts are), so a check can time the drawer's first results.
  log.debug(`[drawer] opened for '${r.syncPack ? r.syncPack.packName : r.profile.name}' (${r.type})`);
}

/** Where the drawer shows: mounted by the pages that open it (inside the router). */
export function AddContentDrawerHost() {
  const open = useDrawerStore((s) => s.open);
  // The page left while its drawer was open (a shortcut to another page): the search goes back too.
  useEffect(
    () => () => {
      const left = useDrawerStore.getState().open;
      if (!left) return;
      useContentSearchStore.getState().set(left.saved);
      useDrawerStore.getState().set(null);
    },
    [],
  );
  if (!open) return null;
  return <AddContentDrawer key={`${open.profile.id}:${open.type}:${open.syncPack?.packId ?? ''}`} request={open} />;
}

function AddContentDrawer({ request }: { request: OpenDrawer }) {
  const { t } = useTranslation();
  const pack = request.syncPack;
  const target: InstallTarget = pack ? { type: 'syncPack', packId: pack.packId, packName: pack.packName, profileId: request.profile.id } : { type: 'profile', profile: request.profile };
  const packProjects = pack ? pack.mods.map((m) => m.source.project_id).filter((id): id is string => !!id) : [];
  const [project, setProject] = useState<SearchHit | null>(null);
  const close = () => {
    // The Mods page keeps its own search: what was there when the drawer opened comes back.
    useContentSearchStore.getState().set(request.saved);
    useDrawerStore.getState().set(null);
    request.onClose?.();
  };
  useEffect(() => {
    const overflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => {
      document.body.style.overflow = overflow;
    };
  }, []);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      if (project) setProject(null);
      else close();
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  });
  return (
    <div className="drawer-backdrop" data-testid="add-content-drawer" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="drawer-panel" role="dialog" aria-modal="true">
        <div className="drawer-head row gap">
          {project && (
            <button className="icon-btn" aria-label={t('content.back')} onClick={() => setProject(null)}>
              <ArrowLeft size={15} />
            </button>
          )}
          <h3 className="grow">
            {t(pack ? 'content.add_mods' : (TITLES[request.type] ?? 'content.add_mods'))} / {pack ? pack.packName : request.profile.name}
          </h3>
          <button className="icon-btn" aria-label={t('common.close')} onClick={close}>
            <X size={15} />
          </button>
        </div>
        <div className="drawer-body">
          <div hidden={!!project}>
            <ModrinthSearchV2
              profiles={[request.profile]}
              preselectedProfileId={request.profile.id}
              sidebarAtStart
              context="detail"
              startType={START_TYPE[request.type] ?? 'mod'}
              allowedTypes={pack ? ['mod'] : ['mod', 'resourcepack', 'shader', 'datapack']}
              virtualised={false}
              onProjectClick={setProject}
              installTarget={target}
              installedOverride={pack ? { projectIds: packProjects, versionIds: [] } : undefined}
            />
          </div>
          {project && (
            <ProjectPage
              source={project.source.toLowerCase()}
              projectId={project.project_id}
              onBack={() => setProject(null)}
              hideBack
              targetProfile={request.profile}
              installTarget={pack ? target : undefined}
            />
          )}
        </div>
      </div>
    </div>
  );
}
