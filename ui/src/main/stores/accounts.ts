import { create } from 'zustand';
import { errorText, invoke } from '../../shared/bridge';
import { log } from '../../shared/log';
import { t } from '../../i18n';

export interface Account {
  id: string;
  username: string;
  minecraft_username?: string | null;
  active: boolean;
}

interface AccountStore {
  accounts: Account[];
  activeAccount: Account | null;
  accountsLoaded: boolean;
  isLoading: boolean;
  error: string | null;
  /** Raised by every skin change of the active account, so avatars and the figure reload. */
  skinRevision: number;
  initializeAccounts(): Promise<void>;
  addAccount(): Promise<Account | null>;
  bumpSkinRevision(): void;
}

export const accountName = (a: Account | null | undefined) => a?.minecraft_username || a?.username || '';

function refreshPermissions() {
  invoke('refresh_permissions').catch((e) => log.warn('Failed to refresh permissions:', e));
}

const withActive = (accounts: Account[], activeId: string | null | undefined) =>
  accounts.map((a) => ({ ...a, active: a.id === activeId }));

export const useAccountStore = create<AccountStore>()((set, get) => ({
  accounts: [],
  activeAccount: null,
  accountsLoaded: false,
  isLoading: false,
  error: null,
  skinRevision: 0,

  initializeAccounts: async () => {
    set({ isLoading: true });
    try {
      const list = (await invoke<Account[]>('get_accounts')) ?? [];
      const marked = list.find((a) => a.active) ?? null;
      set({ accounts: list, activeAccount: marked, accountsLoaded: true, isLoading: false, error: null });
      try {
        const active = await invoke<Account | null>('get_active_account');
        set((s) => ({
          accounts: withActive(s.accounts, active?.id),
          activeAccount: active ? { ...active, active: true } : null,
        }));
      } catch (e) {
        log.warn('Failed to read the active account, keeping the cached one:', e);
      }
      refreshPermissions();
    } catch (e) {
      set({
        error: t('auth.load_failed', { error: errorText(e) }),
        accountsLoaded: true,
        isLoading: false,
      });
      refreshPermissions();
    }
  },

  // Plain sign-in: one toast follows the whole operation (the browser-mode dialog comes later).
  addAccount: async () => {
    set({ isLoading: true, error: null });
    try {
      const added = await invoke<Account | null>('begin_login');
      if (!added) throw new Error('Login cancelled by user.');
      const list = (await invoke<Account[]>('get_accounts')) ?? [];
      const active = await invoke<Account | null>('get_active_account');
      refreshPermissions();
      set({
        accounts: withActive(list, active?.id),
        activeAccount: active ? { ...active, active: true } : null,
        isLoading: false,
      });
      return added;
    } catch (e) {
      const text = errorText(e);
      if (text.includes('Login cancelled by user.')) set({ isLoading: false, error: null });
      else set({ isLoading: false, error: t('auth.add_failed', { error: text }) });
      throw e;
    }
  },
  bumpSkinRevision: () => set({ skinRevision: get().skinRevision + 1 }),
}));
