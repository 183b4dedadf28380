import { useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { useTranslation } from 'react-i18next';
import { ArrowLeft, ExternalLink, Package } from 'lucide-react';
import { errorText, openUrl } from '../../shared/bridge';
import { toast } from '../../shared/toast';
import { RichText } from '../../shared/richText';
import { setDiscordActivity } from '../events/discord';
import { useProfileStore } from '../stores/profiles';
import type { SearchHit } from '../stores/contentSearch';
import type { Profile } from '../stores/types';
import { formatCount, formatDate, formatSince, isLoaderLike } from './searchLogic';
import { bestVersion, installedFlags, installModpack, primaryFile, targetProblems, type ContentStatus, type InstallProject } from './installLogic';
import { fetchVersions, sendInstall, targetName, type InstallTarget } from './installActions';
import { openProfileChooser } from './InstallDialogs';
import { condenseVersions, loadProject, sortedGallery, type GalleryImage, type ProjectView, type UnifiedVersion } from './projectLogic';
import { VersionList } from './VersionList';
import { Picture } from '../../shared/Picture';
import { useCoverFrame } from '../frame/cover';

const TYPE_KEYS: Record<string, string> = {
  mod: 'content.kind_mod',
  resourcepack: 'content.kind_resourcepack',
  shader: 'content.kind_shader',
  datapack: 'content.kind_datapack',
  modpack: 'content.kind_modpack',
};
const hostOf = (url: string) => {
  try {
    return new URL(url).hostname.replace(/^www\./, '');
  } catch {
    return url;
  }
};
const sideWord = (v: string | null | undefined) =>
  v === 'required' ? 'content.side_required' : v === 'optional' ? 'content.side_optional' : v === 'unsupported' ? 'content.side_unsupported' : 'content.side_unknown';

export function ProjectRoute() {
  const { source, projectId } = useParams();
  const navigate = useNavigate();
  return <ProjectPage source={source} projectId={projectId} onBack={() => navigate(-1)} />;
}

export function ProjectPage({
  source,
  projectId,
  onBack,
  hideBack,
  targetProfile,
  installTarget,
}: {
  source?: string;
  projectId?: string;
  onBack(): void;
  hideBack?: boolean;
  targetProfile?: Profile;
  installTarget?: InstallTarget;
}) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const profiles = useProfileStore((s) => s.profiles);
  const [project, setProject] = useState<ProjectView | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [tab, setTab] = useState<'description' | 'gallery' | 'versions'>('description');
  const [installing, setInstalling] = useState(false);
  const [statuses, setStatuses] = useState<Record<string, ContentStatus>>({});
  const [versions, setVersions] = useState<UnifiedVersion[] | null | string>(null);
  const [viewing, setViewing] = useState<number | null>(null);
  const target: InstallTarget | undefined = installTarget ?? (targetProfile ? { type: 'profile', profile: targetProfile } : undefined);

  useEffect(() => {
    setDiscordActivity('Viewing a Mod');
    if (!source || !projectId) {
      setError(t('content.invalid_url'));
      return;
    }
    let gone = false;
    setProject(null);
    setError(null);
    loadProject(source, projectId).then(
      (p) => !gone && setProject(p),
      (e) => !gone && setError(errorText(e) || t('content.project_not_found')),
    );
    return () => {
      gone = true;
    };
  }, [source, projectId, t]);

  useEffect(() => {
    if (tab !== 'versions' || !project || versions !== null) return;
    fetchVersions(project.source, project.id).then(setVersions, (e) => setVersions(errorText(e)));
  }, [tab, project, versions]);

  if (error)
    return (
      <div className="empty-state">
        <p className="err-text">{error}</p>
        <button className="btn btn-ghost" onClick={onBack}>
          {t('content.go_back')}
        </button>
      </div>
    );
  if (!project) return <div className="empty-state dim">{t('content.loading_project')}</div>;

  const asProject: InstallProject = { project_id: project.id, title: project.title, project_type: project.project_type, source: project.source, icon_url: project.icon_url };
  const asHit: SearchHit = {
    project_id: project.id,
    source: project.source,
    project_type: project.project_type,
    title: project.title,
    author: project.author,
    description: project.description,
    downloads: project.downloads,
    categories: project.categories,
    display_categories: [],
  };

  const install = async () => {
    setInstalling(true);
    try {
      if (project.project_type === 'modpack') {
        await installModpack(asProject, { source: project.source, navigate, failureKey: 'content.modpack_failed' });
        return;
      }
      let all: UnifiedVersion[];
      try {
        all = await fetchVersions(project.source, project.id);
      } catch {
        toast.error(t('content.versions_failed'));
        return;
      }
      if (all.length === 0) {
        toast.error(t('content.no_versions_available'));
        return;
      }
      const installInto = async (dest: InstallTarget) => {
        const v = dest.type === 'profile' ? bestVersion(all, dest.profile.game_version, dest.profile.loader) : all[0];
        if (!v) throw new Error(t('content.no_compatible_for', { profile: targetName(dest) }));
        if (!primaryFile(v)) throw new Error(t('content.no_download_file_short'));
        await sendInstall(dest, asProject, v, false, true);
        toast.success(t('content.installed_v', { title: project.title, version: v.version_number, profile: targetName(dest) }));
      };
      if (target) {
        try {
          await installInto(target);
        } catch (e) {
          toast.error(t('content.install_failed', { error: errorText(e) }));
        }
        return;
      }
      const flags = await installedFlags(profiles, { project_id: project.id, project_type: project.project_type });
      openProfileChooser({
        project: asProject,
        profiles,
        flags,
        problems: targetProblems(project.project_type, profiles, all),
        navigate,
        install: async (p) => {
          try {
            await installInto({ type: 'profile', profile: p });
            return true;
          } catch (e) {
            toast.error(t('content.install_failed', { error: errorText(e) }));
            return false;
          }
        },
      });
    } finally {
      setInstalling(false);
    }
  };

  const cats = project.categories.filter((c) => !isLoaderLike(c));
  const compat = condenseVersions(project.game_versions);
  const open = (url: string) => openUrl(url).catch(() => toast.error(t('content.open_link_failed')));
  const links: [string, string | undefined][] = [
    ['content.link_website', project.links.website],
    ['content.link_source', project.links.source],
    ['content.link_issues', project.links.issues],
    ['content.link_wiki', project.links.wiki],
    ['content.link_discord', project.links.discord],
  ];
  const profileTarget = target?.type === 'profile' ? target.profile : null;

  return (
    <div className="project-page" data-testid="project-page">
      {!hideBack && (
        <button className="btn btn-ghost btn-sm" onClick={onBack}>
          <ArrowLeft size={14} />
        </button>
      )}
      <div className="project-head row gap">
        {project.icon_url ? <Picture className="project-icon" src={project.icon_url} alt="" fallback={<Package size={64} />} /> : <Package size={64} />}
        <div className="grow">
          <h1>{project.title}</h1>
          <div className="dim small">
            {t('content.by_author', { author: project.author })} · {t(TYPE_KEYS[project.project_type] ?? 'content.kind_mod')} · {project.source}
          </div>
          <p>{project.description}</p>
          <div className="row gap small dim">
            <span>{formatCount(project.downloads, i18n.language)} ↓</span>
            <span>{formatCount(project.followers, i18n.language)} ♥</span>
            <span>{formatSince(project.date_modified, Date.now(), i18n.language)}</span>
            {cats.slice(0, 4).map((c) => (
              <span key={c} className="pill">
                {c}
              </span>
            ))}
            {cats.length > 4 && <span className="pill">+{cats.length - 4}</span>}
          </div>
        </div>
        <div className="column gap">
          <button className="btn btn-accent" disabled={installing} onClick={() => void install()}>
            {installing ? t('content.installing') : t('content.install')}
          </button>
          <button className="btn btn-ghost btn-sm" onClick={() => open(project.project_url)}>
            <ExternalLink size={12} /> {t('content.open_on', { source: project.source })}
          </button>
        </div>
      </div>
      <div className="project-body row gap">
        <div className="grow project-main">
          <div className="segmented" role="tablist">
            <button role="tab" aria-selected={tab === 'description'} className={`btn btn-sm${tab === 'description' ? ' on' : ''}`} onClick={() => setTab('description')}>
              {t('content.tab_description')}
            </button>
            {project.gallery.length > 0 && (
              <button role="tab" aria-selected={tab === 'gallery'} className={`btn btn-sm${tab === 'gallery' ? ' on' : ''}`} onClick={() => setTab('gallery')}>
                {t('content.tab_gallery')}
              </button>
            )}
            <button role="tab" aria-selected={tab === 'versions'} className={`btn btn-sm${tab === 'versions' ? ' on' : ''}`} onClick={() => setTab('versions')}>
              {t('content.tab_versions')}
            </button>
          </div>
          {tab === 'description' && <RichText text={project.body} markdown={project.source === 'Modrinth'} />}
          {tab === 'gallery' && (
            <div className="gallery-grid">
              {sortedGallery(project.gallery).map((g, i) => (
                <figure key={g.url} className="gallery-tile" onClick={() => setViewing(i)}>
                  <img src={g.thumbnail_url} alt={g.title ?? ''} loading="lazy" />
                  <figcaption className="small">
                    {g.title}
                    {g.featured && <span className="pill">{t('content.featured')}</span>}
                  </figcaption>
                </figure>
              ))}
            </div>
          )}
          {tab === 'gallery' && viewing !== null && <GalleryViewer images={sortedGallery(project.gallery)} start={viewing} onClose={() => setViewing(null)} />}
          {tab === 'versions' &&
            (versions === null ? (
              <div className="dim">{t('content.loading_versions')}</div>
            ) : typeof versions === 'string' ? (
              <div className="err-text">{versions}</div>
            ) : (
              <VersionList
                  hit={asHit}
                  versions={versions}
                  target={profileTarget}
                  installTarget={target ?? null}
                  statuses={statuses}
                  setStatuses={setStatuses}
                  onInstalled={() => undefined}
                  profiles={profiles}
                  navigate={navigate}
                  sidebarVersions={[]}
                  sidebarLoaders={[]}
                  layout="page"
                />
            ))}
        </div>
        <aside className="project-side">
          <h4>{t('content.compatibility')}</h4>
          <div className="small">
            {t('content.minecraft')}: {compat.groups.join(', ')}
            {compat.more > 0 && ` +${compat.more}`}
          </div>
          {project.loaders.length > 0 && (
            <div className="small">
              {t('content.platforms')}: {project.loaders.join(' · ')}
            </div>
          )}
          <div className="small">
            {t('content.client')}: {t(sideWord(project.client_side))} · {t('content.server')}: {t(sideWord(project.server_side))}
          </div>
          {project.dependencies.length > 0 && (
            <>
              <h4>{t('content.dependencies', { count: project.dependencies.length })}</h4>
              {project.dependencies.map((d) => (
                <button key={d.project_id} className="link-btn small row gap" onClick={() => navigate(`/mods/modrinth/${d.project_id}`)}>
                  {d.title} <span className="dim">{t(d.kind === 'required' ? 'content.required' : 'content.optional')}</span>
                </button>
              ))}
            </>
          )}
          {project.team_members.length > 0 && (
            <>
              <h4>{t('content.team', { count: project.team_members.length })}</h4>
              {project.team_members.map((m) => (
                <button key={m.name} className="link-btn small" onClick={() => m.profile_url && open(m.profile_url)}>
                  {m.name} <span className="dim">{m.role}</span>
                </button>
              ))}
            </>
          )}
          {project.donation_urls.length > 0 && (
            <>
              <h4>{t('content.support')}</h4>
              {project.donation_urls.map((d) => (
                <button key={d.url} className="link-btn small" onClick={() => open(d.url)}>
                  {d.platform}
                </button>
              ))}
            </>
          )}
          {links.some(([, u]) => u) && <h4>{t('content.links')}</h4>}
          {links
            .filter(([, u]) => u)
            .map(([k, u]) => (
              <button key={k} className="link-btn small" onClick={() => open(u!)}>
                {t(k)} <span className="dim">{hostOf(u!)}</span>
              </button>
            ))}
          <h4>{t('content.details')}</h4>
          {project.license && (
            <div className="small">
              {t('content.license')}:{' '}
              {project.license.url ? (
                <button className="link-btn" onClick={() => open(project.license!.url!)}>
                  {project.license.name || project.license.id}
                </button>
              ) : (
                project.license.name || project.license.id
              )}
            </div>
          )}
          <div className="small">
            {t('content.created')}: {formatDate(project.date_created)}
          </div>
          <div className="small">
            {t('content.updated')}: {formatDate(project.date_modified)}
          </div>
          <div className="small">
            {t('content.project_id')}: {project.id}
          </div>
          <div className="small">
            {t('content.type')}: {t(TYPE_KEYS[project.project_type] ?? 'content.kind_mod')}
          </div>
        </aside>
      </div>
    </div>
  );
}

