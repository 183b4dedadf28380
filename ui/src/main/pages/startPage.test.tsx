import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import changelog from '../../test/fixtures/changelog.json';
import { createMockBridge, stateEvent } from '../../test/mockBridge';
import { i18n } from '../../i18n';
import { useProfileStore } from '../stores/profiles';
import { useVersionSelection } from '../stores/versionSelection';
import { useLaunchStore } from '../stores/launchState';
import { useAccountStore } from '../stores/accounts';
import { Changelog, LaunchBar } from './StartPage';
import { greetingKey, LAST_IDLE_KEY, loadFeaturedServer, normaliseProgress, pickCalmIdle, resetLauncherApiForTests, shownProfile } from './startPageLogic';
import type { Profile } from '../stores/types';
import { formatPlayTime } from '../../shared/numbers';

const profile = (id: string, extra: Partial<Profile> = {}): Profile => ({ id, name: `Profile ${id}`, game_version: '1.21.1', loader: 'fabric', ...extra });

function inRouter(el: React.ReactElement) {
  const router = createMemoryRouter([{ path: '/', element: el }, { path: '/profiles', element: <div>profiles</div> }]);
  return render(<RouterProvider router={router} />);
}

beforeEach(() => {
  useProfileStore.setState(useProfileStore.getInitialState());
  useVersionSelection.setState({ selectedVersion: '' });
  useLaunchStore.setState({ byProfile: {} });
  useAccountStore.setState(useAccountStore.getInitialState());
});
afterEach(() => vi.unstubAllGlobals());

describe('start page rules', () => {
  it.each([
    [4, 'play.greeting_late'],
    [5, 'play.greeting_morning'],
    [12, 'play.greeting_day'],
    [18, 'play.greeting_evening'],
    [22, 'play.greeting_late'],
  ])('hour %i greets with %s', (hour, key) => {
    expect(greetingKey(hour)).toBe(key);
    if (hour === 4 || hour === 22) expect(i18n.t(key)).toBe('Still up?');
  });

  it.each([
    [37, 0.37],
    [0.37, 0.37],
    [140, 1],
    [-3, 0],
  ])('progress %d is %d', (given, shown) => {
    expect(normaliseProgress(given)).toBeCloseTo(shown);
  });

  it.each([
    [0, 'en', '—'],
    [null, 'en', '—'],
    [9000, 'en', '2h 30m'],
    [60, 'en', '1m'],
    [9000, 'de', '2 Std. 30 Min.'],
    [36000, 'en', '10h'],
    [45000, 'de', '12 Std. 30 Min.'],
  ])('play time %s in %s shows %s', (seconds, language, text) => {
    expect(formatPlayTime(seconds, language)).toBe(text);
  });

  it('two page loads in a row never start with the same calm idle', () => {
    const first = pickCalmIdle(localStorage, () => 0);
    const second = pickCalmIdle(localStorage, () => 0);
    const third = pickCalmIdle(localStorage, () => 0.99);
    expect(second).not.toBe(first);
    expect(third).not.toBe(second);
    expect(localStorage.getItem(LAST_IDLE_KEY)).toBe(third);
  });

  it('a deleted selectedVersion falls back to the selection', () => {
    const a = profile('a');
    const b = profile('b');
    expect(shownProfile([a, b], 'gone', b)).toBe(b);
    expect(shownProfile([a, b], 'gone', null)).toBe(a);
    expect(shownProfile([], 'gone', null)).toBeNull();
  });
});

