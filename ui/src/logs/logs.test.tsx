import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { newParserState, parseLine } from './parser';
import { MAX_ENTRIES, useLogStore } from './logStore';
import { startLogReader } from './logReader';
import { cpuTone, formatElapsed, formatMemory, memoryTone } from './format';
import { instanceList, useInstanceStore } from './instances';
import { onProcessEvent } from './processEvents';
import { InstanceDetails, MinecraftLogWindow } from './MinecraftLogWindow';
import { resetAvatarCacheForTests } from '../main/accounts/Avatar';
import { createMockBridge, stateEvent } from '../test/mockBridge';
import { GlobalModalHost } from '../shared/modals';
import { useAccountStore } from '../main/stores/accounts';
import { existsSync, readFileSync } from 'node:fs';
import { VirtuosoMockContext } from 'react-virtuoso';
import { resolve } from 'node:path';
import { filterRows } from './LogViewer';
import type { Level } from './parser';
// A real game's exit event as the core sent it to the window (tests/process/exit_event_fixture_test.cpp).
import exitedEvent from '../test/fixtures/minecraft-process-exited.json';

describe('log line parser', () => {
  const now = new Date(2024, 4, 1, 8, 0, 0);
  it.each([
    ['[12:01:02] [Render thread/WARN]: Missing texture  ', 'WARN', 'Render thread', 'Missing texture', '12:01:02'],
    ['[12:01:02] [main/FATAL]: the end', 'UNKNOWN', 'main', 'the end', '12:01:02'],
    ['[2024-05-01 10:11:12] [Worker-1/info] [net.minecraft.Foo]: hello', 'INFO', 'Worker-1', 'hello', '10:11:12'],
    ['[May 1 10:11:12] [Server/error]: oops', 'ERROR', 'Server', 'oops', '10:11:12'],
  ])('%s', (line, level, thread, message, time) => {
    const e = parseLine(line, 'p', newParserState(), now);
    expect(e).toMatchObject({ level, thread, message });
    expect(e.timestamp?.toTimeString().slice(0, 8)).toBe(time);
  });

  it('a line matching no pattern continues the previous entry without time', () => {
    const state = newParserState();
    parseLine('[12:01:02] [Render thread/WARN]: Missing texture', 'p', state, now);
    const cont = parseLine('\tat net.minecraft.Foo.bar(Foo.java:1)   ', 'p', state, now);
    expect(cont).toMatchObject({ level: 'WARN', thread: 'Render thread', timestamp: null, message: '\tat net.minecraft.Foo.bar(Foo.java:1)', id: 'p-2' });
  });

  it('an UNKNOWN entry shows whatever levels are switched off', () => {
    const e = parseLine('[12:01:02] [main/FATAL]: x', 'p', newParserState(), now);
    expect(filterRows([e], new Set<Level>(), '')).toHaveLength(1);
  });
});

describe('log store', () => {
  beforeEach(() => useLogStore.setState(useLogStore.getInitialState()));
  it('entry 5,001 drops the first and numbering starts at 1 again', () => {
    const lines = Array.from({ length: MAX_ENTRIES + 1 }, (_, i) => `[00:00:01] [main/INFO]: line ${i + 1}`);
    useLogStore.getState().appendLines('p', lines);
    const entries = useLogStore.getState().entries.p;
    expect(entries).toHaveLength(MAX_ENTRIES);
    expect(entries[0].message).toBe('line 2');
    expect(filterRows(entries, new Set<Level>(['INFO']), '')[0].line).toBe(1);
  });
});

