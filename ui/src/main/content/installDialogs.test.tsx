import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { GlobalModalHost, closeAllModals } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { setBridgeImplementation } from '../../shared/bridge';
import { createMockBridge } from '../../test/mockBridge';
import { useUiPreferenceStore } from '../../stores/uiPreferences';
import { useProfileStore } from '../stores/profiles';
import type { Profile } from '../stores/types';
import { openProfileChooser } from './InstallDialogs';

const PROJECT = { project_id: 'm1', title: 'Sodium', project_type: 'mod', source: 'Modrinth' as const };
const VERSION = {
  id: 'v1',
  project_id: 'm1',
  source: 'Modrinth' as const,
  name: 'Sodium 0.6',
  version_number: '0.6',
  dependencies: [],
  game_versions: ['1.21.1'],
  loaders: ['fabric'],
  files: [{ filename: 'sodium.jar', url: 'https://cdn.modrinth.com/sodium.jar', size: 1, hashes: { sha1: 'abc' }, primary: true }],
  date_published: '2024-05-01T00:00:00Z',
  downloads: 1,
  release_type: 'release',
  url: '',
};
// Buttons are found by their text: role queries over the 20 rows are slow on a loaded machine.
// Names sort as their numbers do; every fifth is a Forge 1.20.1 profile.
const profilesOf = (n: number): Profile[] =>
  Array.from({ length: n }, (_, i) => ({
    id: `p${i}`,
    name: `World ${String(i).padStart(2, '0')}`,
    game_version: i % 5 === 4 ? '1.20.1' : '1.21.1',
    loader: i % 5 === 4 ? 'forge' : 'fabric',
  }));

/** The chooser's new-profile form for the given profiles, with the copy list opened. */
function openForm(profiles: Profile[]) {
  render(
    <>
      <GlobalModalHost />
      <GlobalToaster />
    </>,
  );
  act(() => openProfileChooser({ project: PROJECT, version: VERSION, profiles, flags: {}, install: async () => true, navigate: () => undefined }));
  fireEvent.click(screen.getByText('New Profile'));
  fireEvent.click(screen.getByText('Copy settings from existing profile'));
  return screen.getByTestId('copy-source-list');
}
/** A backend whose `command` answers the new profile's id, and that installs into it. */
const backendMaking = (command: 'copy_profile' | 'create_profile', id: string) =>
  createMockBridge()
    .answer(command, id)
    .answer('install_content_to_profile', null)
    .answer('get_all_profiles_and_last_played', { all_profiles: [], last_played_profile_id: null })
    .install();
const rowNames = () => screen.queryAllByTestId('copy-source-row').map((r) => within(r).getByText(/^World/).textContent);

beforeEach(() => {
  useUiPreferenceStore.getState().setPreferences({ profilesTabSortBy: 'name' });
  useProfileStore.setState({ profiles: [], loading: false, error: null });
});
afterEach(() => {
  setBridgeImplementation(null);
  closeAllModals();
});

