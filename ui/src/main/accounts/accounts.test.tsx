import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { GlobalModalHost, closeAllModals, useModalStore } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge, stateEvent } from '../../test/mockBridge';
import { useAccountStore, type Account } from '../stores/accounts';
import { signIn } from '../frame/signIn';
import { AccountPopover, switchAccount } from './AccountPopover';
import { AccountAvatar, resetAvatarCacheForTests } from './Avatar';
import { BROWSER_LOGIN_MODAL } from './BrowserLogin';

const ALEX: Account = { id: 'a-1', username: 'alex', minecraft_username: 'Alex', active: true };
const STEVE: Account = { id: 's-2', username: 'steve', minecraft_username: 'Steve', active: false };

beforeEach(() => {
  useAccountStore.setState(useAccountStore.getInitialState());
  resetAvatarCacheForTests();
  act(() => closeAllModals());
});

function signedIn(accounts = [ALEX, STEVE]) {
  useAccountStore.setState({ accounts, activeAccount: accounts.find((a) => a.active) ?? null, accountsLoaded: true });
}

describe('browser sign-in', () => {
  it('opens "Browser Login" fed by the login events; closing it cancels and leaves no error', async () => {
    let finish!: (v: unknown) => void;
    const mock = createMockBridge()
      .answer('get_launcher_config', { use_browser_based_login: true })
      .answer('is_flatpak', false)
      .answer('begin_login', () => new Promise((r) => (finish = r)))
      .answer('cancel_login', null)
      .install();
    render(
      <>
        <GlobalModalHost />
        <GlobalToaster />
      </>,
    );
    let done!: Promise<void>;
    act(() => void (done = signIn()));
    expect(await screen.findByText('Sign in via browser')).toBeInTheDocument();
    expect(screen.getByTestId('login-status')).toHaveTextContent('Starting login process...');
    await waitFor(() => expect(mock.listenerCount('state_event')).toBe(1));
    act(() => mock.emit('state_event', stateEvent({ event_type: 'account_login_exchanging_xbox_token', message: 'Talking to Xbox', progress: 40 })));
    expect(screen.getByTestId('login-status')).toHaveTextContent('Talking to Xbox');
    expect(screen.getByText('40%')).toBeInTheDocument();
    act(() => mock.emit('state_event', stateEvent({ event_type: 'error', message: 'Stopped', error: 'denied' })));
    expect(screen.getByText('Login Error')).toBeInTheDocument();
    expect(useAccountStore.getState().isLoading).toBe(true);

    await userEvent.click(screen.getByRole('button', { name: 'Close modal' }));
    await waitFor(() => expect(mock.callsOf('cancel_login')).toHaveLength(1));
    expect(useModalStore.getState().modals.map((m) => m.id)).not.toContain(BROWSER_LOGIN_MODAL);
    expect(await screen.findByText('Login Cancelled')).toBeInTheDocument();
    finish(null);
    await act(() => done);
    expect(useAccountStore.getState()).toMatchObject({ isLoading: false, error: null });
  });

  it('shows the steps the backend sends as soon as the sign-in is asked for', async () => {
    // The backend answers "started" and "waiting for the browser" before its browser opens,
    // within the call that starts the sign-in.
    const mock = createMockBridge()
      .answer('get_launcher_config', { use_browser_based_login: true })
      .answer('is_flatpak', false)
      .install();
    mock.answer('begin_login', () => {
      mock.emit('state_event', stateEvent({ event_type: 'account_login_started', message: 'Starting browser-based login process', progress: 0 }));
      mock.emit('state_event', stateEvent({ event_type: 'account_login_waiting_for_browser', message: 'Opening browser window for authentication', progress: 10 }));
      return new Promise(() => undefined);
    });
    render(<GlobalModalHost />);
    act(() => void signIn());
    expect(await screen.findByText('Sign in via browser')).toBeInTheDocument();
    await waitFor(() => expect(screen.getByTestId('login-status')).toHaveTextContent('Opening browser window for authentication'));
    expect(screen.getByText('10%')).toBeInTheDocument();
  });

  it('a null begin_login counts as a cancellation: no store error', async () => {
    createMockBridge().answer('begin_login', null).install();
    await expect(useAccountStore.getState().addAccount()).rejects.toThrow('Login cancelled by user.');
    expect(useAccountStore.getState()).toMatchObject({ isLoading: false, error: null });
  });

  it('inside a Flatpak the browser dialog is used even without the setting', async () => {
    createMockBridge().answer('get_launcher_config', {}).answer('is_flatpak', true).answer('begin_login', () => new Promise(() => undefined)).install();
    render(<GlobalModalHost />);
    act(() => void signIn());
    expect(await screen.findByText('Browser Login')).toBeInTheDocument();
  });
});

