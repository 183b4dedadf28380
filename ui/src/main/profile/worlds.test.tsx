import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { GlobalModalHost, closeAllModals } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge, type MockBridge } from '../../test/mockBridge';
import { attachDropRouter } from '../events/dropRouter';
import { useDropTargetStore } from '../events/dropTarget';
import { useServerPingStore } from '../stores/serverPing';
import { useProfileStore } from '../stores/profiles';
import type { Profile } from '../stores/types';
import { WorldsTab } from './WorldsTab';

const profile: Profile = { id: 'p1', name: 'Survival', game_version: '1.21.1', loader: 'fabric' };
const WORLDS = [
  { folder_name: 'Hard', display_name: 'Hard World', last_played: Date.now() - 3_600_000, game_mode: 0, difficulty: 3, is_hardcore: true, difficulty_locked: true, version_name: '1.21.1', icon_path: '/i/Hard/icon.png' },
  { folder_name: 'Flat', display_name: null, last_played: null, game_mode: 7, difficulty: 1, is_hardcore: false, difficulty_locked: false, version_name: null, icon_path: null },
];
const SERVERS = [
  { name: 'Live', address: '127.0.0.1:25565', icon_base64: null },
  { name: null, address: null, icon_base64: null },
  { name: 'Dead', address: '127.0.0.1:1', icon_base64: null },
];
const LIVE = {
  description: '§aHello §cWorld',
  description_json: null,
  version_name: '1.21.1',
  version_protocol: 767,
  players_online: 3,
  players_max: 20,
  favicon_base64: null,
  latency_ms: 42,
  error: null,
};

function bridge(): MockBridge {
  return createMockBridge()
    .answer('get_worlds_for_profile', WORLDS)
    .answer('get_servers_for_profile', SERVERS)
    .answer('ping_minecraft_server', (a: Record<string, unknown>) => (a.address === '127.0.0.1:1' ? { ...LIVE, error: 'Connection refused' } : LIVE));
}

const quick = vi.fn();
function show(launching = false) {
  return render(
    <>
      <WorldsTab profile={profile} onQuickPlay={quick} launching={launching} />
      <GlobalModalHost />
      <GlobalToaster />
    </>,
  );
}

const rowOf = (name: string, testId = 'world-row') => screen.getAllByTestId(testId).find((r) => r.textContent?.includes(name))!;

beforeEach(() => {
  quick.mockReset();
  useServerPingStore.setState({ cache: {}, pinging: new Set(), subscribers: new Map() });
  useDropTargetStore.setState({ activeDropProfileId: null, activeDropContentType: null, activeMainTab: null, worldsRefresh: null });
  act(() => closeAllModals());
});
afterEach(() => vi.useRealTimers());

