import { useCallback, useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, invoke, listen, type UnlistenFn } from '../../shared/bridge';
import { DialogButtons, hideModal, ModalFrame, showModal } from '../../shared/modals';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { t } from '../../i18n';
import { useAccountStore } from '../stores/accounts';
import { useLaunchStore, useProfileLaunch } from '../stores/launchState';
import { useProfileStore } from '../stores/profiles';
import type { EventPayload, Profile } from '../stores/types';
import { signIn } from '../frame/signIn';
import { packLabel } from '../syncpacks/logic';
import { launchRefusalText } from './launchRefusal';

export const EXPERIMENTAL_NODE = 'tandel.launcher.experimental';
export const POLL_MS = 1500;

export interface LaunchOptions {
  profileId: string;
  quickPlaySingleplayer?: string | null;
  quickPlayMultiplayer?: string | null;
  skipLastPlayedUpdate?: boolean;
  onSuccess?: () => void;
  onError?: (error: string) => void;
}

export interface QuickPlay {
  world?: string | null;
  server?: string | null;
  overrides?: Record<string, unknown> | null;
}

const errorToastId = (profileId: string) => `launch-error-${profileId}`;
const followers = new Map<string, () => void>();
const successTimers = new Map<string, ReturnType<typeof setTimeout>>();

/** Follows one button launch through its events and the 1.5 s poll until it ends. */
function follow(o: LaunchOptions): void {
  const id = o.profileId;
  followers.get(id)?.();
  const store = useLaunchStore.getState;
  let off: UnlistenFn | null = null;
  let stopped = false;
  let polling = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    clearInterval(timer);
    unsubscribe();
    off?.();
    if (followers.get(id) === stop) followers.delete(id);
  };
  followers.set(id, stop);
  const unsubscribe = useLaunchStore.subscribe((s) => {
    if (!(s.byProfile[id]?.isButtonLaunching ?? false)) stop();
  });
  listen<EventPayload>('state_event', (e) => {
    const p = e.payload;
    if (stopped || !p || p.target_id !== id) return;
    if (p.event_type === 'launch_successful') {
      store().endButtonLaunch(id);
      store().setStatusMessage(id, t('launch.starting'));
      clearTimeout(successTimers.get(id));
      successTimers.set(
        id,
        setTimeout(() => {
          if (store().get(id).buttonStatusMessage === t('launch.starting')) store().setStatusMessage(id, null);
        }, 3000),
      );
      o.onSuccess?.();
    } else if (p.event_type === 'error') {
      const message = p.message || t('launch.unknown_error');
      toast.error(t('launch.error_toast', { error: message }), { id: errorToastId(id) });
      store().launchError(id, message);
      o.onError?.(message);
    } else if (p.message) {
      store().setStatusMessage(id, p.message);
    }
  }).then(
    (u) => (stopped ? u() : (off = u)),
    (e) => log.error('Failed to follow launch events:', e),
  );
  const timer = setInterval(async () => {
    if (stopped || polling) return;
    polling = true;
    try {
      const running = await invoke<boolean>('is_profile_launching', { profileId: id });
      if (stopped || running === true) return;
      stop();
      const l = store().get(id);
      if (l.launchState === 'error' || l.error !== null) store().endButtonLaunch(id, l.error || t('launch.unknown_after_completion'));
      else store().endButtonLaunch(id);
    } catch (e) {
      if (stopped) return;
      const text = errorText(e);
      stop();
      toast.error(t('launch.polling_error', { error: text }), { id: errorToastId(id) });
      store().endButtonLaunch(id, text);
    } finally {
      polling = false;
    }
  }, POLL_MS);
}

