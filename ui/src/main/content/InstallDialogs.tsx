import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Trash2 } from 'lucide-react';
import { hideModal, ModalFrame, showModal } from '../../shared/modals';
import { SearchField } from '../../shared/SearchField';
import { t as translate } from '../../i18n';
import { useUiPreferenceStore } from '../../stores/uiPreferences';
import type { Profile } from '../stores/types';
import { ProfileImage } from '../profiles/ProfileImage';
import { compareVersionsDesc } from './searchLogic';
import { installIris, newProfileWithContent, setIrisHintPresenter } from './installActions';
import type { InstallProject, UnifiedVersion } from './installLogic';

export const CHOOSER_ID = 'content-profile-chooser';

/** "Never played", "Just now", "5m ago" … "2y ago". */
export function playedAgo(iso: string | null | undefined, now: number): string {
  const at = iso ? Date.parse(iso) : NaN;
  if (Number.isNaN(at)) return translate('content.never_played');
  const m = Math.floor((now - at) / 60000);
  if (m < 1) return translate('content.just_now');
  if (m < 60) return translate('content.minutes_ago', { count: m });
  const h = Math.floor(m / 60);
  if (h < 24) return translate('content.hours_ago', { count: h });
  const d = Math.floor(h / 24);
  if (d < 7) return translate('content.days_ago', { count: d });
  if (d < 28) return translate('content.weeks_ago', { count: Math.floor(d / 7) });
  const mo = Math.floor(d / 30);
  if (mo < 12) return translate('content.months_ago', { count: Math.max(1, mo) });
  return translate('content.years_ago', { count: Math.floor(d / 365) });
}

const lastPlayed = (p: Profile) => (typeof p.last_played === 'string' ? Date.parse(p.last_played) : NaN);
const created = (p: Profile) => (typeof p.created === 'string' ? Date.parse(p.created) : 0);

/** The chooser's search: name, game version, loader and loader version, any letter case. */
export function profileMatches(p: Profile, search: string): boolean {
  const q = search.trim().toLowerCase();
  return [p.name, p.game_version, p.loader, p.loader_version ?? ''].some((x) => String(x).toLowerCase().includes(q));
}

export function sortProfiles(list: Profile[], by: string): Profile[] {
  const out = [...list];
  const byName = (a: Profile, b: Profile) => a.name.localeCompare(b.name);
  if (by === 'name') out.sort(byName);
  else if (by === 'game_version') out.sort((a, b) => compareVersionsDesc(a.game_version, b.game_version));
  else if (by === 'loader') out.sort((a, b) => a.loader.localeCompare(b.loader) || byName(a, b));
  else if (by === 'created') out.sort((a, b) => created(b) - created(a));
  else out.sort((a, b) => (Number.isNaN(lastPlayed(b)) ? -1 : 0) - (Number.isNaN(lastPlayed(a)) ? -1 : 0) || (lastPlayed(b) || 0) - (lastPlayed(a) || 0));
  return out;
}

interface ChooserProps {
  project: InstallProject;
  version?: UnifiedVersion;
  profiles: Profile[];
  flags: Record<string, boolean>;
  install(profile: Profile): Promise<boolean>;
  uninstall?(profile: Profile): Promise<boolean>;
  filterVersions?: string[];
  filterLoaders?: string[];
  /** Profiles the project cannot go to, by id, with the reason shown in place of "Install". */
  problems?: Record<string, string>;
  /** The page's router (the modal layer sits outside it). */
  navigate(path: string): void;
}

