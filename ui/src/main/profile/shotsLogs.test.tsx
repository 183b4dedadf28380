import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { VirtuosoMockContext } from 'react-virtuoso';
import { GlobalModalHost, closeAllModals } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge } from '../../test/mockBridge';
import type { Profile } from '../stores/types';
import { ScreenshotsTab } from './ScreenshotsTab';
import { LogsTab } from './LogsTab';

const profile: Profile = { id: 'p1', name: 'Survival', game_version: '1.21.1', loader: 'fabric' };

// The page's observer, driven by the test: it says which tiles are near the view.
const observed: { el: Element; cb: IntersectionObserverCallback; obs: IntersectionObserver; margin?: string; root?: Element | Document | null }[] = [];
class FakeObserver {
  constructor(
    private cb: IntersectionObserverCallback,
    private options?: IntersectionObserverInit,
  ) {}
  observe(el: Element) {
    observed.push({ el, cb: this.cb, obs: this as unknown as IntersectionObserver, margin: this.options?.rootMargin, root: this.options?.root });
  }
  disconnect() {
    for (let i = observed.length - 1; i >= 0; i--) if (observed[i].obs === (this as unknown as IntersectionObserver)) observed.splice(i, 1);
  }
  unobserve() {}
  takeRecords() {
    return [];
  }
}
function bringNear(path: string) {
  const o = observed.find((x) => (x.el as HTMLElement).dataset.path === path);
  if (!o) return;
  o.cb([{ isIntersecting: true, target: o.el } as IntersectionObserverEntry], o.obs);
}

const SHOTS = [
  { path: '/s/a.png', filename: 'a.png', modified: '2026-01-01T10:00:00Z' },
  { path: '/s/b.png', filename: 'b.png', modified: '2026-01-03T10:00:00Z' },
  { path: '/s/c.png', filename: 'c.png', modified: null },
];

beforeEach(() => {
  observed.length = 0;
  vi.stubGlobal('IntersectionObserver', FakeObserver);
  act(() => closeAllModals());
});
afterEach(() => vi.unstubAllGlobals());

const host = (children: React.ReactNode) =>
  render(
    <VirtuosoMockContext.Provider value={{ viewportHeight: 2000, itemHeight: 20 }}>
      {children}
      <GlobalModalHost />
      <GlobalToaster />
    </VirtuosoMockContext.Provider>,
  );