function LoginRequiredDialog({ profileName, onSignedIn }: { profileName: string; onSignedIn: () => void }) {
  const { t } = useTranslation();
  const busy = useAccountStore((s) => s.isLoading);
  const active = useAccountStore((s) => s.activeAccount);
  useEffect(() => {
    if (!active) return;
    hideModal('login-required');
    onSignedIn();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- runs when an account becomes active, not for each new onSignedIn closure of the caller
  }, [active]);
  const close = () => hideModal('login-required');
  return (
    <ModalFrame
      title={t('launch.sign_in_title')}
      subtitle={t('launch.launching_profile', { profile: profileName })}
      size="sm"
      onClose={close}
      footer={
        <DialogButtons
          onCancel={close}
          cancelLabel={t('launch.not_now')}
          label={busy ? t('welcome.signing_in') : t('welcome.sign_in')}
          disabled={busy}
          onConfirm={() => void signIn()}
        />
      }
    >
      <p>{t('launch.sign_in_text')}</p>
    </ModalFrame>
  );
}

function ConfirmDialog(props: {
  id: string;
  title: string;
  text: string;
  cancel: string;
  confirm: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const done = (f: () => void) => () => {
    hideModal(props.id);
    f();
  };
  return (
    <ModalFrame
      title={props.title}
      size="sm"
      onClose={() => hideModal(props.id)}
      footer={<DialogButtons onCancel={done(props.onCancel)} cancelLabel={props.cancel} label={props.confirm} onConfirm={done(props.onConfirm)} />}
    >
      <p>{props.text}</p>
    </ModalFrame>
  );
}

function profileNamed(id: string): Profile | undefined {
  const s = useProfileStore.getState();
  return s.profiles.find((p) => p.id === id) ?? s.standardProfiles.find((p) => p.id === id);
}

/** Asks for consent when a sync pack would adopt files of the profile; true goes on. */
async function syncPreflight(profileId: string): Promise<boolean> {
  try {
    const profile = await invoke<Profile>('get_profile', { id: profileId });
    const packIds = profile?.sync_pack_ids ?? [];
    if (!packIds.length) return true;
    const plan = await invoke<{ action: string; moves?: number; collisions?: number; pack_id?: string; pack_name?: string }[]>(
      'preview_profile_sync',
      { profileId, packIds },
    );
    const adopting = (plan ?? []).filter((a) => a.action === 'adopt' && (a.moves ?? 0) + (a.collisions ?? 0) > 0);
    if (!adopting.length) return true;
    const names = [...new Set(adopting.map((a) => packLabel(a.pack_id, a.pack_name)))].filter(Boolean).join(', ');
    return await new Promise<boolean>((resolve) =>
      showModal(
        `sync-adopt-${profileId}`,
        <ConfirmDialog
          id={`sync-adopt-${profileId}`}
          title={t('launch.sync_adopt_title')}
          text={t('launch.sync_adopt_text', { packs: names })}
          cancel={t('common.cancel')}
          confirm={t('common.confirm')}
          onCancel={() => resolve(false)}
          onConfirm={() => resolve(true)}
        />,
      ),
    );
  } catch (e) {
    log.warn('Sync preflight failed, launching anyway:', e);
    return true;
  }
}

/** "None" or a failing check → no migration; otherwise the user chooses. undefined = launch without. */
async function groupMigration(profileId: string, modalId: string): Promise<{ migrationInfo?: unknown }> {
  let check: { direction?: string } | null = null;
  try {
    check = await invoke<{ direction?: string }>('check_for_group_migration_command', { profileId });
  } catch (e) {
    log.warn('Group migration check failed, launching without:', e);
    return {};
  }
  if (!check || check.direction === 'None') return {};
  return new Promise((resolve) =>
    showModal(
      modalId,
      <ConfirmDialog
        id={modalId}
        title={t('group_migration.title')}
        text={t('group_migration.text')}
        cancel={t('group_migration.skip')}
        confirm={t('group_migration.copy')}
        onCancel={() => resolve({})}
        onConfirm={() => resolve({ migrationInfo: check })}
      />,
    ),
  );
}

async function experimentalBlocked(): Promise<boolean> {
  try {
    const config = await invoke<{ is_experimental?: boolean }>('get_launcher_config');
    if (!config?.is_experimental) return false;
    const granted = await invoke<boolean>('has_permission', { node: EXPERIMENTAL_NODE });
    return granted !== true;
  } catch (e) {
    log.warn('Experimental mode check failed, launching anyway:', e);
    return false;
  }
}

/** The whole launch from the button: gates, start, command. */
export async function startLaunch(o: LaunchOptions, quick?: QuickPlay): Promise<void> {
  const id = o.profileId;
  const store = useLaunchStore.getState;
  if (store().get(id).isButtonLaunching) return;
  if (!useAccountStore.getState().activeAccount) {
    showModal(
      'login-required',
      <LoginRequiredDialog profileName={profileNamed(id)?.name ?? id} onSignedIn={() => void startLaunch(o, quick)} />,
    );
    return;
  }
  if (!(await syncPreflight(id))) return;
  const world = quick ? (quick.world ?? null) : (o.quickPlaySingleplayer ?? null);
  const server = quick ? (quick.server ?? null) : (o.quickPlayMultiplayer ?? null);
  let migration: { migrationInfo?: unknown } = {};
  if (!quick?.overrides) migration = await groupMigration(id, quick ? `group-migration-${id}-quickplay` : `group-migration-${id}`);

  store().startButtonLaunch(id, t('launch.starting_profile'));
  follow(o);
  if (await experimentalBlocked()) {
    toast.error(t('launch.experimental_blocked'), { id: errorToastId(id) });
    return;
  }
  try {
    if (quick?.overrides) {
      await invoke('launch_profile_with_overrides', {
        profileRef: id,
        overrides: quick.overrides,
        quickPlaySingleplayer: world,
        quickPlayMultiplayer: server,
        localMods: [],
        account: null,
      });
    } else {
      const args: Record<string, unknown> = {
        id,
        quickPlaySingleplayer: world,
        quickPlayMultiplayer: server,
        skipLastPlayedUpdate: o.skipLastPlayedUpdate ?? false,
      };
      if (migration.migrationInfo !== undefined) args.migrationInfo = migration.migrationInfo;
      await invoke('launch_profile', args);
    }
  } catch (e) {
    // A refusal while a modpack switch holds the profile is said as it is, in the player's language.
    const refused = launchRefusalText(errorText(e));
    const text = refused ?? errorText(e);
    toast.error(refused ?? t('launch.initiation_failed', { error: text }), { id: errorToastId(id) });
    store().launchError(id, text);
    o.onError?.(text);
  }
}

export async function abortLaunch(profileId: string): Promise<void> {
  const store = useLaunchStore.getState;
  store().setStatusMessage(profileId, t('launch.stopping'));
  try {
    await invoke('abort_profile_launch', { profileId });
    toast.info(t('launch.stopped'), { id: errorToastId(profileId) });
    store().endButtonLaunch(profileId);
  } catch (e) {
    const text = errorText(e);
    toast.error(t('launch.stop_failed', { message: text }), { id: errorToastId(profileId) });
    store().endButtonLaunch(profileId, text);
  }
}

/** One Play button's controller: launch or abort, and the state it shows. */
export function useLaunchController(o: LaunchOptions) {
  const launch = useProfileLaunch(o.profileId);
  const press = useCallback(() => {
    if (!o.profileId) return;
    if (useLaunchStore.getState().get(o.profileId).isButtonLaunching) void abortLaunch(o.profileId);
    else void startLaunch(o);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `o` is a new object on each render; the callback follows the fields that shape the launch
  }, [o.profileId, o.quickPlaySingleplayer, o.quickPlayMultiplayer, o.skipLastPlayedUpdate]);
  const quickPlay = useCallback(
    (q: QuickPlay) => {
      if (!o.profileId) return;
      if (useLaunchStore.getState().get(o.profileId).isButtonLaunching) void abortLaunch(o.profileId);
      else void startLaunch(o, q);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `o` is a new object on each render; a quick play needs only the profile from it
    [o.profileId],
  );
  return {
    isLaunching: launch.isButtonLaunching,
    statusMessage: launch.buttonStatusMessage,
    launchState: launch.launchState,
    launch: press,
    quickPlay,
  };
}