function ProfileChooser({ project, version, profiles, flags: startFlags, install, uninstall, filterVersions = [], filterLoaders = [], problems = {}, navigate }: ChooserProps) {
  const { t } = useTranslation();
  const sortBy = useUiPreferenceStore((s) => s.profilesTabSortBy);
  const setPrefs = useUiPreferenceStore((s) => s.setPreferences);
  const [search, setSearch] = useState('');
  const [flags, setFlags] = useState(startFlags);
  const [busy, setBusy] = useState<Record<string, 'install' | 'uninstall'>>({});
  const [form, setForm] = useState(false);
  const [name, setName] = useState('');
  const [nameError, setNameError] = useState('');
  const [source, setSource] = useState<Profile | null>(null);
  const close = () => hideModal(CHOOSER_ID);
  // The profiles the project can go to come first, each part in the chosen order.
  const shown = useMemo(() => {
    const sorted = sortProfiles(profiles.filter((p) => profileMatches(p, search)), sortBy);
    return [...sorted.filter((p) => !problems[p.id]), ...sorted.filter((p) => problems[p.id])];
  }, [profiles, search, sortBy, problems]);
  const run = async (p: Profile, kind: 'install' | 'uninstall') => {
    setBusy((b) => ({ ...b, [p.id]: kind }));
    const ok = kind === 'install' ? await install(p) : await uninstall!(p);
    if (ok) setFlags((f) => ({ ...f, [p.id]: kind === 'install' }));
    setBusy((b) => {
      const next = { ...b };
      delete next[p.id];
      return next;
    });
  };
  const title = version ? t('content.chooser_version_title', { title: project.title, version: version.version_number }) : t('content.chooser_title', { title: project.title });
  if (form) {
    const create = async () => {
      if (!name.trim()) {
        setNameError(t('content.name_empty'));
        return;
      }
      close();
      await newProfileWithContent(project, { name: name.trim(), source, version, filterVersions, filterLoaders, navigate });
    };
    return (
      <ModalFrame title={title} size="md" onClose={close}>
        <div className="column gap new-with-content">
          <h4>
            {source
              ? `${t('content.copy_heading')}${project.title}${version ? ` v${version.version_number}` : ''}${t('content.copy_heading_end')}`
              : `${t('content.install_heading')}${project.title}${version ? ` v${version.version_number}` : ''}${t('content.new_profile_heading_end')}`}
          </h4>
          <input placeholder={t('content.name_placeholder')} value={name} onChange={(e) => setName(e.target.value)} aria-label={t('content.name_placeholder')} />
          {nameError && <p className="err-text">{nameError}</p>}
          <CopySourceList profiles={profiles} sortBy={sortBy} source={source} onSource={setSource} />
          <div className="row gap">
            <button className="btn btn-ghost" onClick={() => setForm(false)}>
              {t('content.back_to_profiles')}
            </button>
            <button className="btn btn-accent" onClick={() => void create()}>
              {t('content.create_and_install')}
            </button>
          </div>
        </div>
      </ModalFrame>
    );
  }
  return (
    <ModalFrame title={title} size="md" onClose={close}>
      {version && <p className="dim small">{t('content.chooser_version_text', { title: project.title, version: version.version_number })}</p>}
      <div className="row gap">
        <SearchField placeholder={t('content.search_profiles')} value={search} onChange={setSearch} />
        <select aria-label={t('content.sort')} value={sortBy} onChange={(e) => setPrefs({ profilesTabSortBy: e.target.value })}>
          <option value="last_played">{t('content.sort_last_played')}</option>
          <option value="name">{t('content.sort_name')}</option>
          <option value="game_version">{t('content.sort_mc_version')}</option>
          <option value="loader">{t('content.sort_loader')}</option>
          <option value="created">{t('content.sort_created')}</option>
        </select>
        <button className="btn btn-ghost btn-sm" onClick={() => setForm(true)}>
          {t('content.new_profile')}
        </button>
      </div>
      <div className="chooser-list" data-testid="chooser-list">
        {profiles.length === 0 ? (
          <div className="empty-state">
            <p>{t('content.no_profiles')}</p>
            <p className="dim small">{t('content.no_profiles_hint')}</p>
          </div>
        ) : shown.length === 0 ? (
          <div className="empty-state">
            <p>{t('content.no_profiles_found')}</p>
            <p className="dim small">{t('content.no_profiles_found_hint')}</p>
          </div>
        ) : (
          shown.map((p) => (
            <div
              key={p.id}
              className={`chooser-row row gap${problems[p.id] && !flags[p.id] ? ' unfit' : ''}`}
              data-testid="chooser-row"
              onClick={() => {
                close();
                navigate(`/profilesv2/${p.id}`);
              }}
            >
              <ProfileImage profile={p} size={28} />
              <span className="grow">{p.name}</span>
              <span className="dim small">{p.game_version}</span>
              <span className="dim small">{p.loader === 'vanilla' ? t('content.vanilla') : `${p.loader} ${p.loader_version ?? ''}`}</span>
              <span className="dim small">{playedAgo(p.last_played as string | undefined, Date.now())}</span>
              <span onClick={(e) => e.stopPropagation()}>
                {busy[p.id] === 'uninstall' ? (
                  <span className="dim small">{t('content.uninstalling')}</span>
                ) : flags[p.id] ? (
                  <span className="row gap">
                    <span className="pill">{t('content.installed')}</span>
                    {uninstall && (
                      <button className="icon-btn" aria-label={t('content.delete')} onClick={() => void run(p, 'uninstall')}>
                        <Trash2 size={13} />
                      </button>
                    )}
                  </span>
                ) : problems[p.id] ? (
                  <span className="dim small unfit-reason">{problems[p.id]}</span>
                ) : (
                  <button className="btn btn-accent btn-sm" disabled={!!busy[p.id]} onClick={() => void run(p, 'install')}>
                    {busy[p.id] ? t('content.installing') : t('content.install')}
                  </button>
                )}
              </span>
            </div>
          ))
        )}
      </div>
    </ModalFrame>
  );
}