describe('session log reader', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useLogStore.setState(useLogStore.getInitialState());
  });
  afterEach(() => vi.useRealTimers());

  it('new_file clears the entries before the new lines appear', async () => {
    const answers = [
      { cursor: 10, output: '[00:00:01] [main/INFO]: old\n\n', new_file: false },
      { cursor: 5, output: '[00:00:02] [main/INFO]: fresh\r\n', new_file: true },
    ];
    const mock = createMockBridge().answer('get_process_log_cursor', () => answers.shift() ?? { cursor: 5, output: '', new_file: false }).install();
    const stop = startLogReader('s1', 'p1');
    await vi.advanceTimersByTimeAsync(0);
    expect(useLogStore.getState().entries.p1.map((e) => e.message)).toEqual(['old']);
    await vi.advanceTimersByTimeAsync(700);
    expect(useLogStore.getState().entries.p1.map((e) => e.message)).toEqual(['fresh']);
    expect(mock.callsOf('get_process_log_cursor').map((c) => c.args)).toEqual([
      { sessionId: 's1', cursor: 0, follow: true },
      { sessionId: 's1', cursor: 10, follow: true },
    ]);
    stop();
  });

  it('never reads twice at a time and logs a failed read', async () => {
    let release: (v: unknown) => void = () => undefined;
    let inFlight = 0;
    let maxInFlight = 0;
    const mock = createMockBridge()
      .answer('get_process_log_cursor', () => {
        inFlight++;
        maxInFlight = Math.max(maxInFlight, inFlight);
        return new Promise((r) => (release = r)).then(() => {
          inFlight--;
          throw { message: 'gone' };
        });
      })
      .install();
    const stop = startLogReader('s9', 'p9');
    await vi.advanceTimersByTimeAsync(3000);
    expect(mock.callsOf('get_process_log_cursor')).toHaveLength(1);
    release(null);
    await vi.advanceTimersByTimeAsync(700);
    expect(maxInFlight).toBe(1);
    expect(mock.callsOf('get_process_log_cursor')).toHaveLength(2);
    expect(mock.callsOf('log_message_command')[0].args).toEqual({ level: 'error', message: '[useProcessLogCursor] poll for session s9 failed: gone' });
    stop();
  });
});

describe('instance figures', () => {
  const MB = 1048576;
  it.each([
    [3686 * MB, 4096 * MB, '3.6GB', 'error'],
    [900 * MB, 4096 * MB, '900MB', 'normal'],
    [5000 * MB, 4096 * MB, '4.9GB', 'warning'],
  ])('%d bytes of %d', (used, max, text, tone) => {
    expect(formatMemory(used)).toBe(text);
    expect(memoryTone(used, max)).toBe(tone);
  });
  it('cpu and elapsed time', () => {
    expect(cpuTone(81)).toBe('error');
    expect(formatElapsed(-5)).toBe('0:00');
    expect(formatElapsed(65_000)).toBe('1:05');
    expect(formatElapsed(3_725_000)).toBe('1:02:05');
  });

  it('shows the RAM meter of a running instance in error colour at 90 %', () => {
    useInstanceStore.setState(useInstanceStore.getInitialState());
    const [inst] = instanceList({
      processes: [{ id: 'a', profile_id: 'x', profile_name: 'Survival', state: 'Running', start_time: new Date().toISOString(), memory_max_mb: 4096 }],
      ended: {},
      metrics: { a: { process_id: 'a', memory_bytes: 3686 * MB, cpu_percent: 12 } },
    });
    render(<InstanceDetails inst={inst} now={Date.now()} />);
    expect(screen.getByTestId('meter-RAM')).toHaveTextContent('3.6GB');
    expect(screen.getByTestId('meter-RAM').closest('.meter')).toHaveAttribute('data-tone', 'error');
  });

  it('an exit with success false shows the instance as crashed', async () => {
    useInstanceStore.setState(useInstanceStore.getInitialState());
    createMockBridge().answer('get_processes', []).install();
    const meta = { id: 'a', profile_id: 'x', profile_name: 'Survival', state: 'Running', start_time: new Date().toISOString() };
    await act(async () => {
      onProcessEvent(stateEvent({ event_type: 'minecraft_process_exited', target_id: 'a', message: JSON.stringify({ process_metadata: meta, success: false, exit_code: 1 }) }));
    });
    const list = instanceList(useInstanceStore.getState());
    expect(list.map((i) => i.status)).toEqual(['crashed']);
    render(<InstanceDetails inst={list[0]} now={Date.now()} />);
    expect(screen.getByText('Start')).toBeInTheDocument();
  });
});