describe('"Copy settings from existing profile"', () => {
  it('shows 9 at a time, "Show N more" adds up to 9, and the search narrows and starts again at 9', () => {
    const list = openForm(profilesOf(20));
    expect(within(list).getByText('Copy from profile (20)')).toBeInTheDocument();
    expect(rowNames()).toEqual(Array.from({ length: 9 }, (_, i) => `World 0${i}`));
    fireEvent.click(screen.getByText('Show 9 more'));
    expect(rowNames()).toHaveLength(18);
    fireEvent.click(screen.getByText('Show 2 more'));
    expect(rowNames()).toHaveLength(20);
    expect(screen.queryByText(/^Show \d+ more$/)).toBeNull();

    // Loader and game version are searched too: the four Forge 1.20.1 profiles.
    fireEvent.change(within(list).getByPlaceholderText('Search profiles...'), { target: { value: 'FORGE' } });
    expect(rowNames()).toEqual(['World 04', 'World 09', 'World 14', 'World 19']);
    expect(within(list).getByText('Copy from profile (4)')).toBeInTheDocument();
    fireEvent.change(within(list).getByPlaceholderText('Search profiles...'), { target: { value: '1.21' } });
    expect(rowNames()).toHaveLength(9);
    expect(screen.getByText('Show 7 more')).toBeInTheDocument();
    fireEvent.change(within(list).getByPlaceholderText('Search profiles...'), { target: { value: 'nothing like it' } });
    expect(rowNames()).toEqual([]);
    expect(within(list).getByText('No profiles found')).toBeInTheDocument();
  });

  it('a profile picked past the first page is copied under the new name; a second click on it picks none', async () => {
    const mock = backendMaking('copy_profile', 'copy-id');
    const list = openForm(profilesOf(12));
    fireEvent.change(screen.getByPlaceholderText('Enter name for new profile'), { target: { value: 'Copied' } });
    fireEvent.click(screen.getByText('Show 3 more'));
    const eleventh = screen.getAllByTestId('copy-source-row')[10];
    fireEvent.click(eleventh);
    expect(eleventh).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByText('Copy existing profile and install Sodium v0.6 to new profile')).toBeInTheDocument();
    fireEvent.click(eleventh);
    expect(eleventh).toHaveAttribute('aria-pressed', 'false');
    expect(screen.getByText('Install Sodium v0.6 as new profile')).toBeInTheDocument();
    fireEvent.click(within(list).getAllByTestId('copy-source-row')[10]);
    fireEvent.click(screen.getByText('Create Profile'));
    await waitFor(() => expect(mock.callsOf('install_content_to_profile')).toHaveLength(1));
    expect(mock.callsOf('copy_profile').map((c) => c.args)).toEqual([{ params: { source_profile_id: 'p10', new_profile_name: 'Copied' } }]);
    expect(mock.callsOf('create_profile')).toHaveLength(0);
    expect(mock.callsOf('install_content_to_profile')[0].args.payload).toMatchObject({ profile_id: 'copy-id', version_id: 'v1' });
  });

  it('with no profiles the list says a new empty profile is created, and one is', async () => {
    const mock = backendMaking('create_profile', 'new-id');
    const list = openForm([]);
    expect(within(list).getByText('There are no profiles to copy from. Without a source, a new empty profile is created.')).toBeInTheDocument();
    expect(within(list).queryByPlaceholderText('Search profiles...')).toBeNull();
    fireEvent.change(screen.getByPlaceholderText('Enter name for new profile'), { target: { value: 'Fresh' } });
    fireEvent.click(screen.getByText('Create Profile'));
    await waitFor(() => expect(mock.callsOf('install_content_to_profile')).toHaveLength(1));
    expect(mock.callsOf('create_profile')[0].args).toEqual({ params: { name: 'Fresh', game_version: '1.21.1', loader: 'fabric' } });
    expect(mock.callsOf('copy_profile')).toHaveLength(0);
  });
});

describe('the profiles a mod can go to', () => {
  it('come first with "Install"; the others stay listed, dimmed, with the reason in its place and nothing to press', async () => {
    let installed: string[] = [];
    render(<GlobalModalHost />);
    const profiles: Profile[] = [
      { id: 'vanilla', name: 'A Vanilla', game_version: '1.21.1', loader: 'vanilla' },
      { id: 'forge', name: 'B Forge', game_version: '1.21.1', loader: 'forge' },
      { id: 'fabric', name: 'C Fabric', game_version: '1.21.1', loader: 'fabric' },
    ];
    act(() =>
      openProfileChooser({
        project: PROJECT,
        profiles,
        flags: {},
        problems: { vanilla: 'Vanilla profiles load no mods', forge: 'No version for Forge' },
        install: async (p) => ((installed = [...installed, p.id]), true),
        navigate: () => undefined,
      }),
    );
    const rows = screen.getAllByTestId('chooser-row');
    expect(rows.map((r) => within(r).getByText(/^[ABC] /).textContent)).toEqual(['C Fabric', 'A Vanilla', 'B Forge']);
    expect(within(rows[1]).getByText('Vanilla profiles load no mods')).toBeInTheDocument();
    expect(within(rows[2]).getByText('No version for Forge')).toBeInTheDocument();
    expect(rows.slice(1).every((r) => within(r).queryByText('Install') === null)).toBe(true);
    fireEvent.click(within(rows[0]).getByText('Install'));
    await waitFor(() => expect(installed).toEqual(['fabric']));
  });
});

describe('a new profile made with the content', () => {
  it('ends with a toast naming the profile and what went into it', async () => {
    backendMaking('create_profile', 'new-id');
    openForm([]);
    fireEvent.change(screen.getByPlaceholderText('Enter name for new profile'), { target: { value: 'From Mod' } });
    fireEvent.click(screen.getByText('Create Profile'));
    expect(await screen.findByText("Successfully created profile 'From Mod' and installed Sodium!")).toBeInTheDocument();
  });
});