const COPY_PAGE = 9;

/**
 * "Copy settings from existing profile": a button that opens a searchable list of the profiles,
 * 9 at a time; a click picks the profile to copy, a second click on it picks none again.
 */
function CopySourceList({ profiles, sortBy, source, onSource }: { profiles: Profile[]; sortBy: string; source: Profile | null; onSource(p: Profile | null): void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [limit, setLimit] = useState(COPY_PAGE);
  const matching = useMemo(() => sortProfiles(profiles.filter((p) => profileMatches(p, search)), sortBy), [profiles, search, sortBy]);
  const more = Math.min(COPY_PAGE, matching.length - limit);
  return (
    <div className="copy-source">
      <button className={`btn btn-ghost btn-sm${open ? ' on' : ''}`} aria-expanded={open} onClick={() => setOpen(!open)}>
        {t('content.copy_settings')}
      </button>
      {open && (
        <div className="copy-source-list" data-testid="copy-source-list">
          <div className="small dim">{t('content.copy_from', { count: matching.length })}</div>
          {profiles.length === 0 ? (
            <p className="dim small">{t('content.nothing_to_copy')}</p>
          ) : (
            <>
              <SearchField
                placeholder={t('content.search_profiles')}
                value={search}
                onChange={(v) => {
                  setSearch(v);
                  setLimit(COPY_PAGE);
                }}
              />
              {matching.length === 0 && <p className="dim small">{t('content.no_profiles_found')}</p>}
              {matching.slice(0, limit).map((p) => (
                <button
                  key={p.id}
                  className={`chooser-row row gap${source?.id === p.id ? ' on' : ''}`}
                  aria-pressed={source?.id === p.id}
                  data-testid="copy-source-row"
                  onClick={() => onSource(source?.id === p.id ? null : p)}
                >
                  <ProfileImage profile={p} size={22} />
                  <span className="grow">{p.name}</span>
                  <span className="dim small">{p.game_version}</span>
                  <span className="dim small">{p.loader === 'vanilla' ? t('content.vanilla') : `${p.loader} ${p.loader_version ?? ''}`}</span>
                </button>
              ))}
              {more > 0 && (
                <button className="btn btn-ghost btn-sm" onClick={() => setLimit(limit + COPY_PAGE)}>
                  {t('content.show_more', { count: more })}
                </button>
              )}
            </>
          )}
        </div>
      )}
    </div>
  );
}

export function openProfileChooser(props: ChooserProps) {
  showModal(CHOOSER_ID, <ProfileChooser {...props} />, 1200);
}

function IrisHint({ profile, projectTitle }: { profile: Profile; projectTitle: string }) {
  const { t } = useTranslation();
  const close = () => hideModal('iris-hint');
  return (
    <ModalFrame title={t('content.iris_title')} size="sm" onClose={close}>
      <p>{t('content.iris_text', { projectTitle })}</p>
      <p>{t('content.iris_need')}</p>
      <p className="dim small">{t('content.iris_warning')}</p>
      <div className="row gap">
        <button className="btn btn-ghost" onClick={close}>
          {t('content.iris_skip')}
        </button>
        <button
          className="btn btn-accent"
          onClick={() => {
            close();
            void installIris(profile);
          }}
        >
          {t('content.iris_install')}
        </button>
      </div>
    </ModalFrame>
  );
}

/** Mounted once with the browser: shows the Iris hint dialog when an install asks for it. */
export function useIrisHintDialog() {
  useEffect(() => {
    setIrisHintPresenter((profile, projectTitle) => showModal('iris-hint', <IrisHint profile={profile} projectTitle={projectTitle} />));
  }, []);
}
