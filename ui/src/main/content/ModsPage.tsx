import { useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { useTranslation } from 'react-i18next';
import { ArrowLeft } from 'lucide-react';
import { errorText } from '../../shared/bridge';
import { setDiscordActivity } from '../events/discord';
import { useProfileStore } from '../stores/profiles';
import type { ProjectType } from '../stores/contentSearch';
import type { Profile } from '../stores/types';
import { ProfileImage } from '../profiles/ProfileImage';
import { ProfileName } from '../profiles/ProfilesPage';
import { LOADER_NAMES, type Loader } from '../profiles/newProfileLogic';
import { useResolvedLoader } from '../profile/ProfilePage';
import { loaderOf } from '../profile/pageLogic';
import { BROWSING_ACTIVITY, ModrinthSearchV2 } from './ModrinthSearchV2';
import { useDisplayContext } from './displayContext';

const ALL_TYPES: ProjectType[] = ['modpack', 'mod', 'resourcepack', 'shader', 'datapack'];
const PROFILE_TYPES: ProjectType[] = ['mod', 'resourcepack', 'shader', 'datapack'];

/** The route's content type word; anything unknown is a mod. */
export function contentTypeOfRoute(word: string | undefined): ProjectType {
  switch (word) {
    case 'resourcepacks':
    case 'resourcepack':
      return 'resourcepack';
    case 'shaderpacks':
    case 'shaderpack':
    case 'shader':
      return 'shader';
    case 'datapacks':
    case 'datapack':
      return 'datapack';
    default:
      return 'mod';
  }
}

export function ModsPage() {
  const { t } = useTranslation();
  const profiles = useProfileStore((s) => s.profiles);
  useEffect(() => {
    setDiscordActivity('Browsing Mods');
    if (useProfileStore.getState().profiles.length === 0) void useProfileStore.getState().fetchProfiles();
  }, []);
  return (
    <div className="mods-page" data-testid="mods-page">
      <div className="page-head">
        <h1>{t('content.mods_title')}</h1>
        <p className="dim">{t('content.mods_subtitle')}</p>
      </div>
      <ModrinthSearchV2 profiles={profiles} sidebarAtStart context="standalone" allowedTypes={ALL_TYPES} virtualised />
    </div>
  );
}

export function ProfileBrowsePage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { profileId = '', contentType } = useParams();
  const known = useProfileStore((s) => s.profiles.find((p) => p.id === profileId) ?? null);
  const [profile, setProfile] = useState<Profile | null>(known);
  const [error, setError] = useState<string | null>(null);
  const type = contentTypeOfRoute(contentType);
  useDisplayContext('detail');
  useEffect(() => {
    setDiscordActivity(BROWSING_ACTIVITY[type]);
  }, [type]);
  useEffect(() => {
    if (known) {
      setProfile(known);
      return;
    }
    useProfileStore
      .getState()
      .getProfile(profileId)
      .then(setProfile, (e) => setError(errorText(e)));
  }, [profileId, known]);
  const loader = profile ? loaderOf(profile) : 'vanilla';
  const resolved = useResolvedLoader(profileId, profile?.game_version ?? '', loader);
  if (error) return <div className="empty-state err-text">{t('content.profile_load_failed', { error })}</div>;
  if (!profile) return <div className="empty-state">{t('profile.loading_profile')}</div>;
  return (
    <div className="browse-page" data-testid="browse-page">
      <div className="row gap page-head">
        <button className="btn btn-ghost btn-sm" onClick={() => navigate(`/profilesv2/${profile.id}`)}>
          <ArrowLeft size={14} />
        </button>
        <ProfileImage profile={profile} size={36} />
        <div className="browse-head-text">
          <strong>
            <ProfileName name={profile.name} titled />
          </strong>
          <div className="dim small">
            {profile.game_version} · {LOADER_NAMES[loader as Loader] ?? loader} {resolved?.version ?? profile.loader_version ?? ''}
            {typeof profile.group === 'string' && profile.group ? ` · ${profile.group}` : ''}
          </div>
        </div>
      </div>
      <ModrinthSearchV2
        profiles={[profile]}
        preselectedProfileId={profile.id}
        sidebarAtStart={false}
        context="detail"
        startType={type}
        allowedTypes={PROFILE_TYPES}
        virtualised={false}
      />
    </div>
  );
}