describe('a game that ended while the window was open', () => {
  it('the exit event as the core sends it brings the ended session and its log in place of "No logs yet"', async () => {
    useInstanceStore.setState(useInstanceStore.getInitialState());
    useLogStore.setState(useLogStore.getInitialState());
    const record = JSON.parse(exitedEvent.message) as { process_metadata: { log_session_id: string } };
    // The core no longer lists the game: only its exit event tells of it.
    const mock = createMockBridge('minecraft_log_window')
      .answer('get_processes', [])
      .answer('get_accounts', [])
      .answer('get_active_account', null)
      .answer('refresh_permissions', null)
      .answer('get_process_log_cursor', { cursor: 42, output: '[09:41:52] [Render thread/INFO]: The session of the ended game\n', new_file: false })
      .install();
    render(
      <VirtuosoMockContext.Provider value={{ viewportHeight: 600, itemHeight: 20 }}>
        <MinecraftLogWindow />
      </VirtuosoMockContext.Provider>,
    );
    expect(await screen.findByText('No logs yet')).toBeInTheDocument();
    await waitFor(() => expect(mock.listenerCount('state_event')).toBeGreaterThan(0));
    act(() => mock.emit('state_event', exitedEvent));
    expect(await screen.findByText('The session of the ended game')).toBeInTheDocument();
    expect(mock.callsOf('get_process_log_cursor')[0].args).toMatchObject({ sessionId: record.process_metadata.log_session_id, cursor: 0 });
  });
});

describe("the instance rows' account", () => {
  const started = new Date().toISOString();
  const process = (id: string, profile: string, account: Record<string, string | null>) => ({
    id,
    profile_id: profile,
    profile_name: `Profile ${profile}`,
    state: 'Running',
    start_time: started,
    ...account,
  });
  beforeEach(() => {
    useInstanceStore.setState(useInstanceStore.getInitialState());
    resetAvatarCacheForTests();
  });

  it('shows the face beside the name, asked once per account; a failing face leaves the name alone', async () => {
    const mock = createMockBridge('minecraft_log_window')
      .answer('get_processes', [
        process('a', 'p1', { account_uuid: 'uuid-alex', account_name: 'Alex' }),
        process('b', 'p2', { account_uuid: 'uuid-alex', account_name: 'Alex' }),
        process('c', 'p3', { account_uuid: 'uuid-steve', account_name: 'Steve' }),
        process('d', 'p4', { account_uuid: null, account_name: null }),
      ])
      .answer('get_face_avatar', (a: Record<string, unknown>) => {
        if (a.uuid === 'uuid-steve') throw { message: 'offline' };
        return '/cache/faces/alex.png';
      })
      .answer('get_accounts', [])
      .answer('get_active_account', null)
      .install();
    render(<MinecraftLogWindow />);
    await waitFor(() => expect(screen.getAllByTestId('instance-row')).toHaveLength(4));
    const rowOf = (profile: string) => screen.getAllByTestId('instance-row').find((r) => within(r).queryByText(`Profile ${profile}`))!;
    for (const p of ['p1', 'p2']) {
      await waitFor(() => expect(rowOf(p).querySelector('img.account-face')).toHaveAttribute('src', 'asset://localhost/%2Fcache%2Ffaces%2Falex.png'));
      expect(rowOf(p).querySelector('img.account-face')).toHaveAttribute('width', '16');
      expect(within(rowOf(p)).getByText('Alex ·')).toBeInTheDocument();
    }
    await waitFor(() => expect(mock.callsOf('get_face_avatar')).toHaveLength(2));
    expect(mock.callsOf('get_face_avatar').map((c) => c.args)).toEqual([
      { uuid: 'uuid-alex', size: 16, overlay: true },
      { uuid: 'uuid-steve', size: 16, overlay: true },
    ]);
    expect(within(rowOf('p3')).getByText('Steve ·')).toBeInTheDocument();
    expect(rowOf('p3').querySelector('.account-face')).toBeNull();
    expect(rowOf('p4').querySelector('.instance-account')).toBeNull();
    // A picture that does not load leaves the name, with no broken picture.
    fireEvent.error(rowOf('p1').querySelector('img.account-face')!);
    expect(rowOf('p1').querySelector('.account-face')).toBeNull();
    expect(within(rowOf('p1')).getByText('Alex ·')).toBeInTheDocument();
  });
});

