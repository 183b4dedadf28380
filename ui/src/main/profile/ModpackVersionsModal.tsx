import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Layers } from 'lucide-react';
import { errorText, invoke, listen, type UnlistenFn } from '../../shared/bridge';
import { hideModal, ModalFrame, showModal } from '../../shared/modals';
import { RichText } from '../../shared/richText';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import type { UnifiedVersion } from '../content/installLogic';
import { usePageCache } from '../stores/pageCache';
import { useProfileStore } from '../stores/profiles';
import type { EventPayload, Profile } from '../stores/types';
import { useLaunchStore, useProfileLaunch } from '../stores/launchState';
import {
  gameVersionsText,
  modpackSourceOf,
  NO_BLOCKERS,
  readBlockers,
  readVersions,
  replacedFilesText,
  shortDownloads,
  sortedVersions,
  sourceKey,
  switchErrorText,
  switchRequest,
  versionAfterName,
  versionLabel,
  type ModpackVersions,
  type SwitchBlockers,
} from './modpackVersionsLogic';

/** Opens the version switch of a modpack profile with the versions the caller already has. */
export function openModpackVersions(profile: Profile, versions?: ModpackVersions | null) {
  showModal(`modpack-versions-${profile.id}`, <ModpackVersionsModal profile={profile} initial={versions ?? null} />);
}

/** Fetches a source's versions into the page cache; the answer, or null when it failed. */
async function fetchVersions(source: unknown): Promise<ModpackVersions | null> {
  try {
    const answer = readVersions(await invoke('get_modpack_versions_unified_command', { modpackSource: source }));
    if (answer) usePageCache.getState().setModpackVersions(sourceKey(source), answer);
    return answer;
  } catch (e) {
    log.warn('Modpack versions failed:', errorText(e));
    return null;
  }
}

type Changelog = { state: 'loading' } | { state: 'done'; text: string };

/** Events that never start or end a game: no reason to ask again what keeps a switch out. */
const NOT_A_GAMES_START_OR_END = new Set(['minecraft_output', 'process_metrics_update', 'task_progress']);
/** The profiles this window launches now, as one key. */
const launchingKey = () =>
  Object.entries(useLaunchStore.getState().byProfile)
    .filter(([, l]) => l.isButtonLaunching || l.launchState === 'launching' || l.launchState === 'running')
    .map(([id]) => id)
    .sort()
    .join();

/**
 * What keeps a switch of the profile out that the page cannot see itself (the game of another
 * profile reading the settings the switch writes), asked of the core when the dialog opens and
 * again whenever a game may have started or ended: a launch reported, a game's end, a launch of
 * this window begun or over. One question at a time; a failed one keeps the last answer.
 */
function useSwitchBlockers(profileId: string): SwitchBlockers {
  const [blockers, setBlockers] = useState<SwitchBlockers>(NO_BLOCKERS);
  useEffect(() => {
    let gone = false;
    let asking = false;
    let again = false;
    const ask = async () => {
      if (asking) {
        again = true;
        return;
      }
      asking = true;
      try {
        do {
          again = false;
          const answer = readBlockers(await invoke('get_modpack_switch_blockers_command', { profileId }));
          if (!gone) setBlockers(answer);
        } while (again && !gone);
      } catch (e) {
        log.warn('Could not ask what keeps a modpack switch out:', errorText(e));
      } finally {
        asking = false;
      }
    };
    void ask();
    let off: UnlistenFn | null = null;
    listen<EventPayload>('state_event', (e) => {
      if (!gone && !NOT_A_GAMES_START_OR_END.has(e.payload?.event_type ?? '')) void ask();
    }).then(
      (u) => (gone ? u() : (off = u)),
      (e) => log.warn('Failed to follow launches for the modpack switch:', e),
    );
    let launching = launchingKey();
    const unsubscribe = useLaunchStore.subscribe(() => {
      const now = launchingKey();
      if (now === launching) return;
      launching = now;
      void ask();
    });
    return () => {
      gone = true;
      off?.();
      unsubscribe();
    };
  }, [profileId]);
  return blockers;
}

