import { errorText, invoke } from '../../shared/bridge';
import { hideModal, showModal } from '../../shared/modals';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { t } from '../../i18n';
import { useAccountStore } from '../stores/accounts';
import { createElement } from 'react';
import { BROWSER_LOGIN_MODAL, BrowserLoginDialog, followLoginEvents } from '../accounts/BrowserLogin';

/** The system browser is used when the user chose it, or inside a Flatpak sandbox. */
async function browserMode(): Promise<boolean> {
  const [config, flatpak] = await Promise.all([
    invoke<{ use_browser_based_login?: boolean }>('get_launcher_config').catch((e) => {
      log.warn('Could not read the launcher configuration for sign-in:', e);
      return null;
    }),
    invoke<boolean>('is_flatpak').catch(() => false),
  ]);
  return config?.use_browser_based_login === true || flatpak === true;
}

const cancelled = (text: string) => text.includes('Login cancelled by user.');

/** Starts the sign-in: in the in-app window with one toast, or in the browser with its progress dialog. */
export async function signIn(): Promise<void> {
  if (useAccountStore.getState().isLoading) return;
  if (await browserMode()) {
    const unfollow = await followLoginEvents().catch((e) => {
      log.error('Failed to follow the sign-in steps:', e);
      return null;
    });
    showModal(BROWSER_LOGIN_MODAL, createElement(BrowserLoginDialog));
    try {
      const account = await useAccountStore.getState().addAccount();
      hideModal(BROWSER_LOGIN_MODAL);
      toast.success(t('auth.account_added', { username: account?.minecraft_username || account?.username || '' }), { duration: 1500 });
    } catch (e) {
      const text = errorText(e);
      if (!cancelled(text)) toast.error(text || t('auth.login_failed'));
    } finally {
      unfollow?.();
    }
    return;
  }
  const id = toast.loading(t('auth.sign_in_browser'), { duration: 50000 });
  try {
    const account = await useAccountStore.getState().addAccount();
    toast.success(t('auth.account_added', { username: account?.minecraft_username || account?.username || '' }), {
      id,
      duration: 1500,
    });
  } catch (e) {
    toast.error(errorText(e), { id, duration: 1500 });
  }
}
