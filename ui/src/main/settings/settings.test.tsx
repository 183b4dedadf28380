import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { GlobalModalHost, closeAllModals } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge, type MockBridge } from '../../test/mockBridge';
import { i18n } from '../../i18n';
import { useAccountStore } from '../stores/accounts';
import { useSettingsDialog } from '../stores/dialogs';
import { SettingsDialogHost } from './SettingsDialog';
import { searchMatches } from './sections';

const CONFIG = {
  auto_check_updates: true,
  enable_discord_presence: false,
  is_experimental: false,
  open_logs_after_starting: false,
  hide_on_process_start: false,
  concurrent_downloads: 0,
  concurrent_io_limit: 10,
  use_browser_based_login: false,
  custom_game_directory: null,
  hooks: { pre_launch: null, wrapper: null, post_exit: null },
};

function bridge(config: object = CONFIG): MockBridge {
  return createMockBridge()
    .answer('get_launcher_config', config)
    .answer('set_launcher_config', (args: Record<string, unknown>) => args.config)
    .answer('get_granted_permissions', []);
}

function open(tab?: string, only?: boolean) {
  act(() => useSettingsDialog.getState().open(tab, only));
  return render(
    <>
      <SettingsDialogHost />
      <GlobalModalHost />
      <GlobalToaster />
    </>,
  );
}

const sw = (name: string) => screen.getByRole('switch', { name });

beforeEach(() => {
  useAccountStore.setState(useAccountStore.getInitialState());
  act(() => {
    closeAllModals();
    useSettingsDialog.getState().close();
  });
});
afterEach(async () => {
  vi.useRealTimers();
  await i18n.changeLanguage('en');
});

