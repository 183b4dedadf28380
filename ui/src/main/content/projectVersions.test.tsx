import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { setBridgeImplementation } from '../../shared/bridge';
import { createMockBridge } from '../../test/mockBridge';
import { useProfileStore } from '../stores/profiles';
import { ProjectPage } from './ProjectPage';

const project = (type: string) => ({ id: 'p1', slug: 'proj', title: 'Proj', project_type: type, body: 'About it', organization: null, categories: [], game_versions: [], loaders: [] });
const ver = (i: number, game: string, loaders: string[], type = 'release') => ({
  id: `v${i}`,
  project_id: 'p1',
  source: 'Modrinth',
  name: `Build ${i}`,
  version_number: `${i}.0`,
  dependencies: [],
  game_versions: [game],
  loaders,
  files: [{ filename: `b${i}.jar`, url: `https://cdn.modrinth.com/b${i}.jar`, size: 1, hashes: { sha1: `s${i}` }, primary: true }],
  // Build 0 is the newest.
  date_published: new Date(Date.UTC(2025, 0, 1) - i * 86400e3).toISOString(),
  downloads: 1,
  release_type: type,
  url: '',
});
// 23 versions: four game versions in turn, Fabric and (as the platform writes it) "Forge" in turn, every fourth a beta.
const VERSIONS = Array.from({ length: 23 }, (_, i) => ver(i, ['1.20.2', '1.20.10', '1.19.4', '1.21.1'][i % 4], [i % 2 ? 'Forge' : 'fabric'], i % 4 === 3 ? 'beta' : 'release'));

async function showVersions(type: string, versions: unknown[]) {
  createMockBridge()
    .answer('get_modrinth_project_details', [project(type)])
    .answer('get_modrinth_project_members', [])
    .answer('get_modrinth_mod_versions', [])
    .answer('set_discord_state', null)
    .answer('get_mod_versions_unified_command', { versions, total_count: versions.length })
    .install();
  const router = createMemoryRouter([{ path: '/', element: <ProjectPage source="modrinth" projectId="p1" onBack={() => undefined} /> }]);
  render(<RouterProvider router={router} />);
  fireEvent.click(await screen.findByRole('tab', { name: 'Versions' }));
  return screen.findByTestId('version-list');
}
const rows = (list: HTMLElement) => within(list).queryAllByRole('row').slice(1);
const pick = (list: HTMLElement, label: string, value: string) => fireEvent.change(within(list).getByRole('combobox', { name: label }), { target: { value } });
const optionsOf = (list: HTMLElement, label: string) => within(within(list).getByRole('combobox', { name: label })).getAllByRole('option').map((o) => o.textContent);
const chips = (list: HTMLElement) => {
  const row = within(list).queryByTestId('version-filter-chips');
  return row ? within(row).getAllByRole('button').map((b) => b.textContent?.trim()) : [];
};

beforeEach(() => useProfileStore.setState({ profiles: [], loading: false, error: null }));
afterEach(() => setBridgeImplementation(null));

describe('project page Versions tab', () => {
  it('one choice per filter, loaders in any letter case, chips that remove their filter, "Clear All", 10 rows at a time', async () => {
    const list = await showVersions('mod', VERSIONS);
    expect(within(list).getByText('23 versions')).toBeInTheDocument();
    expect(rows(list)).toHaveLength(10);
    fireEvent.click(within(list).getByRole('button', { name: 'Load More (13 more)' }));
    expect(rows(list)).toHaveLength(20);
    expect(optionsOf(list, 'All Game Versions')).toEqual(['All Game Versions', '1.21.1', '1.20.10', '1.20.2', '1.19.4']);
    expect(optionsOf(list, 'All Loaders')).toEqual(['All Loaders', 'fabric', 'forge']);
    expect(chips(list)).toEqual([]);

    // A second game version replaces the first.
    pick(list, 'All Game Versions', '1.20.2');
    pick(list, 'All Game Versions', '1.19.4');
    expect(within(list).getByRole('combobox', { name: 'All Game Versions' })).toHaveValue('1.19.4');
    expect(within(list).getByText('6 versions')).toBeInTheDocument();
    pick(list, 'All Loaders', 'fabric');
    pick(list, 'All Loaders', 'forge');
    // 1.19.4 are builds 2, 6, 10, 14, 18, 22: all Fabric, so "forge" leaves none.
    expect(within(list).getByText('No versions match the selected filters.')).toBeInTheDocument();
    expect(within(list).getByText('0 versions')).toBeInTheDocument();
    expect(chips(list)).toEqual(['1.19.4', 'forge', 'Clear All']);

    fireEvent.click(within(within(list).getByTestId('version-filter-chips')).getByRole('button', { name: '1.19.4' }));
    expect(within(list).getByRole('combobox', { name: 'All Game Versions' })).toHaveValue('');
    // "Forge" as the platform writes it passes the lower-case choice: the 11 odd builds, all shown
    // as the list was grown to 20 rows.
    expect(within(list).getByText('11 versions')).toBeInTheDocument();
    expect(rows(list).map((r) => within(r).getByText(/^Build/).textContent)).toEqual(Array.from({ length: 11 }, (_, k) => `Build ${2 * k + 1}`));
    // Betas are builds 3, 7, 11, 15, 19: Forge, 1.21.1.
    pick(list, 'Type', 'beta');
    expect(within(list).getByText('5 versions')).toBeInTheDocument();
    expect(chips(list)).toEqual(['Beta', 'forge', 'Clear All']);
    pick(list, 'All Game Versions', '1.21.1');
    expect(within(list).getByText('5 versions')).toBeInTheDocument();
    pick(list, 'All Game Versions', '1.20.10');
    expect(within(list).getByText('0 versions')).toBeInTheDocument();

    fireEvent.click(within(list).getByRole('button', { name: 'Clear All' }));
    expect(chips(list)).toEqual([]);
    expect(within(list).getByText('23 versions')).toBeInTheDocument();
    expect(within(list).getByRole('combobox', { name: 'All Loaders' })).toHaveValue('');
    expect(within(list).getByRole('combobox', { name: 'Type' })).toHaveValue('all');
  });

  it('a project whose versions name no loader has no loader filter; one version is counted as one', async () => {
    const list = await showVersions('resourcepack', [ver(0, '1.21.1', [])]);
    expect(within(list).getByText('1 version')).toBeInTheDocument();
    expect(within(list).queryByRole('combobox', { name: 'All Loaders' })).toBeNull();
    expect(optionsOf(list, 'All Game Versions')).toEqual(['All Game Versions', '1.21.1']);
  });
});
