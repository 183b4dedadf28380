import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { GlobalModalHost, closeAllModals, useModalStore } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge, stateEvent, type MockBridge } from '../../test/mockBridge';
import { useAccountStore } from '../stores/accounts';
import { useLaunchStore } from '../stores/launchState';
import { abortLaunch, startLaunch } from './launchController';

const ALEX = { id: 'u1', username: 'alex', minecraft_username: 'Alex', active: true };

function bridge(): MockBridge {
  return createMockBridge()
    .answer('get_profile', { id: 'p1', name: 'Survival', sync_pack_ids: [] })
    .answer('check_for_group_migration_command', { direction: 'None' })
    .answer('get_launcher_config', { is_experimental: false })
    .answer('launch_profile', null)
    .answer('is_profile_launching', true)
    .install();
}

beforeEach(() => {
  useLaunchStore.setState({ byProfile: {} });
  useAccountStore.setState({ ...useAccountStore.getInitialState(), activeAccount: ALEX, accounts: [ALEX], accountsLoaded: true });
  act(() => closeAllModals());
});
afterEach(() => {
  vi.useRealTimers();
  // End every follower the case left running.
  for (const id of Object.keys(useLaunchStore.getState().byProfile)) useLaunchStore.getState().endButtonLaunch(id);
});

