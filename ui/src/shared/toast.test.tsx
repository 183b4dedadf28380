import { describe, expect, it } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import { GlobalToaster } from './Toaster';
import { TOAST_DURATION_MS, toast } from './toast';
import { createMockBridge } from '../test/mockBridge';

describe('toast helper', () => {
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
      { timeout: TOAST_DURATION_MS + 3000 },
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
    render(<GlobalToaster />);
    act(() => void toast.loading('Deleting', { id: 'job-long' }));
    expect(await screen.findByText('Deleting')).toBeInTheDocument();
    act(() => void toast.success('Deleted', { id: 'job-long', duration: 600 }));
    expect(await screen.findByText('Deleted')).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByText('Deleted')).not.toBeInTheDocument(), { timeout: 2500 });
  });
});