export function ModpackVersionsModal({ profile, initial }: { profile: Profile; initial: ModpackVersions | null }) {
  const { t, i18n } = useTranslation();
  const modalId = `modpack-versions-${profile.id}`;
  const close = () => hideModal(modalId);
  const [data, setData] = useState<ModpackVersions | null>(initial);
  const [loading, setLoading] = useState(true);
  const [chosen, setChosen] = useState<UnifiedVersion | null>(null);
  const [openLogs, setOpenLogs] = useState<Set<string>>(new Set());
  const [cfLogs, setCfLogs] = useState<Record<string, Changelog>>({});
  const [switching, setSwitching] = useState(false);
  // A running game owns the profile's folder: no switch then, as its Symlinks tab allows no change;
  // nor while the game of a profile sharing its settings runs (that game writes them back as it quits).
  const launch = useProfileLaunch(profile.id);
  const blockers = useSwitchBlockers(profile.id);
  const gameRuns = launch.launchState === 'launching' || launch.launchState === 'running' || launch.isButtonLaunching || blockers.game_runs;
  const sharedRuns = !gameRuns && blockers.shared_with.length > 0;

  useEffect(() => {
    let gone = false;
    (async () => {
      try {
        const fresh = await invoke<Profile>('get_profile', { id: profile.id });
        const source = modpackSourceOf(fresh);
        if (!source || gone) return;
        const answer = await fetchVersions(source);
        if (answer && !gone) setData(answer);
      } catch (e) {
        log.warn('Reading the profile for its modpack versions failed:', errorText(e));
      } finally {
        if (!gone) setLoading(false);
      }
    })();
    return () => {
      gone = true;
    };
  }, [profile.id]);

  const versions = useMemo(() => sortedVersions(data?.all_versions ?? []), [data]);
  const installedId = data?.installed_version?.id ?? null;
  const dateFormat = useMemo(() => new Intl.DateTimeFormat(i18n.language, { day: 'numeric', month: 'short', year: 'numeric' }), [i18n.language]);

  const toggleLog = (v: UnifiedVersion) => {
    const opening = !openLogs.has(v.id);
    setOpenLogs((s) => {
      const n = new Set(s);
      if (opening) n.add(v.id);
      else n.delete(v.id);
      return n;
    });
    if (!opening || v.source !== 'CurseForge' || cfLogs[v.id]) return;
    setCfLogs((m) => ({ ...m, [v.id]: { state: 'loading' } }));
    invoke<string>('get_curseforge_file_changelog_command', { modId: Number(v.project_id), fileId: Number(v.id) }).then(
      (text) => setCfLogs((m) => ({ ...m, [v.id]: { state: 'done', text: typeof text === 'string' ? text : '' } })),
      (e) => {
        log.warn('CurseForge changelog failed:', errorText(e));
        setCfLogs((m) => ({ ...m, [v.id]: { state: 'done', text: '' } }));
      },
    );
  };

  const doSwitch = async () => {
    if (!chosen || switching || gameRuns || sharedRuns) return;
    const built = switchRequest(profile.id, chosen);
    if (!built.ok) {
      toast.error(t('modpack_versions.switch_failed', { error: built.error }));
      return;
    }
    const toastId = `modpack-switch-${profile.id}`;
    // The pack named once: a CurseForge version's text starts with the pack's name.
    const texts = { name: profile.name, version: versionAfterName(profile.name, chosen.version_number) };
    setSwitching(true);
    toast.loading(t('modpack_versions.switching_toast', texts), { id: toastId });
    let answer: unknown;
    try {
      answer = await invoke('switch_modpack_version_command', { request: built.request });
    } catch (e) {
      log.warn('Modpack switch failed:', errorText(e));
      const failure = switchErrorText(e);
      toast.error(t('modpack_versions.switch_failed', { error: failure.text }), { id: toastId, description: failure.detail });
      setSwitching(false);
      return;
    }
    // Replaced files of the player's are read, not glanced at: that toast stays until closed.
    const replaced = replacedFilesText(answer);
    if (replaced) toast.warning(t('modpack_versions.switched', texts), { id: toastId, description: replaced });
    else toast.success(t('modpack_versions.switched', texts), { id: toastId });
    const store = useProfileStore.getState();
    await store.fetchProfiles();
    try {
      const fresh = await store.getProfile(profile.id);
      const source = modpackSourceOf(fresh);
      if (source) await fetchVersions(source);
    } catch (e) {
      log.warn('Refreshing the switched profile failed:', errorText(e));
    }
    close();
  };

  const canSwitch = !!chosen && chosen.files.length > 0 && !switching && !gameRuns && !sharedRuns;
  return (
    <ModalFrame
      title={t('modpack_versions.title', { name: profile.name })}
      icon={<Layers size={18} />}
      size="lg"
      onClose={close}
      footer={
        <>
          <span className="grow dim small" data-testid="versions-footer">
            {chosen ? (
              <>
                {t('modpack_versions.selected')} <strong>{versionLabel(chosen)}</strong>
              </>
            ) : (
              t('modpack_versions.click_to_select')
            )}
          </span>
          <button type="button" className="btn btn-ghost" onClick={close}>
            {t('modpack_versions.cancel')}
          </button>
          <button type="button" className="btn btn-accent" disabled={!canSwitch} onClick={() => void doSwitch()}>
            {switching ? t('modpack_versions.switching') : chosen ? t('modpack_versions.switch') : t('modpack_versions.select')}
          </button>
        </>
      }
    >
      <div className="row gap dim small">
        {loading ? (
          <span>{t('modpack_versions.loading')}</span>
        ) : (
          <span>{t('modpack_versions.count', { count: versions.length })}</span>
        )}
        {data?.updates_available && <span className="tag">{t('modpack_versions.updates_available')}</span>}
      </div>
      {(gameRuns || sharedRuns) && (
        <p className="warn-text small" role="status" data-testid="versions-game-runs">
          {gameRuns ? t('modpack_versions.stop_first') : t('modpack_versions.shared_runs', { names: blockers.shared_with.join(', ') })}
        </p>
      )}
      <div className="modpack-versions" role="radiogroup" aria-label={t('modpack_versions.title', { name: profile.name })}>
        {versions.map((v) => {
          const installed = v.id === installedId;
          const on = chosen?.id === v.id;
          const hasLog = !!v.changelog?.trim() || v.source === 'CurseForge';
          const logOpen = openLogs.has(v.id);
          const cf = cfLogs[v.id];
          const date = Date.parse(v.date_published);
          return (
            <div key={v.id} className={`modpack-version${on ? ' on' : ''}${installed ? ' installed' : ''}`} data-testid="modpack-version">
              <div
                className="row gap version-row"
                role="radio"
                aria-checked={on}
                aria-disabled={installed}
                tabIndex={installed ? -1 : 0}
                onClick={() => !installed && setChosen(v)}
                onKeyDown={(e) => {
                  if (!installed && (e.key === 'Enter' || e.key === ' ')) setChosen(v);
                }}
              >
                <span className={`radio-mark${on ? ' on' : ''}`}>{on && <Check size={11} />}</span>
                <strong>{v.version_number}</strong>
                {installed && <span className="tag tag-accent">{t('modpack_versions.current')}</span>}
                <span className="dim small">{gameVersionsText(v.game_versions ?? [])}</span>
                <span className="grow" />
                <span className="dim small">{shortDownloads(v.downloads ?? 0)} ↓</span>
                {Number.isFinite(date) && <span className="dim small">{dateFormat.format(date)}</span>}
                {hasLog && (
                  <button
                    type="button"
                    className="btn btn-ghost btn-sm"
                    onClick={(e) => {
                      e.stopPropagation();
                      toggleLog(v);
                    }}
                  >
                    {logOpen ? t('modpack_versions.hide_changelog') : t('modpack_versions.show_changelog')}
                  </button>
                )}
              </div>
              {logOpen && (
                <div className="version-changelog">
                  <div className="dim small">{t('modpack_versions.changelog')}</div>
                  {v.source === 'CurseForge' ? (
                    cf?.state === 'loading' ? (
                      <div className="dim small">{t('modpack_versions.loading_changelog')}</div>
                    ) : (
                      <RichText text={cf?.state === 'done' ? cf.text : ''} markdown={false} emptyText={t('modpack_versions.no_changelog')} />
                    )
                  ) : (
                    <RichText text={v.changelog} markdown emptyText={t('modpack_versions.no_changelog')} />
                  )}
                </div>
              )}
            </div>
          );
        })}
      </div>
    </ModalFrame>
  );
}