describe('launch control', () => {
  it('without an account asks to sign in and launches once signed in, without a second press', async () => {
    const mock = bridge().answer('begin_login', ALEX).answer('get_accounts', [ALEX]).answer('get_active_account', ALEX);
    useAccountStore.setState({ activeAccount: null, accounts: [] });
    render(<GlobalModalHost />);
    await act(() => startLaunch({ profileId: 'p1' }));
    expect(useModalStore.getState().modals.map((m) => m.id)).toEqual(['login-required']);
    expect(screen.getByText('Sign in to play')).toBeInTheDocument();
    expect(mock.callsOf('launch_profile')).toHaveLength(0);
    await userEvent.click(screen.getByText('Sign in with Microsoft'));
    await waitFor(() => expect(mock.callsOf('launch_profile')).toHaveLength(1));
    expect(useModalStore.getState().modals).toHaveLength(0);
  });

  it('"Copy files" sends the check answer as migrationInfo', async () => {
    const info = { direction: 'FromInstanceToGroup', source_path: '/p/a', target_path: '/p/b' };
    const mock = bridge().answer('check_for_group_migration_command', info);
    render(<GlobalModalHost />);
    let done!: Promise<void>;
    act(() => void (done = startLaunch({ profileId: 'p1' })));
    await userEvent.click(await screen.findByText('Copy files'));
    await act(() => done);
    expect(mock.callsOf('launch_profile')[0].args).toMatchObject({ id: 'p1', migrationInfo: info });
  });

  it('experimental mode without the permission sends no launch command', async () => {
    const mock = bridge().answer('get_launcher_config', { is_experimental: true }).answer('has_permission', false);
    render(<GlobalToaster />);
    await act(() => startLaunch({ profileId: 'p1' }));
    expect(mock.callsOf('has_permission')[0].args).toEqual({ node: 'tandel.launcher.experimental' });
    expect(mock.callsOf('launch_profile')).toHaveLength(0);
    expect(await screen.findByText('Please disable experimental mode in Settings.')).toBeInTheDocument();
  });

  it('a launch that never reports success ends at the first false poll', async () => {
    vi.useFakeTimers();
    let launching = true;
    bridge().answer('is_profile_launching', () => launching);
    await startLaunch({ profileId: 'p1' });
    expect(useLaunchStore.getState().get('p1')).toMatchObject({ isButtonLaunching: true, buttonStatusMessage: 'Starting profile...' });
    await vi.advanceTimersByTimeAsync(1500);
    expect(useLaunchStore.getState().get('p1').isButtonLaunching).toBe(true);
    launching = false;
    await vi.advanceTimersByTimeAsync(1500);
    expect(useLaunchStore.getState().get('p1')).toMatchObject({ isButtonLaunching: false, launchState: 'idle' });
  });

  it('events of the profile drive the status; success reads "Starting!"', async () => {
    const mock = bridge();
    await startLaunch({ profileId: 'p1' });
    act(() => mock.emit('state_event', stateEvent({ event_type: 'downloading_assets', target_id: 'p1', message: 'Assets 3/9' })));
    expect(useLaunchStore.getState().get('p1').buttonStatusMessage).toBe('Assets 3/9');
    act(() => mock.emit('state_event', stateEvent({ event_type: 'launch_successful', target_id: 'p1' })));
    expect(useLaunchStore.getState().get('p1')).toMatchObject({ isButtonLaunching: false, buttonStatusMessage: 'Starting!' });
  });

  it('Stop aborts and shows "Launch process stopped."', async () => {
    const mock = bridge().answer('abort_profile_launch', null);
    render(<GlobalToaster />);
    await act(() => startLaunch({ profileId: 'p1' }));
    await act(() => abortLaunch('p1'));
    expect(mock.callsOf('abort_profile_launch')[0].args).toEqual({ profileId: 'p1' });
    expect(useLaunchStore.getState().get('p1').isButtonLaunching).toBe(false);
    expect(await screen.findByText('Launch process stopped.')).toBeInTheDocument();
  });

  // While a modpack switch holds the profile (or writes the settings it shares), the core refuses
  // the launch: the toast says so in the player's language, never in the core's words.
  it.each([
    ['en', "Other error: Cannot launch profile 'Survival' while its modpack version is being switched", 'The modpack version of this profile is being switched. Play once the switch is done.'],
    [
      'en',
      "Other error: Cannot launch profile 'Survival' while the modpack version of profile 'Cliff Pack' is being switched: both read the settings the switch writes",
      "The modpack version of Cliff Pack, which shares this profile's settings, is being switched. Play once the switch is done.",
    ],
    ['de', "Other error: Cannot launch profile 'Survival' while its modpack version is being switched", 'Die Modpack-Version dieses Profils wird gerade gewechselt. Spiele, sobald der Wechsel fertig ist.'],
  ])('in %s, a launch refused while a switch holds the profile says why: %s', async (language, message, said) => {
    const { i18n } = await import('../../i18n');
    await i18n.changeLanguage(language);
    try {
      bridge().fail('launch_profile', { message, kind: 'Other("...")' });
      render(<GlobalToaster />);
      await act(() => startLaunch({ profileId: 'p1' }));
      expect(await screen.findByText(said)).toBeInTheDocument();
      expect(screen.queryByText(/Other error|Cannot launch/)).toBeNull();
      expect(useLaunchStore.getState().get('p1')).toMatchObject({ isButtonLaunching: false, launchState: 'error', error: said });
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  it('failures of one profile share the toast "launch-error-<id>"', async () => {
    bridge().fail('launch_profile', { message: 'Other error: launch_profile is not implemented yet', kind: 'Other' });
    render(<GlobalToaster />);
    await act(() => startLaunch({ profileId: 'p1' }));
    expect(await screen.findByText('Launch initiation failed: Other error: launch_profile is not implemented yet')).toBeInTheDocument();
    expect(useLaunchStore.getState().get('p1')).toMatchObject({ isButtonLaunching: false, launchState: 'error' });
    act(() => useLaunchStore.getState().reset('p1'));
    createMockBridge()
      .answer('get_profile', { id: 'p1', sync_pack_ids: [] })
      .answer('check_for_group_migration_command', { direction: 'None' })
      .answer('get_launcher_config', { is_experimental: false })
      .fail('launch_profile', 'second failure')
      .install();
    await act(() => startLaunch({ profileId: 'p1' }));
    expect(await screen.findByText('Launch initiation failed: second failure')).toBeInTheDocument();
    expect(screen.queryByText(/not implemented yet/)).toBeNull();
  });
});
