import { errorText } from '../../shared/bridge';
import { toast } from '../../shared/toast';
import { t } from '../../i18n';
import { useAccountStore } from '../stores/accounts';

/** Starts the sign-in; one toast follows it from the browser prompt to the outcome. */
export async function signIn(): Promise<void> {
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
