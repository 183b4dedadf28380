import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Check, ChevronUp, Server, Square, Play as PlayIcon } from 'lucide-react';
import { listen } from '../../shared/bridge';
import { log } from '../../shared/log';
import { accountName, useAccountStore } from '../stores/accounts';
import { useProfileStore } from '../stores/profiles';
import { useVersionSelection } from '../stores/versionSelection';
import { useServerPingStore, type PingInfo } from '../stores/serverPing';
import type { EventPayload, Profile } from '../stores/types';
import { useLaunchController } from '../launch/launchController';
import { renderDescription } from '../events/description';
import { setDiscordActivity } from '../events/discord';
import { ProfileImage } from '../profiles/ProfileImage';
import { modCount } from '../profiles/listLogic';
import { idleForThisLoad } from '../model/idle';
import { PlayerFigure } from '../model/PlayerFigure';
import { formatPlayTime } from '../../shared/numbers';
import {
  greetingKey,
  loadChangelog,
  loadFeaturedServer,
  normaliseProgress,
  shownProfile,
  type ChangelogEntry,
} from './startPageLogic';

const DEFAULT_SERVER = { name: 'RivedOvuzod', address: 'play.rivedovuzod.com' };

export function StartPage() {
  const { t } = useTranslation();
  const active = useAccountStore((s) => s.activeAccount);
  const error = useProfileStore((s) => s.error);
  const loading = useProfileStore((s) => s.loading);
  const [hour] = useState(() => new Date().getHours());
  useEffect(() => {
    setDiscordActivity('Idling');
    idleForThisLoad();
  }, []);
  return (
    <div className="start-page">
      <FeaturedServer />
      <div className="start-middle">
        <section className="start-hero">
          <p className="greeting">{t(greetingKey(hour))}</p>
          <h2 className="player-name">{active ? accountName(active) : 'RivedOvuzod'}</h2>
          <p className="dim">{t('play.tagline')}</p>
          <PlayerFigure />
          {error && !loading && <p className="error-text">{error}</p>}
        </section>
        <Changelog />
      </div>
      <LaunchBar />
    </div>
  );
}

export function Changelog() {
  const { t, i18n } = useTranslation();
  const [entries, setEntries] = useState<ChangelogEntry[] | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    void loadChangelog().then((e) => live && setEntries(e));
    return () => {
      live = false;
    };
  }, []);
  const german = (i18n.language ?? '').startsWith('de');
  return (
    <aside className="changelog">
      <h3>{t('play.whats_new')}</h3>
      <p className="dim small">{t('play.whats_new_sub')}</p>
      {entries === undefined && [0, 1, 2].map((i) => <div key={i} className="skeleton" data-testid="changelog-skeleton" />)}
      {entries === null && <p className="dim">{t('play.changelog_unreachable')}</p>}
      {entries &&
        entries.map((e, i) => (
          <div key={`${e.version}-${i}`} className="changelog-entry" data-testid="changelog-entry">
            <div className="row gap">
              <strong>{e.version}</strong>
              {i === 0 && <span className="pill">{t('play.new')}</span>}
            </div>
            <ul>
              {(german ? e.de : e.en).map((line, j) => (
                <li key={j}>- {line}</li>
              ))}
            </ul>
          </div>
        ))}
    </aside>
  );
}

function joinProfile(all: Profile[], selected: Profile | null): Profile | null {
  return (
    all.find((p) => p.selected_tandel_pack_id === 'rivedovuzod') ??
    all.find((p) => p.name?.toLowerCase().includes('rivedovuzod')) ??
    selected ??
    all[0] ??
    null
  );
}

function FeaturedServer() {
  const { t } = useTranslation();
  const [server, setServer] = useState(DEFAULT_SERVER);
  const profiles = useProfileStore((s) => s.profiles);
  const standard = useProfileStore((s) => s.standardProfiles);
  const selected = useProfileStore((s) => s.selectedProfile);
  const profile = joinProfile([...profiles, ...standard], selected);
  const ctl = useLaunchController({ profileId: profile?.id ?? '' });
  const [info, setInfo] = useState<PingInfo | null>(() => useServerPingStore.getState().cache[server.address]?.info ?? null);
  const [pinging, setPinging] = useState(true);
  useEffect(() => {
    void loadFeaturedServer().then((s) => s && setServer(s));
  }, []);
  useEffect(() => {
    const store = useServerPingStore.getState();
    const cached = store.cache[server.address]?.info;
    if (cached) setInfo(cached);
    const off = store.subscribe(server.address, (i) => {
      setInfo(i);
      setPinging(false);
    });
    void store.ping(server.address);
    const id = setInterval(() => void useServerPingStore.getState().ping(server.address), 60000);
    return () => {
      off();
      clearInterval(id);
    };
  }, [server.address]);
  const online = info && !info.error;
  const description = useMemo(() => (info ? renderDescription(info) : { kind: 'empty' as const }), [info]);
  let line: React.ReactNode;
  if (ctl.isLaunching) line = ctl.statusMessage;
  else if (ctl.launchState === 'error') line = ctl.statusMessage;
  else if (description.kind === 'html') line = <span dangerouslySetInnerHTML={{ __html: description.html.replace(/<br\s*\/?>/g, ' ') }} />;
  else if (description.kind === 'invalid') line = <span style={{ color: 'red' }}>{t('server.invalid_motd')}</span>;
  else line = <span className="dim">{t('server.no_description')}</span>;
  const num = (n: number | null | undefined) => (typeof n === 'number' ? n : '?');
  return (
    <div className="featured-server">
      {info?.favicon_base64 ? (
        <img className="server-icon" src={info.favicon_base64.startsWith('data:') ? info.favicon_base64 : `data:image/png;base64,${info.favicon_base64}`} alt="" width={40} height={40} />
      ) : (
        <Server size={32} />
      )}
      <div className="server-text">
        <div className="row gap">
          <strong>{server.name}</strong>
          <span className="dim small">{server.address}</span>
          <span className={`small ${online ? 'ok-text' : 'dim'}`}>
            {pinging && !info ? t('server.pinging') : online ? t('server.online') : t('server.offline')}
          </span>
          {online && (
            <span className="small dim">
              {num(info!.players_online)}/{num(info!.players_max)} {t('server.players')} · {info!.latency_ms ?? '?'} ms
            </span>
          )}
        </div>
        <div className="server-line small">{line}</div>
      </div>
      <button className="btn btn-accent" disabled={!profile} onClick={() => ctl.quickPlay({ server: server.address })}>
        {ctl.isLaunching ? t('play.stop') : t('server.join')}
      </button>
    </div>
  );
}

