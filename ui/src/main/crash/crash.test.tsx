import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { GlobalModalHost, closeAllModals } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge, stateEvent } from '../../test/mockBridge';
import { openCrashDialog } from './CrashDialog';
import type { ExitRecord } from '../stores/types';

const meta = { id: 'proc1', profile_id: 'p1', profile_name: 'Survival', start_time: '2024-05-01T10:00:00Z', log_session_id: 'sess1' };
const record = (extra: Partial<ExitRecord> = {}): ExitRecord => ({ profile_id: 'p1', process_id: 'proc1', exit_code: 1, success: false, process_metadata: meta, ...extra });

beforeEach(() => act(() => closeAllModals()));
afterEach(() => vi.useRealTimers());

describe('crash dialog', () => {
  it('a report arriving by event at 0.5 s is used and no fallback fetch is made', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const mock = createMockBridge().answer('fetch_crash_report', 'late').answer('plugin:window|get_all_windows', ['main']).install();
    render(
      <>
        <GlobalModalHost />
        <GlobalToaster />
      </>,
    );
    act(() => openCrashDialog(record()));
    expect(screen.getByTestId('crash-report-state')).toHaveTextContent('waiting…');
    await act(() => vi.advanceTimersByTimeAsync(500));
    act(() =>
      mock.emit('state_event', stateEvent({ event_type: 'crash_report_content_available', target_id: 'proc1', message: JSON.stringify({ content: 'java.lang.NPE' }) })),
    );
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(screen.getByTestId('crash-report-state')).toHaveTextContent('loaded');
    expect(mock.callsOf('fetch_crash_report')).toHaveLength(0);
    expect(mock.callsOf('open_minecraft_log_window')[0].args.crashedProcess).toBe(
      JSON.stringify({ ...meta, id: 'proc1', state: { Crashed: { exit_code: 1 } } }),
    );
  });

  it("brings the game's own log window forward when it is open, its start time as epoch milliseconds", async () => {
    const mock = createMockBridge()
      .answer('fetch_crash_report', null)
      .answer('plugin:window|get_all_windows', ['main', 'single_log_window_proc1'])
      .answer('open_single_log_window', null)
      .install();
    const log = vi.spyOn(console, 'error');
    render(<GlobalModalHost />);
    act(() => openCrashDialog(record()));
    await vi.waitFor(() => expect(mock.callsOf('open_single_log_window')).toHaveLength(1));
    expect(mock.callsOf('open_single_log_window')[0].args).toEqual({
      instanceId: 'proc1',
      instanceName: 'Survival',
      profileId: 'p1',
      accountName: '',
      startTime: Date.parse('2024-05-01T10:00:00Z'),
    });
    await vi.waitFor(() => expect(mock.callsOf('plugin:window|set_focus')).toHaveLength(1));
    expect(mock.callsOf('open_minecraft_log_window')).toHaveLength(0);
    expect(log).not.toHaveBeenCalled();
  });

  it('nothing to upload ends with "No log content found to upload."', async () => {
    const mock = createMockBridge()
      .answer('fetch_crash_report', null)
      .answer('get_process_log_cursor', { cursor: 0, output: '', new_file: false })
      .install();
    render(
      <>
        <GlobalModalHost />
        <GlobalToaster />
      </>,
    );
    act(() => openCrashDialog(record()));
    await userEvent.click(screen.getByText('Upload logs to mclo.gs'));
    expect(await screen.findByText('No log content found to upload.')).toBeInTheDocument();
    expect(mock.callsOf('get_process_log_cursor')[0].args).toEqual({ sessionId: 'sess1', cursor: 0, follow: false });
    expect(mock.callsOf('upload_log_to_mclogs_command')).toHaveLength(0);
    expect(screen.getByText('Upload logs to mclo.gs')).toBeEnabled();
  });

  it('without process metadata the upload is disabled and the plain log window opens', async () => {
    const mock = createMockBridge().answer('get_profile', { id: 'p1', name: 'Creative' }).install();
    render(<GlobalModalHost />);
    act(() => openCrashDialog(record({ process_metadata: null })));
    expect(screen.getByText('Upload logs to mclo.gs')).toBeDisabled();
    expect(await screen.findByText('Profile: Creative')).toBeInTheDocument();
    await vi.waitFor(() => expect(mock.callsOf('open_minecraft_log_window')).toHaveLength(1));
    expect(mock.callsOf('open_minecraft_log_window')[0].args).toEqual({ crashedProcess: null });
  });

  it('uploads the report and the log, copies and opens the link', async () => {
    const mock = createMockBridge()
      .answer('get_process_log_cursor', { cursor: 9, output: 'line1\n', new_file: false })
      .answer('upload_log_to_mclogs_command', 'https://mclo.gs/abc')
      .install();
    render(
      <>
        <GlobalModalHost />
        <GlobalToaster />
      </>,
    );
    act(() => openCrashDialog(record({ crash_report_content: 'REPORT' })));
    await userEvent.click(screen.getByText('Upload logs to mclo.gs'));
    expect(await screen.findByText('mclo.gs link copied to clipboard!')).toBeInTheDocument();
    expect(mock.callsOf('upload_log_to_mclogs_command')[0].args).toEqual({
      logContent: '--- CRASH REPORT ---\nREPORT\n\n--- GAME LOG ---\nline1\n',
    });
    expect(mock.callsOf('plugin:clipboard-manager|write_text')[0].args).toEqual({ text: 'https://mclo.gs/abc' });
    expect(mock.callsOf('plugin:opener|open_url')[0].args).toEqual({ url: 'https://mclo.gs/abc' });
  });
});