describe('worlds tab', () => {
  it('two worlds and three servers: two pings, the nameless row "—" and not joinable, the dead one offline', async () => {
    const mock = bridge().install();
    show();
    await screen.findByText('Hard World');
    expect(screen.getByText('Flat')).toBeInTheDocument();
    expect(within(rowOf('Flat')).getByText('Unknown (7) · Easy')).toBeInTheDocument();
    expect(within(rowOf('Hard World')).getByText('Survival · Hard')).toBeInTheDocument();
    expect(within(rowOf('Hard World')).getByLabelText('Hardcore')).toBeInTheDocument();
    await waitFor(() => expect(mock.callsOf('ping_minecraft_server')).toHaveLength(2));
    expect(mock.callsOf('ping_minecraft_server').map((c) => c.args.address).sort()).toEqual(['127.0.0.1:1', '127.0.0.1:25565']);
    const nameless = screen.getAllByTestId('server-row')[1];
    expect(nameless).toHaveTextContent('—');
    expect(within(nameless).getByRole('button', { name: /Join/ })).toBeDisabled();
    const dead = rowOf('Dead', 'server-row');
    await waitFor(() => expect(dead).toHaveTextContent('Server is offline'));
    expect(within(dead).getByRole('button', { name: /Join/ })).toBeDisabled();
    const live = rowOf('Live', 'server-row');
    await waitFor(() => expect(live).toHaveTextContent('3/20'));
    expect(live).toHaveTextContent('42 ms');
    expect(live.querySelector('.motd span[style*="color"]')).not.toBeNull();
    fireEvent.click(within(live).getByRole('button', { name: /Join/ }));
    expect(quick).toHaveBeenCalledWith({ server: '127.0.0.1:25565', name: 'Live' });
    fireEvent.click(within(rowOf('Hard World')).getByRole('button', { name: /Play/ }));
    expect(quick).toHaveBeenCalledWith({ world: 'Hard', name: 'Hard World' });
  });

  it('a server name is shown as text, never as markup', async () => {
    bridge()
      .answer('get_servers_for_profile', [{ name: '<img src=x onerror=alert(1)>', address: null }])
      .install();
    show();
    expect(await screen.findByText('<img src=x onerror=alert(1)>')).toBeInTheDocument();
    expect(document.querySelector('img[src="x"]')).toBeNull();
  });

  it('batch delete of 3 with 1 failing reports the 2 deleted and the failure', async () => {
    const three = [...WORLDS, { ...WORLDS[1], folder_name: 'Third', display_name: 'Third' }];
    const mock = bridge()
      .answer('get_worlds_for_profile', three)
      .answer('delete_world', (a: Record<string, unknown>) => {
        if (a.worldFolder === 'Flat') throw { message: 'locked by the game' };
        return null;
      })
      .install();
    show();
    await screen.findByText('Third');
    for (const name of ['Hard World', 'Flat', 'Third']) fireEvent.click(within(rowOf(name)).getByRole('checkbox'));
    fireEvent.click(within(screen.getByTestId('batch-bar')).getByRole('button', { name: 'Delete' }));
    expect(screen.getByText('Delete 3 selected worlds? This cannot be undone.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '3 worlds' }));
    expect(await screen.findByText('Deleted 2 worlds.')).toBeInTheDocument();
    expect(screen.getByText('Failed to delete world: locked by the game')).toBeInTheDocument();
    expect(mock.callsOf('delete_world')).toHaveLength(3);
    await waitFor(() => expect(screen.queryByTestId('batch-bar')).toBeNull());
  });

  it('Escape clears the selection', async () => {
    bridge().install();
    show();
    await screen.findByText('Flat');
    fireEvent.click(within(rowOf('Flat')).getByRole('checkbox'));
    expect(screen.getByTestId('batch-bar')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByTestId('batch-bar')).toBeNull();
  });

  it('an iconless world reveals its folder under the instance; without an instance path it says so', async () => {
    const mock = bridge().answer('get_profile_instance_path', '/home/u/.tdx/profiles/Survival').install();
    show();
    await screen.findByText('Flat');
    fireEvent.click(within(rowOf('Flat')).getByRole('button', { name: 'More' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Open folder' }));
    await waitFor(() => expect(mock.callsOf('plugin:opener|reveal_item_in_dir')).toHaveLength(1));
    expect(mock.callsOf('plugin:opener|reveal_item_in_dir')[0].args).toEqual({ path: '/home/u/.tdx/profiles/Survival/saves/Flat' });
    mock.fail('get_profile_instance_path', { message: 'no such profile' });
    fireEvent.click(within(rowOf('Flat')).getByRole('button', { name: 'More' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Open folder' }));
    expect(await screen.findByText('World path is not available.')).toBeInTheDocument();
  });

  it('"Loading…" is absent at 400 ms and shown at 600 ms of a slow first load', async () => {
    vi.useFakeTimers();
    bridge()
      .answer('get_worlds_for_profile', () => new Promise(() => undefined))
      .install();
    show();
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(screen.queryByText('Loading…')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(screen.getByText('Loading…')).toBeInTheDocument();
  });

  it('a failed load shows the error and "Retry" loads again', async () => {
    const mock = bridge().fail('get_worlds_for_profile', { message: 'saves unreadable' }).install();
    show();
    expect(await screen.findByText('saves unreadable')).toBeInTheDocument();
    mock.answer('get_worlds_for_profile', WORLDS);
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('Hard World')).toBeInTheDocument();
  });

  it('copy world: empty target and name are refused in the dialog; a copy into this profile reloads', async () => {
    const mock = bridge().answer('copy_world', null).install();
    useProfileStore.setState({ profiles: [profile, { ...profile, id: 'p2', name: 'Other' }], loading: false });
    show();
    await screen.findByText('Hard World');
    fireEvent.click(within(rowOf('Hard World')).getByRole('button', { name: 'More' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Copy world' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'New world name' }), { target: { value: ' ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Copy World' }));
    expect(screen.getByText(/Please enter a new world name\./)).toBeInTheDocument();
    fireEvent.change(screen.getByRole('textbox', { name: 'New world name' }), { target: { value: 'Hard Copy' } });
    fireEvent.change(screen.getByRole('combobox', { name: 'Copy to profile' }), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: 'Copy World' }));
    expect(screen.getByText(/Please select a target profile\./)).toBeInTheDocument();
    expect(mock.callsOf('copy_world')).toHaveLength(0);
    const loads = mock.callsOf('get_worlds_for_profile').length;
    fireEvent.change(screen.getByRole('combobox', { name: 'Copy to profile' }), { target: { value: 'p1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Copy World' }));
    expect(await screen.findByText('World "Hard World" successfully copied to "Hard Copy"!')).toBeInTheDocument();
    expect(mock.callsOf('copy_world')[0].args).toEqual({
      params: { source_profile_id: 'p1', source_world_folder: 'Hard', target_profile_id: 'p1', target_world_name: 'Hard Copy' },
    });
    await waitFor(() => expect(mock.callsOf('get_worlds_for_profile').length).toBe(loads + 1));
  });

  it('while active the tab takes dropped world folders through the shell drop event and reloads', async () => {
    const mock = bridge().answer('import_world', null).install();
    const off = await attachDropRouter({ requestPackImport: vi.fn(), now: () => Date.now() });
    useDropTargetStore.getState().setContext({ activeMainTab: 'worlds' });
    show();
    await screen.findByText('Hard World');
    expect(useDropTargetStore.getState().activeDropProfileId).toBe('p1');
    const loadsBefore = mock.callsOf('get_worlds_for_profile').length;
    act(() => mock.emit('drag-drop', { paths: ['/tmp/MyWorld'] }));
    await waitFor(() => expect(mock.callsOf('import_world')).toHaveLength(1));
    expect(mock.callsOf('import_world')[0].args).toEqual({ params: { profile_id: 'p1', source_world_path: '/tmp/MyWorld', target_world_name: 'MyWorld' } });
    await waitFor(() => expect(mock.callsOf('get_worlds_for_profile').length).toBe(loadsBefore + 1));
    off();
  });
});