export function LaunchBar() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const profiles = useProfileStore((s) => s.profiles);
  const selected = useProfileStore((s) => s.selectedProfile);
  const stored = useVersionSelection((s) => s.selectedVersion);
  const setStored = useVersionSelection((s) => s.setSelectedVersion);
  const profile = shownProfile(profiles, stored, selected);
  const ctl = useLaunchController({ profileId: profile?.id ?? '' });
  const [open, setOpen] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);
  const pickerRef = useRef<HTMLDivElement>(null);

  // The line under the name counts the profile's mods as they are now: an install or a removal
  // since the list was last read (from the Mods page, a profile's page) changed the count.
  useEffect(() => {
    void useProfileStore.getState().fetchProfiles();
  }, []);

  useEffect(() => {
    if (profile && profile.id !== stored) setStored(profile.id);
    if (profile && selected?.id !== profile.id) useProfileStore.getState().selectProfile(profile);
  }, [profile, stored, selected, setStored]);

  useEffect(() => {
    if (!ctl.isLaunching) {
      setProgress(null);
      return;
    }
    if (!profile) return;
    let off: (() => void) | null = null;
    let gone = false;
    listen<EventPayload>('state_event', (e) => {
      const p = e.payload;
      if (p?.target_id === profile.id && typeof p.progress === 'number') setProgress(normaliseProgress(p.progress));
    }).then(
      (o) => (gone ? o() : (off = o)),
      (err) => log.error('Failed to follow launch progress:', err),
    );
    return () => {
      gone = true;
      off?.();
    };
  }, [ctl.isLaunching, profile]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!pickerRef.current?.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener('mousedown', onDown);
    return () => window.removeEventListener('mousedown', onDown);
  }, [open]);

  const status = ctl.isLaunching ? ctl.statusMessage || t('launch.launching') : ctl.statusMessage;
  const fill = ctl.isLaunching ? Math.round((progress ?? 0.04) * 100) : 0;
  return (
    <div className="launch-bar" data-testid="launch-bar">
      <div className="picker" ref={pickerRef}>
        <button
          className="picker-btn"
          data-testid="profile-picker"
          disabled={ctl.isLaunching || profiles.length === 0}
          onClick={() => setOpen((o) => !o)}
        >
          {profile ? <ProfileImage profile={profile} size={32} /> : <span className="profile-thumb" />}
          <span className="picker-text">
            <span className="picker-name" title={profile?.name}>
              {profile ? profile.name : t('play.no_profile')}
            </span>
            {profile && (
              <span className="dim small">
                {profile.loader} {profile.game_version} · {t('play.mod_count', { count: modCount(profile) })} · {formatPlayTime(profile.playtime_seconds)}
              </span>
            )}
          </span>
          <ChevronUp size={14} />
        </button>
        {open && (
          <div className="picker-menu" role="listbox">
            <div className="dim small picker-head">{t('play.profile')}</div>
            {profiles.map((p) => (
              <button
                key={p.id}
                role="option"
                aria-selected={p.id === profile?.id}
                className="picker-item"
                onClick={() => {
                  setStored(p.id);
                  useProfileStore.getState().selectProfile(p);
                  setOpen(false);
                }}
              >
                <span className="picker-name" title={p.name}>
                  {p.name}
                </span>
                <span className="dim small">
                  {p.loader} {p.game_version}
                </span>
                {p.id === profile?.id && <Check size={14} />}
              </button>
            ))}
            <button className="picker-item" onClick={() => navigate('/profiles')}>
              {t('play.manage_profiles')}
            </button>
          </div>
        )}
      </div>
      <span className="launch-status small" data-testid="launch-status">
        {status}
      </span>
      <div className="grow" />
      <button
        className="btn btn-accent play-btn"
        data-testid="play-button"
        disabled={!profile}
        onClick={ctl.launch}
        style={ctl.isLaunching ? { background: `linear-gradient(90deg, var(--accent) ${fill}%, var(--s3) ${fill}%)` } : undefined}
      >
        {ctl.isLaunching ? <Square size={14} /> : <PlayIcon size={14} />}
        {ctl.isLaunching ? t('play.stop') : t('play.play')}
        {ctl.isLaunching && <span className="progress-text" data-testid="launch-progress">{fill} %</span>}
      </button>
    </div>
  );
}
