import { create } from 'zustand';
import { useTranslation } from 'react-i18next';
import { invoke, listen, type UnlistenFn } from '../../shared/bridge';
import { hideModal, ModalFrame } from '../../shared/modals';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { useAccountStore } from '../stores/accounts';
import type { EventPayload } from '../stores/types';
import { t as translate } from '../../i18n';

export const BROWSER_LOGIN_MODAL = 'browser-login-modal';

const LOGIN_EVENTS = new Set([
  'account_login_started',
  'account_login_waiting_for_browser',
  'account_login_exchanging_token',
  'account_login_exchanging_xbox_token',
  'account_login_exchanging_xsts_token',
  'account_login_getting_minecraft_token',
  'account_login_fetching_profile',
  'account_login_completed',
]);

/** Cancels the running sign-in; the store is no longer busy and holds no error. */
export async function cancelBrowserLogin(): Promise<void> {
  hideModal(BROWSER_LOGIN_MODAL);
  useAccountStore.getState().resetBusy();
  try {
    await invoke('cancel_login');
    toast.info(translate('auth.login_cancelled'));
  } catch (e) {
    log.warn('cancel_login failed:', e);
    toast.error(translate('auth.cancel_failed'));
  }
}

/** What the progress dialog shows: the last login step's message and progress, or an error. */
interface LoginProgress {
  status: string | null;
  progress: number;
  error: string | null;
}
const useLoginProgress = create<LoginProgress>()(() => ({ status: null, progress: 0, error: null }));

/**
 * Follows the login events into the progress dialog. Attached before the sign-in starts: the
 * backend sends its first steps as soon as it is asked, before a dialog that subscribed on its
 * own first render would listen. Answers the removal of the listener.
 */
export async function followLoginEvents(): Promise<UnlistenFn> {
  useLoginProgress.setState({ status: null, progress: 0, error: null });
  return listen<EventPayload>('state_event', (e) => {
    const p = e.payload;
    if (!p) return;
    if (LOGIN_EVENTS.has(p.event_type)) {
      useLoginProgress.setState((s) => ({
        status: p.message || s.status,
        progress: typeof p.progress === 'number' ? (p.progress > 1 ? p.progress : p.progress * 100) : s.progress,
      }));
    } else if (p.event_type === 'error' && p.error) {
      useLoginProgress.setState((s) => ({ error: p.error ?? null, status: p.message || s.status }));
    }
  });
}

/** The progress dialog of a sign-in in the system browser, fed by the login events. */
export function BrowserLoginDialog() {
  const { t } = useTranslation();
  const { status: step, progress, error } = useLoginProgress();
  const status = step ?? t('auth.starting_login');
  const pct = Math.round(Math.min(100, Math.max(0, progress)));
  return (
    <ModalFrame
      title={t('auth.browser_login_title')}
      size="sm"
      onClose={() => void cancelBrowserLogin()}
      footer={
        <button className="btn btn-ghost" onClick={() => void cancelBrowserLogin()}>
          {t('auth.cancel_login')}
        </button>
      }
    >
      <h3>{t('auth.sign_in_via_browser')}</h3>
      <p className="dim">{t('auth.browser_will_open')}</p>
      {error && (
        <div className="err-text" role="alert">
          <strong>{t('auth.login_error')}</strong>
          <p>{error}</p>
        </div>
      )}
      <p className="small" data-testid="login-status">
        {status}
      </p>
      <div className="meter-track">
        <div className="meter-fill" style={{ width: `${pct}%` }} />
      </div>
      <span className="dim small">{pct}%</span>
    </ModalFrame>
  );
}
