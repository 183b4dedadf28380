import { useEffect, useState } from 'react';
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

/** The progress dialog of a sign-in in the system browser, fed by the login events. */
export function BrowserLoginDialog() {
  const { t } = useTranslation();
  const [status, setStatus] = useState(t('auth.starting_login'));
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let off: UnlistenFn | null = null;
    let gone = false;
    void listen<EventPayload>('state_event', (e) => {
      const p = e.payload;
      if (!p) return;
      if (LOGIN_EVENTS.has(p.event_type)) {
        if (p.message) setStatus(p.message);
        if (typeof p.progress === 'number') setProgress(p.progress > 1 ? p.progress : p.progress * 100);
      } else if (p.event_type === 'error' && p.error) {
        setError(p.error);
        if (p.message) setStatus(p.message);
      }
    }).then((o) => (gone ? o() : (off = o)));
    return () => {
      gone = true;
      off?.();
    };
  }, []);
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
