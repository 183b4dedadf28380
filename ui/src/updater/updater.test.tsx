import { describe, expect, it } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import { Updater } from './Updater';
import { createMockBridge } from '../test/mockBridge';

async function mountUpdater() {
  const mock = createMockBridge('updater').answer('get_app_version', '1.2.3').install();
  render(<Updater />);
  await waitFor(() => expect(mock.listenerCount('updater_status')).toBe(1));
  const send = (payload: object) => act(() => mock.emit('updater_status', payload));
  return { mock, send };
}

describe('updater page', () => {
  it('"uptodate" closes the window at once', async () => {
    const { mock, send } = await mountUpdater();
    send({ status: 'uptodate', message: 'fine', progress: 0 });
    expect(mock.callsOf('plugin:window|close')).toHaveLength(1);
  });

  it.each([
    [{ status: 'downloading', message: 'm', progress: 0 }, 'Downloading update', '0%', '0%'],
    [{ status: 'downloading', message: 'm', progress: 100 }, 'Downloading update', '100%', '100%'],
    [{ status: 'downloading', message: 'Piece 3', progress: 140 }, 'Piece 3', null, '0%'],
    [{ status: 'downloading', message: 'Piece 1', progress: -5 }, 'Piece 1', null, '0%'],
    [{ status: 'pending', message: 'whatever it says', progress: 0 }, 'New version found', null, '0%'],
    [{ status: 'checking', message: '', progress: 0 }, 'Checking for updates...', null, '0%'],
  ])('%o shows %s', async (payload, text, percent, width) => {
    const { send } = await mountUpdater();
    send(payload);
    expect(screen.getByTestId('updater-text')).toHaveTextContent(text);
    if (percent) expect(screen.getByTestId('updater-percent')).toHaveTextContent(percent);
    else expect(screen.queryByTestId('updater-percent')).toBeNull();
    expect(screen.getByTestId('updater-bar')).toHaveAttribute('data-width', width);
  });

  it('"error" then "close" keeps the failed window open with the message and both close controls', async () => {
    const { mock, send } = await mountUpdater();
    send({ status: 'error', message: 'Signature mismatch', progress: 0 });
    send({ status: 'close', message: '', progress: 0 });
    expect(screen.getByTestId('updater-text')).toHaveTextContent('Signature mismatch');
    expect(screen.getByTestId('updater-status')).toHaveClass('failed');
    expect(screen.getAllByTitle('Close')).toHaveLength(1);
    expect(screen.getAllByText('Close')).toHaveLength(1);
    expect(mock.callsOf('plugin:window|close')).toHaveLength(0);
    expect(await screen.findByText('v1.2.3')).toBeInTheDocument();
  });
});