describe('screenshots tab', () => {
  it('asks a preview only for tiles that came near its scroll box, once each, within 300 px', async () => {
    const mock = createMockBridge().answer('list_profile_screenshots', SHOTS).answer('get_image_preview', { base64_image: 'AAAA' }).install();
    host(<ScreenshotsTab profile={profile} />);
    await screen.findByText('3 screenshots');
    expect(screen.getAllByTestId('shot-tile').map((t) => t.dataset.path)).toEqual(['/s/b.png', '/s/a.png', '/s/c.png']);
    // The tiles start watching in their effects, which may run after the list is drawn.
    await waitFor(() => expect(observed).toHaveLength(3));
    expect(observed.every((o) => o.margin === '300px')).toBe(true);
    // Near the tab's own scroll box, not the window: the box would cut off a tile below its edge.
    expect(observed.every((o) => o.root === screen.getByTestId('shots-scroll'))).toBe(true);
    expect(mock.callsOf('get_image_preview')).toHaveLength(0);
    act(() => bringNear('/s/b.png'));
    act(() => bringNear('/s/b.png'));
    await waitFor(() => expect(mock.callsOf('get_image_preview')).toHaveLength(1));
    expect(mock.callsOf('get_image_preview')[0].args).toEqual({ payload: { path: '/s/b.png', width: 480, height: 270, quality: 75 } });
    await waitFor(() => expect(screen.getByAltText('b.png')).toHaveAttribute('src', 'data:image/jpeg;base64,AAAA'));
  });

  it('batch delete of 3 with 1 failing reports 2 deleted', async () => {
    const mock = createMockBridge()
      .answer('list_profile_screenshots', SHOTS)
      .answer('delete_file', (a: Record<string, unknown>) => {
        if (a.filePath === '/s/a.png') throw { message: 'permission denied' };
        return null;
      })
      .install();
    host(<ScreenshotsTab profile={profile} />);
    await screen.findByText('3 screenshots');
    for (const tile of screen.getAllByTestId('shot-tile')) fireEvent.click(within(tile).getByRole('button', { name: 'Select' }));
    fireEvent.click(within(screen.getByTestId('batch-bar')).getByRole('button', { name: 'Delete' }));
    fireEvent.click(screen.getByRole('button', { name: '3 screenshots' }));
    expect(await screen.findByText('Deleted 2 screenshots.')).toBeInTheDocument();
    expect(mock.callsOf('delete_file')).toHaveLength(3);
  });

  it('empty list and a failed load', async () => {
    const mock = createMockBridge().answer('list_profile_screenshots', []).install();
    host(<ScreenshotsTab profile={profile} />);
    expect(await screen.findByText('No screenshots yet')).toBeInTheDocument();
    mock.fail('list_profile_screenshots', { message: 'gone' });
    fireEvent.click(screen.getByRole('button', { name: /Refresh/ }));
    expect(await screen.findByText('gone')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Retry' })).toBeInTheDocument();
  });
});

const LATEST = ['[12:00:01] [main/INFO]: Loading game', '[12:00:02] [main/ERROR]: Crash ahead', 'java.lang.IllegalStateException: bad', '\tat x.Y.z(Y.java:3)', '[12:00:03] [main/WARN]: <b>not bold</b>'].join('\n');

describe('logs tab', () => {
  function logsBridge() {
    return createMockBridge()
      .answer('get_profile_log_files', ['/l/2026-01-01-1.log.gz', '/l/latest.log', '/l/2026-02-01-1.log.gz'])
      .answer('get_log_file_content', (a: Record<string, unknown>) => (a.logFilePath === '/l/latest.log' ? LATEST : '[10:00:00] [main/INFO]: old'))
      .answer('upload_log_to_mclogs_command', 'https://mclo.gs/abc');
  }
  const texts = () => screen.getAllByTestId('log-line').map((l) => l.textContent);

  it('opens latest.log first, hides the stack trace with ERROR off, shows lines as text', async () => {
    const mock = logsBridge().install();
    host(<LogsTab profile={profile} />);
    await screen.findByText('Loading game');
    const select = screen.getByRole('combobox', { name: 'Log file' }) as HTMLSelectElement;
    expect([...select.options].map((o) => o.value)).toEqual(['/l/latest.log', '/l/2026-02-01-1.log.gz', '/l/2026-01-01-1.log.gz']);
    expect(mock.callsOf('get_log_file_content')[0].args).toEqual({ logFilePath: '/l/latest.log' });
    expect(texts()).toHaveLength(5);
    expect(screen.getByText('<b>not bold</b>')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'ERROR' }));
    expect(texts().map((x) => x?.replace(/^\[[^\]]+\] /, ''))).toEqual(['Loading game', '<b>not bold</b>']);
    fireEvent.change(screen.getByPlaceholderText('Search in log…'), { target: { value: 'zzz' } });
    expect(screen.getByText('No lines match "zzz"')).toBeInTheDocument();
  });

  it('upload puts the URL on the clipboard and says so', async () => {
    const mock = logsBridge().install();
    host(<LogsTab profile={profile} />);
    await screen.findByText('Loading game');
    fireEvent.click(screen.getByRole('button', { name: /Upload to mclo.gs/ }));
    expect(await screen.findByText('mclo.gs URL copied to clipboard')).toBeInTheDocument();
    expect(mock.callsOf('upload_log_to_mclogs_command')[0].args).toEqual({ logContent: LATEST });
    expect(mock.callsOf('plugin:clipboard-manager|write_text')[0].args).toEqual({ text: 'https://mclo.gs/abc' });
  });

  it('no log files: the empty text', async () => {
    createMockBridge().answer('get_profile_log_files', []).install();
    host(<LogsTab profile={profile} />);
    expect(await screen.findByText('No log files yet')).toBeInTheDocument();
  });
});