describe('Pop Out Logs', () => {
  it("opens the instance's own log window, its start time as epoch milliseconds", async () => {
    useInstanceStore.setState(useInstanceStore.getInitialState());
    const started = '2024-05-01T10:00:00.000Z';
    const game = { id: 'g1', profile_id: 'p1', profile_name: 'Survival', state: 'Running', start_time: started, account_name: 'Alex' };
    const mock = createMockBridge('minecraft_log_window').answer('get_processes', [game]).answer('open_single_log_window', null).install();
    const log = vi.spyOn(console, 'error');
    await act(async () => {
      await useInstanceStore.getState().fetchProcesses();
    });
    const [inst] = instanceList(useInstanceStore.getState());
    render(<InstanceDetails inst={inst} now={Date.now()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Pop Out Logs' }));
    await waitFor(() => expect(mock.callsOf('open_single_log_window')).toHaveLength(1));
    expect(mock.callsOf('open_single_log_window')[0].args).toEqual({
      instanceId: 'g1',
      instanceName: 'Survival',
      profileId: 'p1',
      accountName: 'Alex',
      startTime: Date.parse(started),
    });
    expect(log).not.toHaveBeenCalled();
  });
});

describe('game log window start', () => {
  it.each([
    ['?crashedProcess=not-json', null],
    ['?crashedProcess=%7B%22id%22%3A%22a%22%2C%22profile_id%22%3A%22p%22%7D', { id: 'a', profile_id: 'p' }],
    ['', null],
  ])('crashedProcess %s', async (search, expected) => {
    const { readCrashedProcess } = await import('./MinecraftLogWindow');
    expect(readCrashedProcess(search)).toEqual(expected);
  });
});

describe('selection edge scrolling', () => {
  it.each([
    [300, 0],
    [100, -9],
    [128, -5.4],
    [44, -9],
    [500 - 28, 5.4],
    [520, 9],
  ])('pointer at %d scrolls by %d px per frame', async (y, step) => {
    const { edgeScrollStep } = await import('./LogViewer');
    expect(edgeScrollStep(y, 100, 500)).toBeCloseTo(step);
  });
});

// The shell lets a log window reach only the commands of its own allow-list
// (kLogWindowCommands in src/main/app_config.cpp) and refuses the rest.
const appConfig = resolve(import.meta.dirname, '../../../src/main/app_config.cpp');
describe.skipIf(!existsSync(appConfig))('the commands of the game log window', () => {
  it('loading, stopping and restarting a game through the sign-in prompt call only commands its window may call', async () => {
    const allowed = new Set([...readFileSync(appConfig, 'utf8').match(/kLogWindowCommands = \{([^}]*)\}/)![1].matchAll(/"([a-z0-9_]+)"/g)].map((m) => m[1]));
    expect(allowed.size).toBeGreaterThan(10);
    useInstanceStore.setState(useInstanceStore.getInitialState());
    useAccountStore.setState(useAccountStore.getInitialState());
    const tester = { id: '3f6c2a1e-9b7d-4c58-a0e1-f2d3c4b5a697', username: 'Tester', minecraft_username: 'Tester', active: true };
    const game = { id: 'g1', profile_id: 'p1', profile_name: 'Survival', state: 'Running', start_time: new Date().toISOString(), log_session_id: 's1' };
    let signedIn = false;
    let running = true;
    const mock = createMockBridge('minecraft_log_window')
      .answer('get_processes', () => (running ? [game] : []))
      .answer('get_process', game)
      .answer('get_process_log_cursor', { cursor: 0, output: '', new_file: false })
      .answer('get_accounts', () => (signedIn ? [tester] : []))
      .answer('get_active_account', () => (signedIn ? tester : null))
      .answer('refresh_permissions', null)
      .answer('get_face_avatar', null)
      .answer('stop_process', () => void (running = false))
      .answer('begin_login', () => ((signedIn = true), tester))
      .answer('launch_profile', null)
      .install();
    render(
      <>
        <MinecraftLogWindow />
        <GlobalModalHost />
      </>,
    );
    await waitFor(() => expect(screen.getAllByTestId('instance-row')).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await waitFor(() => expect(mock.callsOf('stop_process')).toHaveLength(1));
    await act(async () => {
      onProcessEvent(stateEvent({ event_type: 'minecraft_process_exited', target_id: 'g1', message: JSON.stringify({ process_metadata: game, success: true, exit_code: 0 }) }));
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Start' }));
    // Nobody is signed in here: the prompt signs in, and the game starts once an account is active.
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in with Microsoft' }));
    await waitFor(() => expect(mock.callsOf('launch_profile')).toHaveLength(1));
    const refused = [...new Set(mock.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:') && !allowed.has(c)))];
    expect(refused).toEqual([]);
  });
});