describe('launch bar', () => {
  it('with no profiles the picker and Play are disabled and read "No profile"', () => {
    createMockBridge().install();
    useProfileStore.setState({ profiles: [], loading: false });
    inRouter(<LaunchBar />);
    expect(screen.getByTestId('profile-picker')).toBeDisabled();
    expect(screen.getByTestId('play-button')).toBeDisabled();
    expect(screen.getByText('No profile')).toBeInTheDocument();
  });

  it('a stored selectedVersion of a deleted profile is overwritten with the shown one', async () => {
    createMockBridge().install();
    const b = profile('b', { playtime_seconds: 9000, mod_count: 12 });
    useProfileStore.setState({ profiles: [profile('a'), b], selectedProfile: b, loading: false });
    useVersionSelection.setState({ selectedVersion: 'deleted' });
    inRouter(<LaunchBar />);
    expect(screen.getByText('Profile b')).toBeInTheDocument();
    expect(screen.getByText('fabric 1.21.1 · 12 mods · 2h 30m')).toBeInTheDocument();
    await waitFor(() => expect(useVersionSelection.getState().selectedVersion).toBe('b'));
    expect(JSON.parse(localStorage.getItem('version-selection-storage')!).state.selectedVersion).toBe('b');
  });

  it('reads the shown profile\'s mod count again each time it shows, one mod and more by the plural rules', async () => {
    let count = 1;
    const mock = createMockBridge()
      .answer('get_all_profiles_and_last_played', () => ({ all_profiles: [profile('a', { mod_count: count })], last_played_profile_id: null }))
      .install();
    // The list as read before an install into "a".
    useProfileStore.setState({ profiles: [profile('a', { mod_count: 0 })], loading: false });
    const first = inRouter(<LaunchBar />);
    expect(await screen.findByText('fabric 1.21.1 · 1 mod · —')).toBeInTheDocument();
    first.unmount();
    count = 2;
    inRouter(<LaunchBar />);
    expect(await screen.findByText('fabric 1.21.1 · 2 mods · —')).toBeInTheDocument();
    expect(mock.callsOf('get_all_profiles_and_last_played')).toHaveLength(2);
  });

  it.each([
    [37, '37 %'],
    [0.37, '37 %'],
    [140, '100 %'],
  ])('a progress event of %d shows %s', async (progress, text) => {
    const mock = createMockBridge().install();
    useProfileStore.setState({ profiles: [profile('a')], loading: false });
    useLaunchStore.getState().startButtonLaunch('a', 'Starting profile...');
    inRouter(<LaunchBar />);
    expect(screen.getByTestId('launch-progress')).toHaveTextContent('4 %');
    await waitFor(() => expect(mock.listenerCount('state_event')).toBeGreaterThan(0));
    act(() => mock.emit('state_event', stateEvent({ target_id: 'a', progress })));
    expect(screen.getByTestId('launch-progress')).toHaveTextContent(text);
    expect(screen.getByTestId('play-button')).toHaveTextContent('Stop');
    act(() => useLaunchStore.getState().endButtonLaunch('a'));
  });
});

describe('change log', () => {
  // The launcher API as an endpoint file moves it: the page reads there, nowhere else.
  const MOVED = 'http://127.0.0.1:4321/mod/api/launcher';
  beforeEach(() => {
    resetLauncherApiForTests();
    createMockBridge().answer('get_launcher_api', MOVED).install();
  });

  it('reads the changelog and the server list under the launcher API the core names', async () => {
    const fetched: string[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string) => {
        fetched.push(url);
        if (url.endsWith('/servers.json')) return new Response(JSON.stringify({ servers: [{ name: ' ', address: '' }, { name: ' Hub ', address: 'play.example.net' }] }));
        return new Response(JSON.stringify(changelog), { status: 200 });
      }),
    );
    render(<Changelog />);
    expect(await screen.findAllByTestId('changelog-entry')).toHaveLength(8);
    expect(await loadFeaturedServer()).toEqual({ name: 'Hub', address: 'play.example.net' });
    expect(fetched).toEqual([`${MOVED}/changelog.json`, `${MOVED}/servers.json`]);
  });

  it('without an answer from the core the changelog says it cannot be reached and nothing is fetched', async () => {
    resetLauncherApiForTests();
    createMockBridge().fail('get_launcher_api', { message: 'not allowed' }).install();
    const fetcher = vi.fn();
    vi.stubGlobal('fetch', fetcher);
    render(<Changelog />);
    expect(await screen.findByText("The changelog can't be reached right now.")).toBeInTheDocument();
    expect(fetcher).not.toHaveBeenCalled();
  });

  it.each([
    ['en', 'New start page'],
    ['de', 'Neue Startseite'],
  ])('shows 8 entries in %s', async (lang, firstLine) => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify(changelog), { status: 200 })));
    await i18n.changeLanguage(lang);
    render(<Changelog />);
    expect(await screen.findAllByTestId('changelog-entry')).toHaveLength(8);
    expect(screen.getByText(`- ${firstLine}`)).toBeInTheDocument();
    expect(screen.getAllByText(lang === 'de' ? 'Neu' : 'New')).toHaveLength(1);
    await i18n.changeLanguage('en');
  });

  it.each([
    ['a failed request', () => Promise.reject(new TypeError('offline'))],
    ['a 404', async () => new Response('nope', { status: 404 })],
    ['malformed JSON', async () => new Response('{"broken', { status: 200 })],
  ])('%s shows that the changelog cannot be reached', async (_n, impl) => {
    vi.stubGlobal('fetch', vi.fn(impl));
    render(<Changelog />);
    expect(await screen.findByText("The changelog can't be reached right now.")).toBeInTheDocument();
  });
});