/** The full-window image viewer: arrows move with wrap-around, Space zooms 1.5x, Escape closes. */
export function GalleryViewer({ images, start, onClose }: { images: GalleryImage[]; start: number; onClose(): void }) {
  const { t } = useTranslation();
  const [at, setAt] = useState(start);
  const [zoom, setZoom] = useState(false);
  useCoverFrame();
  const go = (i: number) => {
    setAt((i + images.length) % images.length);
    setZoom(false);
  };
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        onClose();
      } else if (e.key === 'ArrowRight') go(at + 1);
      else if (e.key === 'ArrowLeft') go(at - 1);
      else if (e.key === ' ') {
        e.preventDefault();
        setZoom((z) => !z);
      }
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  });
  const image = images[at];
  return (
    <div className="gallery-viewer" role="dialog" aria-modal="true" data-testid="gallery-viewer">
      <div className="row gap small">
        <span>{t('content.image_of', { current: at + 1, total: images.length })}</span>
        <span className="dim">{t('content.space_zoom')}</span>
        <span className="dim">{t('content.arrows_navigate')}</span>
        <span className="dim">{t('content.esc_close')}</span>
        <span className="grow" />
        <button className="icon-btn" aria-label={t('common.close')} onClick={onClose}>
          ×
        </button>
      </div>
      <img className="gallery-full" src={image.url} alt={image.title ?? ''} style={{ transform: zoom ? 'scale(1.5)' : undefined }} onClick={() => setZoom(!zoom)} />
      <div className="row gap gallery-strip">
        {images.map((g, i) => (
          <img key={g.url} src={g.thumbnail_url} alt="" className={i === at ? 'on' : ''} onClick={() => go(i)} />
        ))}
      </div>
    </div>
  );
}