describe('settings dialog', () => {
  it('two switches within 500 ms give one save with both; a failing save keeps the values and the next change sends the whole copy', async () => {
    const mock = bridge().install();
    open();
    await screen.findByRole('switch', { name: 'Discord Presence' });
    vi.useFakeTimers();
    fireEvent.click(sw('Discord Presence'));
    await act(() => vi.advanceTimersByTimeAsync(300));
    fireEvent.click(sw('Hide Window on Launch'));
    await act(() => vi.advanceTimersByTimeAsync(499));
    expect(mock.callsOf('set_launcher_config')).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(mock.callsOf('set_launcher_config')).toHaveLength(1);
    expect(mock.callsOf('set_launcher_config')[0].args.config).toEqual({ ...CONFIG, enable_discord_presence: true, hide_on_process_start: true });
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(screen.getByText('Settings auto-saved!')).toBeInTheDocument();

    mock.fail('set_launcher_config', { message: 'Other error: set_launcher_config is not implemented yet' });
    fireEvent.click(sw('Auto Updates'));
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(screen.getByText('Auto-save failed: Other error: set_launcher_config is not implemented yet')).toBeInTheDocument();
    expect(sw('Auto Updates')).toHaveAttribute('aria-checked', 'false');

    mock.answer('set_launcher_config', (args: Record<string, unknown>) => args.config);
    fireEvent.click(sw('Open Logs After Starting'));
    await act(() => vi.advanceTimersByTimeAsync(600));
    const last = mock.callsOf('set_launcher_config').at(-1)!.args.config;
    expect(last).toEqual({ ...CONFIG, enable_discord_presence: true, hide_on_process_start: true, auto_check_updates: false, open_logs_after_starting: true });
  });

  it('a game directory the launcher refuses is told in the dialog\'s language', async () => {
    await i18n.changeLanguage('de');
    const mock = bridge()
      .answer('plugin:dialog|open', '/home/ana')
      .fail('set_launcher_config', { message: "Other error: '/home/ana' cannot be used as the custom game directory: it is a protected folder" })
      .install();
    open('advanced');
    await userEvent.click(await screen.findByText('Wählen'));
    await waitFor(() => expect(mock.callsOf('set_launcher_config')).toHaveLength(1), { timeout: 3000 });
    expect(mock.callsOf('set_launcher_config')[0].args.config).toMatchObject({ custom_game_directory: '/home/ana' });
    expect(
      await screen.findByText(
        'Automatisches Speichern fehlgeschlagen: /home/ana kann nicht als Spieldatenordner dienen: er ist ein geschützter Ordner (ein Systemordner, ein Ordner mit Geheimnissen, dein Home-Ordner oder einer des Launchers selbst)',
      ),
    ).toBeInTheDocument();
  });

  it('a configuration without hooks gets three nulls; concurrent downloads 0 shows 3', async () => {
    const { hooks, ...noHooks } = CONFIG;
    void hooks;
    const mock = bridge(noHooks).install();
    open();
    expect(await screen.findByRole('slider', { name: 'Concurrent Downloads' })).toHaveValue('3');
    vi.useFakeTimers();
    fireEvent.click(sw('Discord Presence'));
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(mock.callsOf('set_launcher_config')[0].args.config).toMatchObject({ hooks: { pre_launch: null, wrapper: null, post_exit: null } });
  });

  it('hook fields refuse typing until "Enable editing" is confirmed; an emptied field stores null', async () => {
    const mock = bridge({ ...CONFIG, hooks: { pre_launch: 'echo hi', wrapper: null, post_exit: null } }).install();
    open('advanced');
    await userEvent.click(await screen.findByText('Show configuration'));
    const field = screen.getByRole('textbox', { name: 'Pre-Launch Hook' });
    expect(field).toHaveAttribute('title', 'Enable editing to modify this field');
    await userEvent.type(field, 'x');
    expect(field).toHaveValue('echo hi');
    const row = field.closest('[data-row]') as HTMLElement;
    await userEvent.click(within(row).getByText('Enable editing'));
    expect(screen.getByText("Editing the Pre-Launch hook can prevent the game from starting if misconfigured. Proceed only if you know what you're doing.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await userEvent.type(field, 'x');
    expect(field).toHaveValue('echo hi');
    await userEvent.click(within(row).getByText('Enable editing'));
    await userEvent.click(screen.getByRole('button', { name: 'Enable' }));
    expect(await screen.findByText('Pre-Launch editing enabled')).toBeInTheDocument();
    await userEvent.clear(field);
    await waitFor(() => expect(mock.callsOf('set_launcher_config').length).toBeGreaterThan(0));
    expect(mock.callsOf('set_launcher_config').at(-1)!.args.config).toMatchObject({ hooks: { pre_launch: null } });
    await userEvent.click(within(row).getByText('Disable editing'));
    await userEvent.type(field, 'y');
    expect(field).toHaveValue('');
  });

  it.each([
    ['de', 'discord', 'enable_discord_presence'],
    ['de', 'sprache', 'language'],
    ['en', 'hook', 'pre_launch'],
    ['en', 'schnee', 'snow'],
  ])('in the %s UI "%s" finds its row', async (lang, query, rowId) => {
    await i18n.changeLanguage(lang);
    const found = searchMatches(query, (k) => i18n.t(k) as string, (k) => i18n.getFixedT('en')(k) as string);
    expect([...found.values()].some((rows) => rows.has(rowId))).toBe(true);
  });

  it('searching shows "Search results" with only the matching rows', async () => {
    bridge().install();
    open();
    await screen.findByRole('switch', { name: 'Discord Presence' });
    // The whole word at once: typed key by key on a busy machine, the keys may come further apart
    // than the search's 150 ms wait, and "Search results" would first show the rows of "d" or "di".
    fireEvent.change(screen.getByPlaceholderText('Search settings...'), { target: { value: 'discord' } });
    expect(await screen.findByText('Search results')).toBeInTheDocument();
    expect(screen.getByText('"discord"')).toBeInTheDocument();
    expect(screen.getByRole('switch', { name: 'Discord Presence' })).toBeInTheDocument();
    expect(screen.queryByRole('switch', { name: 'Auto Updates' })).toBeNull();
    expect(screen.queryByText('Corner radius')).toBeNull();
  });

  it('opened on "debug" alone: only that tab, titled "Debug"', async () => {
    bridge().install();
    open('debug', true);
    expect(await screen.findByTestId('debug-tab')).toBeInTheDocument();
    expect(screen.getByRole('dialog', { name: 'Debug' })).toBeInTheDocument();
    expect(screen.queryByText('General')).toBeNull();
  });

  it.each([
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close modal' }))],
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
  ])('a switch flipped less than 100 ms before closing with %s is saved', async (_, closeIt) => {
    const mock = bridge().install();
    open();
    await screen.findByRole('switch', { name: 'Discord Presence' });
    vi.useFakeTimers();
    fireEvent.click(sw('Discord Presence'));
    await act(() => vi.advanceTimersByTimeAsync(90));
    act(closeIt);
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(mock.callsOf('set_launcher_config')).toHaveLength(1);
    expect(mock.callsOf('set_launcher_config')[0].args.config).toEqual({ ...CONFIG, enable_discord_presence: true });
    // Nothing more is sent once the dialog is gone.
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(mock.callsOf('set_launcher_config')).toHaveLength(1);
  });

  it('closing without a change sends nothing; a reopened dialog reads after the last save', async () => {
    let stored: Record<string, unknown> = CONFIG;
    let release: () => void = () => {};
    const mock = createMockBridge()
      .answer('get_launcher_config', () => stored)
      .answer('set_launcher_config', (args: Record<string, unknown>) =>
        new Promise((resolve) => {
          release = () => {
            stored = args.config as Record<string, unknown>;
            resolve(args.config);
          };
        }),
      )
      .answer('get_granted_permissions', [])
      .install();
    const view = open();
    await screen.findByRole('switch', { name: 'Discord Presence' });
    act(() => useSettingsDialog.getState().close());
    expect(mock.callsOf('set_launcher_config')).toHaveLength(0);
    view.unmount();

    const again = open();
    fireEvent.click(await screen.findByRole('switch', { name: 'Discord Presence' }));
    act(() => useSettingsDialog.getState().close());
    again.unmount();
    await waitFor(() => expect(mock.callsOf('set_launcher_config')).toHaveLength(1));
    const reads = mock.callsOf('get_launcher_config').length;
    open();
    // The save still runs: the new dialog waits for it before it reads.
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(mock.callsOf('get_launcher_config')).toHaveLength(reads);
    act(() => release());
    expect(await screen.findByRole('switch', { name: 'Discord Presence' })).toHaveAttribute('aria-checked', 'true');
  });

  it('the Debug tab\'s log level is picked, shown as "debug" when missing, and saved on a quick close', async () => {
    const mock = bridge().install();
    open('debug', true);
    const select = (await screen.findByRole('combobox', { name: 'Launcher log level' })) as HTMLSelectElement;
    expect(select.value).toBe('debug');
    expect([...select.options].map((o) => o.text)).toEqual(['Error', 'Warning', 'Info', 'Debug (default)', 'Trace (verbose)']);
    vi.useFakeTimers();
    fireEvent.change(select, { target: { value: 'trace' } });
    await act(() => vi.advanceTimersByTimeAsync(50));
    act(() => useSettingsDialog.getState().close());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(mock.callsOf('set_launcher_config')).toHaveLength(1);
    expect(mock.callsOf('set_launcher_config')[0].args.config).toEqual({ ...CONFIG, log_level: 'trace' });
  });

  it('an unknown tab opens "general"', async () => {
    bridge().install();
    open('nonsense');
    expect(await screen.findByText('Language, launcher behavior and downloads.')).toBeInTheDocument();
  });

  it.each([
    ['neither', [], false, false],
    ['the permission node', ['tandel.launcher.experimental'], false, true],
    ['the mode on', [], true, true],
  ])('"Experimental Mode" with %s: shown %s', async (_, granted, on, shown) => {
    bridge({ ...CONFIG, is_experimental: on }).answer('get_granted_permissions', granted).install();
    open();
    await screen.findByRole('switch', { name: 'Discord Presence' });
    if (shown) expect(await screen.findByRole('switch', { name: 'Experimental Mode' })).toBeInTheDocument();
    else {
      await act(() => new Promise((r) => setTimeout(r, 50)));
      expect(screen.queryByRole('switch', { name: 'Experimental Mode' })).toBeNull();
    }
  });

  it('a failed configuration read shows "Error Loading Settings" and "Try again" reads again', async () => {
    const mock = createMockBridge().install();
    open();
    expect(await screen.findByText('Error Loading Settings')).toBeInTheDocument();
    expect(screen.getByText('Other error: get_launcher_config is not implemented yet')).toBeInTheDocument();
    mock.answer('get_launcher_config', CONFIG).answer('get_granted_permissions', []);
    await userEvent.click(screen.getByText('Try again'));
    expect(await screen.findByRole('switch', { name: 'Discord Presence' })).toBeInTheDocument();
  });

  it('"Open directory" failing names the error', async () => {
    bridge().install();
    open();
    await userEvent.click(await screen.findByText('Open directory'));
    expect(await screen.findByText('Failed to open launcher directory: Other error: get_launcher_directory is not implemented yet')).toBeInTheDocument();
  });
});
