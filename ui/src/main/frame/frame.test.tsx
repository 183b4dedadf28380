import { beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { App } from '../App';
import { createMockBridge } from '../../test/mockBridge';
import { useWelcomeSkip } from '../stores/dialogs';
import { useAccountStore } from '../stores/accounts';
import { shortcutTarget } from './nav';
import { i18n } from '../../i18n';

function start(hash: string, accounts: object[] = []) {
  window.location.hash = hash;
  const mock = createMockBridge()
    .answer('get_accounts', accounts)
    .answer('get_active_account', accounts[0] ?? null)
    .answer('get_app_version', '0.9.0')
    .install();
  render(<App />);
  return mock;
}

beforeEach(() => {
  useWelcomeSkip.setState({ skipped: false });
  useAccountStore.setState(useAccountStore.getInitialState());
});

describe('main frame', () => {
  it('without an account shows the welcome screen until "Continue without an account"', async () => {
    start('#/play');
    expect(await screen.findByTestId('welcome')).toBeInTheDocument();
    await userEvent.click(screen.getByText('Continue without an account'));
    expect(screen.queryByTestId('welcome')).toBeNull();
    expect(screen.getByTestId('header-title')).toHaveTextContent('Play');
    expect(screen.getByText('Not signed in')).toBeInTheDocument();
  });

  it.each([
    ['comes with the page', []],
    ['is not there at the start', [{ id: 'u1', username: 'alex', minecraft_username: 'Alex', active: true }]],
  ])('the frame under a welcome that %s stays under a welcome shown on sign-out', async (_, accounts) => {
    start('#/play', accounts);
    // A welcome of the first window gets the frame beneath it once it has been painted.
    expect(await screen.findByTestId('header-title')).toHaveTextContent('Play');
    act(() => useAccountStore.setState({ activeAccount: { id: 'u1', username: 'alex', minecraft_username: 'Alex', active: true } }));
    await waitFor(() => expect(screen.queryByTestId('welcome')).toBeNull());
    const header = screen.getByTestId('header-title');
    act(() => useAccountStore.setState({ activeAccount: null }));
    expect(await screen.findByTestId('welcome')).toBeInTheDocument();
    expect(screen.getByTestId('header-title')).toBe(header);
  });

  it('the account button without an account speaks the chosen language', async () => {
    await i18n.changeLanguage('de');
    try {
      useWelcomeSkip.setState({ skipped: true });
      start('#/play');
      expect(await screen.findByText('Nicht angemeldet')).toBeInTheDocument();
      expect(screen.queryByText('Not signed in')).toBeNull();
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  it('with an active account shows the frame directly', async () => {
    start('#/play', [{ id: 'u1', username: 'alex', minecraft_username: 'Alex', active: true }]);
    expect(await screen.findByTestId('header-title')).toHaveTextContent('Play');
    expect(screen.queryByTestId('welcome')).toBeNull();
    expect(screen.getAllByText('Alex').length).toBeGreaterThan(0);
  });

  it('the empty route becomes #/play without a new history entry', async () => {
    window.location.hash = '';
    const before = window.history.length;
    createMockBridge().answer('get_accounts', []).answer('get_active_account', null).install();
    render(<App />);
    await screen.findByTestId('header-title');
    await waitFor(() => expect(window.location.hash).toBe('#/play'));
    expect(window.history.length).toBe(before);
  });

  it('the sync packs page is titled as its own heading in the title bar', async () => {
    useWelcomeSkip.setState({ skipped: true });
    start('#/sync-packs');
    expect(await screen.findByTestId('header-title')).toHaveTextContent(/^Sync Packs$/);
  });

  it('a profile page reached through profilesv2 highlights "Profiles"', async () => {
    start('#/profilesv2/x');
    await screen.findByTestId('header-title');
    expect(document.querySelector('[data-nav="profiles"]')).toHaveAttribute('aria-current', 'page');
    expect(document.querySelector('[data-nav="play"]')).not.toHaveAttribute('aria-current');
  });

  it('Ctrl+digit navigates; Ctrl+6 does nothing; in a text field Ctrl+2 types "2"', async () => {
    start('#/play');
    await screen.findByTestId('header-title');
    act(() => useWelcomeSkip.getState().skip());
    fireEvent.keyDown(window, { key: '6', ctrlKey: true });
    expect(window.location.hash).toBe('#/play');
    const input = document.createElement('input');
    document.body.appendChild(input);
    input.focus();
    await userEvent.keyboard('{Control>}2{/Control}');
    expect(window.location.hash).toBe('#/play');
    await userEvent.type(input, '2');
    expect(input.value).toBe('2');
    input.remove();
    fireEvent.keyDown(window, { key: '2', ctrlKey: true });
    await waitFor(() => expect(window.location.hash).toBe('#/profiles'));
    expect(screen.getByTestId('header-title')).toHaveTextContent('Profiles');
  });

  it.each([
    ['the close request is taken', null, 0],
    ['the close request fails', { message: 'gone' }, 1],
  ])('the close button asks for the window\'s own close (an open clip editor is closed first there): %s', async (_, failure, exits) => {
    useWelcomeSkip.setState({ skipped: true });
    const mock = start('#/play');
    if (failure) mock.fail('plugin:window|close', failure);
    await userEvent.click(await screen.findByTitle('Close'));
    await waitFor(() => expect(mock.callsOf('plugin:window|close')).toHaveLength(1));
    await waitFor(() => expect(mock.callsOf('plugin:process|exit')).toHaveLength(exits));
    if (exits) expect(mock.callsOf('plugin:process|exit')[0].args).toEqual({ code: 0 });
    expect(mock.callsOf('plugin:window|close')[0].args).toEqual({});
  });

  it('the shortcut rule', () => {
    const ev = (o: Partial<KeyboardEventInit>, target?: HTMLElement) => {
      const e = new KeyboardEvent('keydown', o);
      if (target) Object.defineProperty(e, 'target', { value: target });
      return e;
    };
    expect(shortcutTarget(ev({ key: '1', ctrlKey: true }), 5)).toBe(0);
    expect(shortcutTarget(ev({ key: '5', metaKey: true }), 5)).toBe(4);
    expect(shortcutTarget(ev({ key: '6', ctrlKey: true }), 5)).toBeNull();
    expect(shortcutTarget(ev({ key: '1', ctrlKey: true, shiftKey: true }), 5)).toBeNull();
    expect(shortcutTarget(ev({ key: '1', ctrlKey: true, altKey: true }), 5)).toBeNull();
    expect(shortcutTarget(ev({ key: '2', ctrlKey: true }, document.createElement('textarea')), 5)).toBeNull();
  });
});
