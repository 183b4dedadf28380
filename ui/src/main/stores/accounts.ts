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

/** What a switch ended in: done, the account's session was gone (removed), or another failure. */
export type SwitchOutcome = { kind: 'ok' } | { kind: 'expired' } | { kind: 'failed'; error: string };

interface AccountStore {
  accounts: Account[];
  activeAccount: Account | null;
  accountsLoaded: boolean;
  isLoading: boolean;
  error: string | null;
  /** Raised by every skin change of the active account, so avatars and the figure reload. */
  /** Raised by every "permissions:changed"; permission-dependent views ask again. */
  permissionRevision: number;
  initializeAccounts(): Promise<void>;
  addAccount(): Promise<Account | null>;
  setActiveAccount(accountId: string): Promise<SwitchOutcome>;
  removeAccount(accountId: string): Promise<void>;
  resetBusy(): void;
  bumpPermissionRevision(): void;
}

export const accountName = (a: Account | null | undefined) => a?.minecraft_username || a?.username || '';

export function refreshPermissions() {
  invoke('refresh_permissions').catch((e) => log.warn('Failed to refresh permissions:', e));
}

const withActive = (accounts: Account[], activeId: string | null | undefined) =>
  accounts.map((a) => ({ ...a, active: a.id === activeId }));

/**
 * Only a rejected refresh token means the saved login is gone for good: the backend's
 * Microsoft authentication error carrying "invalid_grant". Anything else (a network or
 * certificate failure that merely says "expired") keeps the account.
 */
export function isRevokedLogin(e: unknown): boolean {
  if (!e || typeof e !== 'object') return false;
  const o = e as { kind?: unknown; message?: unknown };
  return o.kind === 'MinecraftAuthenticationError' && typeof o.message === 'string' && o.message.includes('invalid_grant');
}

async function readAccounts(): Promise<{ accounts: Account[]; activeAccount: Account | null }> {
  const list = (await invoke<Account[]>('get_accounts')) ?? [];
  const active = await invoke<Account | null>('get_active_account');
  return { accounts: withActive(list, active?.id), activeAccount: active ? { ...active, active: true } : null };
}

export const useAccountStore = create<AccountStore>()((set, get) => ({
  accounts: [],
  activeAccount: null,
  accountsLoaded: false,
  isLoading: false,
  error: null,
  permissionRevision: 0,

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

  addAccount: async () => {
    set({ isLoading: true, error: null });
    try {
      const added = await invoke<Account | null>('begin_login');
      if (!added) throw new Error('Login cancelled by user.');
      const read = await readAccounts();
      refreshPermissions();
      set({ ...read, isLoading: false });
      return added;
    } catch (e) {
      const text = errorText(e);
      if (text.includes('Login cancelled by user.')) set({ isLoading: false, error: null });
      else set({ isLoading: false, error: t('auth.add_failed', { error: text }) });
      throw e;
    }
  },

  setActiveAccount: async (accountId) => {
    const before = { accounts: get().accounts, activeAccount: get().activeAccount };
    set({ isLoading: true, error: null });
    try {
      await invoke('set_active_account', { accountId });
      const active = await invoke<Account | null>('get_active_account');
      set((s) => ({
        accounts: withActive(s.accounts, accountId),
        activeAccount: active ? { ...active, active: true } : (s.accounts.find((a) => a.id === accountId) ?? null),
        isLoading: false,
      }));
      refreshPermissions();
      return { kind: 'ok' };
    } catch (e) {
      const text = errorText(e);
      if (isRevokedLogin(e)) {
        try {
          await invoke('remove_account', { accountId });
          const read = await readAccounts();
          set({ ...read, isLoading: false });
          refreshPermissions();
        } catch (removeError) {
          log.error('Could not remove the account whose session expired:', removeError);
          set({ ...before, isLoading: false });
        }
        return { kind: 'expired' };
      }
      if (before.activeAccount && before.activeAccount.id !== accountId) {
        await invoke('set_active_account', { accountId: before.activeAccount.id }).catch((x) =>
          log.warn('Could not switch back to the previous account:', x),
        );
      }
      set({ ...before, isLoading: false, error: t('auth.set_active_failed', { error: text }) });
      return { kind: 'failed', error: text };
    }
  },

  removeAccount: async (accountId) => {
    const wasActive = get().activeAccount?.id === accountId;
    set({ isLoading: true, error: null });
    try {
      await invoke('remove_account', { accountId });
      const read = await readAccounts();
      set({ ...read, isLoading: false });
      if (wasActive) refreshPermissions();
    } catch (e) {
      set({ isLoading: false, error: t('auth.remove_failed', { error: errorText(e) }) });
    }
  },

  resetBusy: () => set({ isLoading: false, error: null }),
  bumpPermissionRevision: () => set({ permissionRevision: get().permissionRevision + 1 }),
}));
