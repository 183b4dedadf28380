import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { GlobalToaster } from './Toaster';
import { TOAST_DURATION_MS, toast } from './toast';
import { createMockBridge } from '../test/mockBridge';

// Under fake timers the checks poll on real time, which a busy machine stretches: the page tests' limit.
const SLOW = { timeout: 5000 };

describe('toast helper', () => {
  afterEach(() => vi.useRealTimers());

  it('an outcome that replaces a progress toast closes after the outcome time; a running job stays', async () => {
    const mock = createMockBridge().install();
    render(<GlobalToaster />);
    act(() => {
      toast.loading('Saving the first', { id: 'job-ok' });
      toast.loading('Saving the second', { id: 'job-failed' });
      toast.loading('Still running', { id: 'job-running' });
    });
    expect(await screen.findByText('Saving the first')).toBeInTheDocument();
    const shownAt = Date.now();
    act(() => {
      toast.success('Saved', { id: 'job-ok' });
      toast.error('Not saved', { id: 'job-failed' });
    });
    expect(await screen.findByText('Saved')).toBeInTheDocument();
    expect(await screen.findByText('Not saved')).toBeInTheDocument();
    await waitFor(
      () => {
        expect(screen.queryByText('Saved')).not.toBeInTheDocument();
        expect(screen.queryByText('Not saved')).not.toBeInTheDocument();
      },
      // Generous: a busy machine may run the toaster's timers late, never early (checked below).
      { timeout: TOAST_DURATION_MS + 10000 },
    );
    // Not before its time: the outcome stayed its full duration (less the library's exit animation).
    expect(Date.now() - shownAt).toBeGreaterThanOrEqual(TOAST_DURATION_MS - 50);
    expect(screen.getByText('Still running')).toBeInTheDocument();
    act(() => void toast.loading('Still running, 50 %', { id: 'job-running' }));
    act(() => void toast.dismiss('job-running'));
    // The launcher log keeps each toast shown (a running job once) and each one closed.
    await waitFor(() => expect(mock.callsOf('log_message_command').map((c) => c.args.message)).toContain('[toast] closed job-running'));
    const lines = mock.callsOf('log_message_command').map((c) => `${c.args.level} ${c.args.message}`);
    expect(lines.slice(0, 5)).toEqual([
      'debug [toast] loading job-ok (until replaced): Saving the first',
      'debug [toast] loading job-failed (until replaced): Saving the second',
      'debug [toast] loading job-running (until replaced): Still running',
      `debug [toast] success job-ok (${TOAST_DURATION_MS} ms): Saved`,
      `debug [toast] error job-failed (${TOAST_DURATION_MS} ms): Not saved`,
    ]);
    expect(lines.slice(5).sort()).toEqual(['debug [toast] closed job-failed', 'debug [toast] closed job-ok', 'debug [toast] closed job-running']);
  });

  it('an outcome keeps the time its caller names', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    render(<GlobalToaster />);
    act(() => void toast.loading('Deleting', { id: 'job-long' }));
    await vi.waitFor(() => expect(screen.queryByText('Deleting')).not.toBeNull(), SLOW);
    act(() => void toast.success('Deleted', { id: 'job-long', duration: 600 }));
    await vi.waitFor(() => expect(screen.queryByText('Deleted')).not.toBeNull(), SLOW);
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(screen.queryByText('Deleted')).not.toBeNull();
    // 600 ms and the library's exit animation, far short of the default 3 s.
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(screen.queryByText('Deleted')).toBeNull();
  });

  it('a warning that carries a reason stays until the player closes it; a plain warning and other outcomes close after their time', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const mock = createMockBridge().install();
    render(<GlobalToaster />);
    act(() => {
      toast.warning('The folder stays', { id: 'kept', description: 'Why it stays, in many words' });
      toast.warning('A plain warning', { id: 'plain' });
      toast.warning('A warning timed by its caller', { id: 'timed', description: 'with its reason', duration: 600 });
      toast.error('Not saved', { id: 'failed', description: 'the disk is full' });
      toast.success('Saved', { id: 'saved' });
    });
    await vi.waitFor(() => expect(screen.queryByText('Why it stays, in many words')).not.toBeNull(), SLOW);
    // Its full time and the library's exit animation: every other one is gone.
    await act(() => vi.advanceTimersByTimeAsync(TOAST_DURATION_MS + 500));
    for (const gone of ['A plain warning', 'A warning timed by its caller', 'Not saved', 'Saved']) expect(screen.queryByText(gone)).toBeNull();
    // Long after, still there with its reason, and only it has a close button.
    await act(() => vi.advanceTimersByTimeAsync(60 * 60 * 1000));
    const kept = screen.getByText('The folder stays').closest('[data-sonner-toast]') as HTMLElement;
    expect(within(kept).getByText('Why it stays, in many words')).toBeInTheDocument();
    expect(screen.getAllByRole('button', { name: 'Close' })).toHaveLength(1);
    fireEvent.click(within(kept).getByRole('button', { name: 'Close' }));
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(screen.queryByText('The folder stays')).toBeNull();
    const lines = mock.callsOf('log_message_command').map((c) => c.args.message);
    expect(lines).toContain('[toast] warning kept (until closed): The folder stays');
    expect(lines).toContain(`[toast] warning plain (${TOAST_DURATION_MS} ms): A plain warning`);
    expect(lines).toContain('[toast] closed kept');
  });
});
