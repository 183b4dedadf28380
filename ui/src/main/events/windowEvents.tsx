import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke, listen, openUrl, type UnlistenFn } from '../../shared/bridge';
import { DialogButtons, hideModal, ModalFrame, showModal } from '../../shared/modals';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { t } from '../../i18n';
import { useLaunchStore } from '../stores/launchState';
import { useProfileStore } from '../stores/profiles';
import { useAccountStore } from '../stores/accounts';
import type { EventPayload, ExitRecord } from '../stores/types';
import { openCrashDialog } from '../crash/CrashDialog';
import { registerDeepLinkHandler } from './deepLinks';
import { useSkinStore } from '../skins/skinStore';

/** Cached equipped cosmetics and icons of the window, keyed "<kind>:<uuid without dashes>". */
export const windowCache = new Map<string, unknown>();

export function onStateEvent(p: EventPayload): void {
  switch (p.event_type) {
    case 'minecraft_skin_changed': {
      const uuid = useAccountStore.getState().activeAccount?.id?.replace(/-/g, '').toLowerCase();
      if (uuid) {
        windowCache.delete(`equipped-cosmetics:${uuid}`);
        windowCache.delete(`selected-icon:${uuid}`);
      }
      useSkinStore.getState().bumpSkinRevision();
      break;
    }
    case 'syncing_packs': {
      // A sync step that kept a copy of the player's file as a backup says where (its `error`).
      if (p.error) toast.warning(t('launch.sync_copy_kept'), { description: p.error, duration: 15000 });
      break;
    }
    case 'offline_mode': {
      const any = Object.values(useLaunchStore.getState().byProfile).some((l) => l.isButtonLaunching);
      if (any) toast.warning(t('launch.offline_mode'), { id: 'offline-mode', duration: 8000 });
      break;
    }
    case 'minecraft_process_exited': {
      let record: ExitRecord;
      try {
        record = JSON.parse(p.message);
        if (!record || typeof record !== 'object') throw new Error('not an object');
      } catch (e) {
        log.error('Could not read the process exit record:', e);
        toast.error(t('launch.exit_unreadable'));
        return;
      }
      // The game's end changed the profile's play time: every view of it reads the store.
      if (typeof record.profile_id === 'string') void useProfileStore.getState().refreshProfile(record.profile_id);
      if (record.success === false) {
        toast.error(t('launch.crashed_toast', { code: record.exit_code ?? 'N/A' }), { duration: 10000 });
        openCrashDialog(record);
      }
      break;
    }
    case 'launch_successful': {
      // The launch stamped the profile's last played.
      if (p.target_id) void useProfileStore.getState().refreshProfile(p.target_id);
      break;
    }
    case 'error': {
      const err = (p.error ?? '').toLowerCase();
      if (['child protection', 'insufficientprivilegesexception', '/session/minecraft/join'].some((s) => err.includes(s)))
        showModal('child-protection-modal', <AccountRestrictionDialog gamertag={p.message} />);
      break;
    }
  }
}

const XBOX_PRIVACY_SETTINGS = 'https://account.xbox.com/en-us/Settings';

function AccountRestrictionDialog({ gamertag }: { gamertag: string }) {
  const { t } = useTranslation();
  const close = () => hideModal('child-protection-modal');
  return (
    <ModalFrame
      title={t('child_protection.title')}
      onClose={close}
      footer={
        <DialogButtons
          onCancel={close}
          cancelLabel={t('child_protection.ignore')}
          label={t('child_protection.open_settings')}
          onConfirm={() =>
            openUrl(`${XBOX_PRIVACY_SETTINGS}?activetab=main:privacytab&gamertag=${encodeURIComponent(gamertag)}`).catch((e) =>
              log.error('Could not open the account settings:', e),
            )
          }
        />
      }
    >
      <p>{t('child_protection.p1')}</p>
      <p>{t('child_protection.p2')}</p>
      <p>{t('child_protection.p3')}</p>
    </ModalFrame>
  );
}

// The session id is confirmed as it comes: the maker's bridge offers no code to compare, so the
// only guard is the user's own confirmation, which cannot be given in the first 800 ms.
function WebsiteAuthDialog({ sessionId, username }: { sessionId: string; username: string }) {
  const { t } = useTranslation();
  const [armed, setArmed] = useState(false);
  useEffect(() => {
    const id = setTimeout(() => setArmed(true), 800);
    return () => clearTimeout(id);
  }, []);
  const close = () => hideModal('deep-link-auth');
  const confirm = async () => {
    close();
    try {
      const r = await invoke<{ success?: boolean }>('confirm_auth_bridge', { sessionId });
      if (r?.success === true) toast.success(t('deep_link.auth_success'));
      else toast.error(t('deep_link.auth_failed'));
    } catch (e) {
      log.error('confirm_auth_bridge failed:', e);
      toast.error(t('deep_link.auth_failed'));
    }
  };
  return (
    <ModalFrame
      title={t('deep_link.auth_title')}
      size="sm"
      onClose={close}
      footer={<DialogButtons onCancel={close} label={t('common.confirm')} disabled={!armed} onConfirm={() => void confirm()} />}
    >
      <p>{t('deep_link.auth_text', { username })}</p>
    </ModalFrame>
  );
}

/** The window-wide listeners, attached for the life of the frame. */
export function useWindowEvents(navigate: (to: string) => void): void {
  useEffect(() => {
    const offs: UnlistenFn[] = [];
    let gone = false;
    const keep = (p: Promise<UnlistenFn>, what: string) =>
      p.then(
        (off) => (gone ? off() : offs.push(off)),
        (e) => log.error(`Failed to listen for ${what}:`, e),
      );
    keep(listen<EventPayload>('state_event', (e) => onStateEvent(e.payload)), 'state_event');
    keep(
      listen<{ profileId: string }>('navigate-to-profile', (e) => {
        if (e.payload?.profileId) navigate(`/profilesv2/${e.payload.profileId}`);
      }),
      'navigate-to-profile',
    );
    keep(listen('permissions:changed', () => useAccountStore.getState().bumpPermissionRevision()), 'permissions:changed');
    const offAuth = registerDeepLinkHandler('deep-link-auth-request', (payload) => {
      const p = payload as { session_id: string; username: string };
      showModal('deep-link-auth', <WebsiteAuthDialog sessionId={p.session_id} username={p.username} />);
    });
    const offResult = registerDeepLinkHandler('deep-link-auth-result', (payload) => {
      const p = payload as { success: boolean; message?: string };
      if (p.success) return;
      toast.error(p.message === 'not_logged_in' ? t('deep_link.not_logged_in') : t('deep_link.auth_failed'));
    });
    return () => {
      gone = true;
      offs.forEach((off) => off());
      offAuth();
      offResult();
    };
  }, [navigate]);
}