describe('switching and removing', () => {
  it('the auth error with "invalid_grant" removes the account: "Session expired. Please sign in again."', async () => {
    signedIn();
    const mock = createMockBridge()
      .fail('set_active_account', { kind: 'MinecraftAuthenticationError', message: 'refresh failed: invalid_grant' })
      .answer('remove_account', null)
      .answer('get_accounts', [ALEX])
      .answer('get_active_account', ALEX)
      .answer('refresh_permissions', null)
      .install();
    render(<GlobalToaster />);
    await act(() => switchAccount(STEVE.id));
    expect(mock.callsOf('remove_account')[0].args).toEqual({ accountId: STEVE.id });
    expect(useAccountStore.getState().accounts.map((a) => a.id)).toEqual([ALEX.id]);
    expect(await screen.findByText('Session expired. Please sign in again.')).toBeInTheDocument();
  });

  it.each([
    ['a certificate that expired', { kind: 'RequestError', message: 'certificate has expired' }],
    ['"invalid_grant" from another kind', { kind: 'Other', message: 'invalid_grant' }],
  ])('%s keeps the account and switches the backend back', async (_, error) => {
    signedIn();
    const mock = createMockBridge()
      .answer('set_active_account', (args: Record<string, unknown>) => {
        if (args.accountId === STEVE.id) throw error;
        return null;
      })
      .install();
    render(<GlobalToaster />);
    await act(() => switchAccount(STEVE.id));
    expect(mock.callsOf('remove_account')).toHaveLength(0);
    expect(mock.callsOf('set_active_account').map((c) => c.args.accountId)).toEqual([STEVE.id, ALEX.id]);
    expect(useAccountStore.getState().accounts).toEqual([ALEX, STEVE]);
    expect(useAccountStore.getState().activeAccount?.id).toBe(ALEX.id);
    expect(useAccountStore.getState().error).toBe(`Failed to set active account: ${error.message}`);
    expect(await screen.findByText(`Failed to switch account: ${error.message}`)).toBeInTheDocument();
  });

  it('a switch marks the chosen account active and refreshes permissions', async () => {
    signedIn();
    const mock = createMockBridge().answer('set_active_account', null).answer('get_active_account', { ...STEVE, active: true }).install();
    await act(() => switchAccount(STEVE.id));
    expect(useAccountStore.getState().accounts.map((a) => a.active)).toEqual([false, true]);
    expect(mock.callsOf('refresh_permissions')).toHaveLength(1);
  });

  it('removing a non-active account does not refresh permissions; removing the active one does', async () => {
    signedIn();
    const mock = createMockBridge().answer('remove_account', null).answer('get_accounts', [ALEX]).answer('get_active_account', ALEX).install();
    await act(() => useAccountStore.getState().removeAccount(STEVE.id));
    expect(mock.callsOf('refresh_permissions')).toHaveLength(0);
    expect(useAccountStore.getState().accounts).toEqual([ALEX]);
    mock.answer('get_accounts', []).answer('get_active_account', null);
    await act(() => useAccountStore.getState().removeAccount(ALEX.id));
    expect(mock.callsOf('refresh_permissions')).toHaveLength(1);
    expect(useAccountStore.getState().activeAccount).toBeNull();
  });

  it('a failing removal sets the store error', async () => {
    signedIn();
    createMockBridge().install();
    await act(() => useAccountStore.getState().removeAccount(STEVE.id));
    expect(useAccountStore.getState().error).toBe('Failed to remove account: Other error: remove_account is not implemented yet');
  });
});

describe('account popover and avatars', () => {
  it('with no accounts offers only "Add Account" with "No accounts found"', () => {
    createMockBridge().install();
    useAccountStore.setState({ accounts: [], accountsLoaded: true });
    render(<AccountPopover onClose={() => undefined} />);
    expect(screen.getByText('No accounts found')).toBeInTheDocument();
    expect(screen.getByText('Add an account to get started')).toBeInTheDocument();
    expect(screen.getAllByRole('button').map((b) => b.textContent?.trim()).filter(Boolean)).toEqual(['Add Account']);
  });

  it('lists the accounts with "Active" on the active one and closes when the last is removed', async () => {
    createMockBridge().answer('remove_account', null).answer('get_accounts', []).answer('get_active_account', null).install();
    signedIn([ALEX]);
    let closed = 0;
    render(<AccountPopover onClose={() => closed++} />);
    expect(screen.getByText('Active')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Remove Account' }));
    await waitFor(() => expect(closed).toBe(1));
  });

  it('an avatar without a picture shows the upper-case first letter at 42 % of its size', () => {
    createMockBridge().install();
    render(<AccountAvatar uuid="A-1" name="alex" size={40} />);
    const letter = screen.getByText('A');
    expect(letter).toHaveStyle({ fontSize: '17px' });
  });

  it('an avatar answer is shown through the asset protocol and cached', async () => {
    const mock = createMockBridge().answer('get_face_avatar', '/cache/a1.png').install();
    const { unmount } = render(<AccountAvatar uuid="A-1" name="alex" size={24} />);
    await waitFor(() => expect(document.querySelector('img')).toHaveAttribute('src', 'asset://localhost/%2Fcache%2Fa1.png'));
    expect(mock.callsOf('get_face_avatar')[0].args).toEqual({ uuid: 'A-1', size: 24, overlay: true });
    unmount();
    mock.fail('get_face_avatar', { message: 'offline' });
    render(<AccountAvatar uuid="a1" name="alex" size={24} />);
    expect(document.querySelector('img')).toHaveAttribute('src', 'asset://localhost/%2Fcache%2Fa1.png');
  });

  it('"permissions:changed" raises the permission revision', async () => {
    const { useWindowEvents } = await import('../events/windowEvents');
    const mock = createMockBridge().install();
    function Host() {
      useWindowEvents(() => undefined);
      return null;
    }
    render(<Host />);
    await waitFor(() => expect(mock.listenerCount('permissions:changed')).toBe(1));
    act(() => mock.emit('permissions:changed', null));
    expect(useAccountStore.getState().permissionRevision).toBe(1);
  });
});
