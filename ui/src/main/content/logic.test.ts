import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setBridgeImplementation } from '../../shared/bridge';
import { i18n } from '../../i18n';
import { createMockBridge } from '../../test/mockBridge';
import { emptyPerType, searchStartValues, type ProjectType, type SearchFields } from '../stores/contentSearch';
import type { Profile } from '../stores/types';
import { buildSearchParams, categoryExists, fetchTags, formatCount, formatSince, loaderSupports, resetTagsForTests, targetEffect, toggleCoupled, type Tags } from './searchLogic';
import {
  bestVersion,
  contentTypeOf,
  hasIris,
  mapLimited,
  missingDependencies,
  missingDependencyList,
  newProfileGameVersion,
  newProfileLoader,
  targetProblems,
  type UnifiedVersion,
} from './installLogic';
import { checkStatuses, projectRequest } from './statusLogic';
import { gameVersionOptions, isRelease, START_DROPDOWN } from './hitVersionsLogic';
import {
  asListed,
  batchUpdateMessage,
  canUpdateAlone,
  displayPlatform,
  itemAfterToggle,
  togglePayload,
  uninstallPayload,
  updateCheckRequest,
  updateKey,
  usableUpdates,
  useContentCache,
  type LocalContentItem,
  type LocalContentType,
} from './localContent';
import { condenseVersions, cfLoaderName, cfProjectType, fromCurseForge, loadProject } from './projectLogic';

const tags: Tags = {
  categories: [
    { name: 'adventure', project_type: 'mod', header: 'categories' },
    { name: 'adventure', project_type: 'modpack', header: 'categories' },
    { name: 'adventure', project_type: 'datapack', header: 'categories' },
    { name: 'realistic', project_type: 'resourcepack', header: 'categories' },
    { name: '16x', project_type: 'resourcepack', header: 'resolutions' },
  ],
  loaders: [
    { name: 'fabric', supported_project_types: ['mod', 'modpack'] },
    { name: 'iris', supported_project_types: ['shader'] },
  ],
  game_versions: [
    { version: '24w10a', version_type: 'snapshot', date: '2024-03-06T00:00:00Z' },
    { version: '1.20.4', version_type: 'release', date: '2023-12-07T00:00:00Z' },
    { version: '1.20.1', version_type: 'release', date: '2023-06-12T00:00:00Z' },
  ],
};
const ALL: ProjectType[] = ['modpack', 'mod', 'resourcepack', 'shader', 'datapack'];

describe('search request', () => {
  const base = { ...searchStartValues(), searchTerm: 'sodium' };
  it.each([
    ['two game versions: only the first', { selectedGameVersions: ['1.20.1', '1.19.4'] }, 'Modrinth', { game_version: '1.20.1' }],
    [
      'CurseForge with loaders and no version: the newest release tag',
      { selectedLoadersByProjectType: { ...emptyPerType(), mod: ['fabric'] } },
      'CurseForge',
      { game_version: '1.20.4', mod_loaders: ['fabric'] },
    ],
    ['Server ticked: required', { filterServerRequired: true }, 'Modrinth', { server_side_filter: 'required' }],
  ] as [string, Partial<SearchFields>, 'Modrinth' | 'CurseForge', Record<string, unknown>][])('%s', (_n, change, source, expected) => {
    const p = buildSearchParams({ ...base, ...change }, source, 0, tags.game_versions);
    expect(p).toMatchObject(expected);
    expect(p).toMatchObject({ query: 'sodium', source, project_type: 'Mod', limit: 20, offset: 0, sort: 'Relevance' });
  });

  it('leaves absent filters out', () => {
    const p = buildSearchParams(base, 'Modrinth', 40, tags.game_versions);
    expect(Object.keys(p).sort()).toEqual(['limit', 'offset', 'project_type', 'query', 'sort', 'source']);
    expect(p.offset).toBe(40);
  });
});

describe("a hit's game-version list", () => {
  const loaded = [{ game_versions: ['1.21.1'] }, { game_versions: ['24w10a', '1.21.1'] }, { game_versions: ['1.20.1'] }];
  it.each([
    ['1.21.1 ticked in the sidebar', ['1.21.1'], false, false, '', ['1.21.1']],
    ['nothing ticked', [], false, false, '', ['1.21.1', '1.20.1']],
    ['nothing ticked, the sidebar showing snapshots', [], true, false, '', ['24w10a', '1.21.1', '1.20.1']],
    ['"Show All Versions" over a ticked 1.21.1', ['1.21.1'], false, true, '', ['24w10a', '1.21.1', '1.20.1']],
    ['typed text, any letter case', [], false, true, 'W10', ['24w10a']],
    ['typed text within the narrowed list', [], false, false, ' 1.2 ', ['1.21.1', '1.20.1']],
    ['typed text matching nothing shown', ['1.21.1'], false, false, '1.20', []],
  ])('%s', (_what, sidebarVersions, sidebarSnapshots, showAllGameVersions, gameVersionSearchTerm, expected) => {
    const dropdown = { ...START_DROPDOWN, showAllGameVersions, gameVersionSearchTerm };
    expect(gameVersionOptions(loaded, { sidebarVersions, sidebarSnapshots, tags: tags.game_versions, dropdown })).toEqual(expected);
  });
  it.each([
    ['1.20.4', true],
    ['24w10a', false],
    ['1.21.5', true],
    ['25w14craftmine', false],
    ['1.21.5-pre1', false],
  ])('%s is a release: %s (the tag list, else the form)', (version, release) => {
    expect(isRelease(version, tags.game_versions)).toBe(release);
  });
});

describe('filter coupling', () => {
  it('a category ticked on mods is ticked on every allowed type having it, and unticked everywhere', () => {
    const on = toggleCoupled(emptyPerType(), 'adventure', 'mod', ALL, categoryExists(tags));
    expect(on).toEqual({ ...emptyPerType(), mod: ['adventure'], modpack: ['adventure'], datapack: ['adventure'] });
    expect(toggleCoupled(on, 'adventure', 'datapack', ALL, categoryExists(tags))).toEqual(emptyPerType());
  });

  it('a loader follows the types it supports', () => {
    expect(toggleCoupled(emptyPerType(), 'fabric', 'mod', ALL, loaderSupports(tags))).toEqual({ ...emptyPerType(), mod: ['fabric'], modpack: ['fabric'] });
  });

  it('a Fabric profile chosen on the shader tab sets only the game version', () => {
    const fabric = { id: 'p', name: 'F', game_version: '1.21.1', loader: 'fabric' } as Profile;
    const s = { projectType: 'shader' as const, selectedLoadersByProjectType: emptyPerType() };
    expect(targetEffect(s, fabric)).toEqual({ selectedGameVersions: ['1.21.1'] });
    expect(targetEffect({ ...s, projectType: 'mod' }, fabric)).toEqual({
      selectedGameVersions: ['1.21.1'],
      selectedLoadersByProjectType: { ...emptyPerType(), mod: ['fabric'] },
    });
  });
});

describe('numbers', () => {
  it.each([
    [1500, 'en', '1.5k'],
    [1500, 'de', '1,5k'],
    [15_300, 'en', '15k'],
    [2_340_000, 'en', '2.3M'],
    [1_000_000_000, 'en', '1B'],
    [999, 'en', '999'],
  ])('%d in %s is %s', (n, lang, text) => expect(formatCount(n, lang)).toBe(text));

  // Each step's last value and the next step's first, in the languages' own short units.
  const NOW = Date.parse('2026-06-01T12:00:00Z');
  const ago = (seconds: number) => new Date(NOW - seconds * 1000).toISOString();
  const DAY = 86400;
  it.each([
    [ago(0), 'en', '0s'],
    [ago(59), 'en', '59s'],
    [ago(60), 'en', '1m'],
    [ago(3599), 'en', '59m'],
    [ago(3600), 'en', '1h'],
    [ago(DAY - 1), 'en', '23h'],
    [ago(DAY), 'en', '1d'],
    [ago(30 * DAY - 1), 'en', '29d'],
    [ago(30 * DAY), 'en', '1mo'],
    [ago(365 * DAY - 1), 'en', '12mo'],
    [ago(365 * DAY), 'en', '1y'],
    [ago(59), 'de', '59 Sek.'],
    [ago(3599), 'de', '59 Min.'],
    [ago(5 * 3600), 'de', '5 Std.'],
    [ago(29 * DAY), 'de', '29 Tg.'],
    [ago(90 * DAY), 'de', '3 Mon.'],
    [ago(2 * 365 * DAY), 'de', '2 J.'],
    [ago(30), 'ru', '30 с'],
    [ago(2 * 365 * DAY), 'ru', '2 г.'],
    [ago(5 * 365 * DAY), 'ru', '5 л.'],
    [ago(21 * 365 * DAY), 'ru', '21 г.'],
    [ago(365 * DAY), 'pl', '1 r.'],
    [ago(3 * 365 * DAY), 'pl', '3 l.'],
    [ago(DAY), 'it', '1 g'],
    [ago(4 * DAY), 'it', '4 gg'],
    [ago(30 * DAY), 'es', '1 mes'],
    [ago(60 * DAY), 'pt', '2 meses'],
    [ago(365 * DAY), 'fr', '1 an'],
    [ago(3 * 365 * DAY), 'tr', '3 yıl'],
    [ago(2 * 3600), 'hi', '2 घं'],
    // A date after now reads as no time at all; years past a thousand are grouped as the counts are.
    [new Date(NOW + 5000).toISOString(), 'en', '0s'],
    ['0001-01-01T00:00:00Z', 'de', '2.026 J.'],
    [null, 'en', '–'],
    ['', 'de', '–'],
    ['not a date', 'ru', '–'],
  ])('%s in %s is %s', (iso, lang, text) => expect(formatSince(iso, NOW, lang)).toBe(text));
});

describe('tags', () => {
  afterEach(() => {
    setBridgeImplementation(null);
    resetTagsForTests();
  });
  it('two requests at once make one command call', async () => {
    const mock = createMockBridge().answer('get_modrinth_tags_command', tags).install();
    const [a, b] = await Promise.all([fetchTags(), fetchTags()]);
    expect(a).toEqual(b);
    expect(mock.callsOf('get_modrinth_tags_command')).toHaveLength(1);
    expect(mock.callsOf('get_modrinth_tags_command')[0].args).toEqual({});
  });
});

describe('status checks', () => {
  afterEach(() => setBridgeImplementation(null));
  it('a failed batch check asks per project; a failing single check is the empty status', async () => {
    const mock = createMockBridge()
      .fail('batch_check_content_installed', { message: 'down' })
      .answer('is_content_installed', (a: Record<string, unknown>) => {
        if ((a.params as { project_id: string }).project_id === 'bad') throw { message: 'no' };
        return { is_installed: true, is_included_in_tandel_pack: false, is_specific_version_in_pack: false, is_enabled: true, found_item_details: null, tandel_pack_item_details: null };
      })
      .install();
    const got = await checkStatuses('prof', [projectRequest('good', 'mod'), projectRequest('bad', 'mod')]);
    expect(got.good.is_installed).toBe(true);
    expect(got.bad).toMatchObject({ is_installed: false, is_included_in_tandel_pack: false, is_enabled: null, found_item_details: null });
    expect(mock.callsOf('is_content_installed').map((c) => c.args)).toEqual([
      { params: { profile_id: 'prof', project_id: 'good', project_type: 'mod' } },
      { params: { profile_id: 'prof', project_id: 'bad', project_type: 'mod' } },
    ]);
  });
});

const version = (id: string, date: string, game_versions: string[], loaders: string[], extra: Partial<UnifiedVersion> = {}): UnifiedVersion => ({
  id,
  project_id: 'p',
  source: 'Modrinth',
  name: id,
  version_number: id,
  game_versions,
  loaders,
  files: [{ filename: `${id}.jar`, url: `https://cdn.modrinth.com/${id}.jar`, size: 1, hashes: { sha1: `sha-${id}` }, primary: true }],
  date_published: date,
  downloads: 0,
  release_type: 'release',
  ...extra,
});

describe('install choices', () => {
  it.each([
    ['newest with both', [version('a', '2024-01-01', ['1.20.1'], ['forge']), version('b', '2024-02-01', ['1.20.1'], ['Forge']), version('c', '2024-03-01', ['1.20.1'], ['fabric'])], 'b'],
    ['else newest with 1.20.1', [version('a', '2024-01-01', ['1.20.1'], ['fabric']), version('b', '2024-02-01', ['1.20.1'], ['fabric']), version('c', '2024-03-01', ['1.21'], ['forge'])], 'b'],
    ['else newest', [version('a', '2024-01-01', ['1.19'], ['fabric']), version('b', '2024-03-01', ['1.21'], ['fabric'])], 'b'],
  ])('best version for 1.20.1 Forge: %s', (_n, list, id) => {
    expect(bestVersion(list, '1.20.1', 'forge')?.id).toBe(id);
  });

  // A Fabric-only mod built for 1.21.1 and 1.20.1.
  const fabricOnly = [version('a', '2024-01-01', ['1.21.1'], ['fabric']), version('b', '2024-02-01', ['1.20.1'], ['Fabric'])];
  it.each([
    ['a Fabric 1.21.1 profile', { loader: 'fabric', game_version: '1.21.1' }, null],
    ['a Quilt profile, which loads Fabric mods', { loader: 'quilt', game_version: '1.20.1' }, null],
    ['a vanilla profile', { loader: 'vanilla', game_version: '1.21.1' }, 'Vanilla profiles load no mods'],
    ['a profile with no loader named', { loader: '', game_version: '1.21.1' }, 'Vanilla profiles load no mods'],
    ['a Forge profile', { loader: 'forge', game_version: '1.21.1' }, 'No version for Forge'],
    ['a Fabric profile on another game version', { loader: 'fabric', game_version: '1.19.2' }, 'No Fabric version for Minecraft 1.19.2'],
  ])('a Fabric-only mod as an install target: %s', (_n, p, reason) => {
    const profile = { id: 'x', name: 'X', ...p };
    expect(targetProblems('mod', [profile], fabricOnly)).toEqual(reason ? { x: reason } : {});
    // Resource packs, shaders and data packs go to any profile; no versions judge none.
    expect(targetProblems('resourcepack', [profile], fabricOnly)).toEqual({});
    expect(targetProblems('mod', [profile], [])).toEqual({});
  });

  it('a modpack cannot be installed into a profile', () => {
    expect(contentTypeOf('modpack')).toEqual({ ok: false, error: 'Modpacks must be installed as new profiles.' });
    expect(contentTypeOf('shader')).toEqual({ ok: true, type: 'ShaderPack' });
  });

  it('"1.20.4", "1.20.10", "b1.7.3" give game version "1.20.10"; Fabric wins the loader', () => {
    expect(newProfileGameVersion({ game_versions: ['1.20.4', '1.20.10', 'b1.7.3'], version_number: 'x' })).toEqual({ ok: true, value: '1.20.10' });
    expect(newProfileGameVersion({ game_versions: ['b1.7.3'], version_number: '2.0' })).toEqual({ ok: false, error: '2.0 names no Minecraft version' });
    expect(newProfileLoader({ loaders: ['Forge', 'fabric'] })).toBe('fabric');
    expect(newProfileLoader({ loaders: ['NeoForge'] })).toBe('neoforge');
    expect(newProfileLoader({ loaders: [] })).toBe('vanilla');
  });

  it('30 jobs never have more than 12 in flight', async () => {
    let inFlight = 0;
    let most = 0;
    const out = await mapLimited(Array.from({ length: 30 }, (_, i) => i), 12, async (i) => {
      inFlight++;
      most = Math.max(most, inFlight);
      await new Promise((r) => setTimeout(r, 1));
      inFlight--;
      return i * 2;
    });
    expect(most).toBe(12);
    expect(out[29]).toBe(58);
  });

  it.each([
    [[{ display_name: 'Iris Shaders' }], true],
    [[{ source: { type: 'modrinth', project_id: 'YL57xq9U' } }], true],
    [[{ source: { type: 'curse_forge', project_id: '455508' } }], true],
    [[{ display_name: 'Sodium', source: { type: 'modrinth', project_id: 'AANobbMI' } }], false],
  ])('Iris present in %j: %s', (mods, present) => expect(hasIris(mods)).toBe(present));
});

const item = (o: Partial<LocalContentItem>): LocalContentItem => ({ filename: 'a.jar', is_disabled: false, ...o });

describe('content list payloads', () => {
  it.each([
    ['curated mod without tandel_info', 'TandelMod', item({}), 'RivedOvuzod-Mod item a.jar is missing the tandel_info. Cannot toggle.'],
    ['curated mod', 'TandelMod', item({ tandel_info: { pack: 'x', mod: 'y' } }), { tandel_mod_identifier: { pack: 'x', mod: 'y' } }],
    ['custom mod by path', 'Mod', item({ source_type: 'custom', path_str: '/p/mods/a.jar', sha1_hash: 'ab' }), { file_path: '/p/mods/a.jar', sha1_hash: 'ab' }],
    ['custom mod without path', 'Mod', item({ source_type: 'custom' }), 'Custom Mod item a.jar must have a valid path to be toggled.'],
    ['mod with SHA-1', 'Mod', item({ sha1_hash: 'ab', path_str: '/p/mods/a.jar' }), { sha1_hash: 'ab' }],
    ['mod without SHA-1: by path', 'Mod', item({ path_str: '/p/mods/a.jar' }), { file_path: '/p/mods/a.jar' }],
    ['mod with neither', 'Mod', item({}), 'Mod item a.jar is missing essential identifiers (SHA1 or Path) for toggle.'],
    ['resource pack by path', 'ResourcePack', item({ filename: 'r.zip', path_str: '/p/resourcepacks/r.zip', sha1_hash: 'cd' }), { file_path: '/p/resourcepacks/r.zip' }],
    ['shader pack without path', 'ShaderPack', item({ filename: 's.zip' }), 'Path is missing for s.zip (Shader Pack). Cannot toggle.'],
  ] as const)('toggle: %s', (_n, type, it, expected) => {
    const got = togglePayload('prof', type, it, true);
    if (typeof expected === 'string') expect(got).toEqual({ ok: false, error: expected });
    else expect(got).toEqual({ ok: true, payload: { profile_id: 'prof', enabled: true, content_type: type, ...expected } });
  });

  it.each([
    ['custom mod', 'Mod', item({ source_type: 'custom', path_str: '/m/a.jar' }), { profile_id: 'prof', file_path: '/m/a.jar' }],
    ['mod', 'Mod', item({ sha1_hash: 'ab', path_str: '/m/a.jar' }), { profile_id: 'prof', sha1_hash: 'ab', content_type: 'Mod' }],
    ['mod without SHA-1', 'Mod', item({ path_str: '/m/a.jar' }), 'Mod item a.jar is missing an SHA1 hash, which is required for uninstallation.'],
    ['data pack', 'DataPack', item({ filename: 'd.zip', path_str: '/d/d.zip' }), { profile_id: 'prof', file_path: '/d/d.zip' }],
    [
      'curated mod',
      'TandelMod',
      item({ tandel_info: 'x' }),
      'Direct uninstallation of RivedOvuzod-Mod items is not supported via this method. Please manage RivedOvuzod Packs directly.',
    ],
  ] as const)('uninstall: %s', (_n, type, it, expected) => {
    const got = uninstallPayload('prof', type, it);
    expect(got).toEqual(typeof expected === 'string' ? { ok: false, error: expected } : { ok: true, payload: expected });
  });

  it('toggling flips ".jar" and ".jar.disabled"', () => {
    const off = itemAfterToggle(item({ path_str: '/m/a.jar' }), false);
    expect(off).toMatchObject({ is_disabled: true, path_str: '/m/a.jar.disabled' });
    expect(itemAfterToggle(off, true)).toMatchObject({ is_disabled: false, path_str: '/m/a.jar' });
  });
});

describe('a mod a pack brought that no platform knows', () => {
  // What the core answers for a pack file Modrinth did not know by its hash: the ids read from
  // its CDN address, the version id standing in for the missing version number.
  const guessed = { project_id: 'zzUnknwn', version_id: 'x', version_number: 'x', name: 'unknown-mod-2.0.jar' };
  const known = { project_id: 'AABBCCDD', version_id: 'Xy12Ab34', version_number: '2.0.1', name: 'Known Mod' };
  it.each([
    ['unknown pack file', { modpack_origin: 'modrinth:manifest', modrinth_info: guessed, platform: 'Modrinth' }, 'Local', null],
    ['unknown pack file without ids (plain address)', { modpack_origin: 'modrinth:manifest' }, 'Local', null],
    ['pack file the platform knows by now', { modpack_origin: 'modrinth:manifest', modrinth_info: known, platform: 'Modrinth' }, 'Modrinth', known],
    ['pack mod found by hash at import', { modpack_origin: 'modrinth:AABBCCDD', modrinth_info: known, platform: 'Modrinth' }, 'Modrinth', known],
    ['own mod whose version id equals its number', { modrinth_info: { ...known, version_number: known.version_id }, platform: 'Modrinth' }, 'Modrinth', { ...known, version_number: known.version_id }],
  ] as const)('%s shows as %s', (_n, fields, platform, info) => {
    const shown = asListed(item({ sha1_hash: 'ab', path_str: '/m/a.jar', ...(fields as Partial<LocalContentItem>) }));
    expect(displayPlatform(shown)).toBe(platform);
    expect(shown.modrinth_info ?? null).toEqual(info);
    // What toggles and deletes it stays.
    expect(shown).toMatchObject({ sha1_hash: 'ab', path_str: '/m/a.jar' });
  });
});

describe('updates', () => {
  const cf = item({ filename: 'c.jar', sha1_hash: 'sha-c', platform: 'CurseForge', curseforge_info: { project_id: '1', file_id: '10', name: 'C', version_number: '1', fingerprint: 4242 } });
  const mr = item({ filename: 'm.jar', sha1_hash: 'sha-m', modrinth_info: { project_id: 'P', version_id: 'v1', version_number: '1', name: 'M' } });

  it('keys are the fingerprint, else the SHA-1; the request names platforms and fingerprints', () => {
    expect(updateKey(cf)).toBe('4242');
    expect(updateKey(mr)).toBe('sha-m');
    expect(updateKey(item({}))).toBeNull();
    expect(updateCheckRequest([cf, mr, item({})], 'Mod', { loader: 'fabric', game_version: '1.21.1' })).toEqual({
      hashes: ['4242', 'sha-m'],
      algorithm: 'sha1',
      loaders: ['fabric'],
      game_versions: ['1.21.1'],
      hash_platforms: { '4242': 'CurseForge', 'sha-m': 'Modrinth' },
      hash_fingerprints: { '4242': 4242 },
    });
    expect(updateCheckRequest([mr], 'ResourcePack', { loader: 'fabric', game_version: '1.21.1' })).not.toHaveProperty('hash_fingerprints');
  });

  it('an update equal to the current version is ignored', () => {
    const got = usableUpdates([cf, mr], { '4242': version('10', '2024-01-01', [], []), 'sha-m': version('v2', '2024-01-01', [], []) });
    expect(Object.keys(got)).toEqual(['sha-m']);
  });

  it.each([
    [item({}), true],
    [item({ updates_enabled: false }), false],
    [item({ modpack_origin: 'modrinth:abc' }), false],
    [item({ modpack_origin: 'modrinth:abc', updates_enabled: true }), true],
  ])('%j can be updated alone: %s', (it, can) => expect(canUpdateAlone(it)).toBe(can));

  it('{applied: [0, 2], failed: [1]} finishes with 2 succeeded, 1 failed', () => {
    expect(batchUpdateMessage(2, 1, 'Mod')).toEqual({ ok: true, text: 'Finished: 2 succeeded, 1 failed.' });
    expect(batchUpdateMessage(0, 3, 'Mod').ok).toBe(false);
    expect(batchUpdateMessage(3, 0, 'ResourcePack').text).toBe('Successfully updated all 3 items (Resource Packs).');
    expect(batchUpdateMessage(1, 0, 'Mod').text).toBe('Successfully updated 1 item (Mods).');
  });
});

describe('content messages in German', () => {
  beforeAll(() => i18n.changeLanguage('de'));
  afterAll(() => i18n.changeLanguage('en'));

  const pack = item({ filename: 'x.zip' });
  const messages = {
    toggle: (type: LocalContentType) => (togglePayload('prof', type, pack, false) as { error: string }).error,
    uninstall: (type: LocalContentType) => (uninstallPayload('prof', type, pack) as { error: string }).error,
    'update all': (type: LocalContentType) => batchUpdateMessage(3, 0, type).text,
  };
  it.each([
    ['ResourcePack', 'Ressourcenpaket', /resource ?pack/i],
    ['ShaderPack', 'Shaderpaket', /shader ?pack/i],
    ['DataPack', 'Datenpaket', /data ?pack/i],
  ] as const)('name a %s as "%s", never in English', (type, word, english) => {
    for (const [what, message] of Object.entries(messages)) {
      const text = message(type);
      expect(text, what).toContain(word);
      expect(text, what).not.toMatch(english);
      expect(text, what).not.toContain(type);
    }
  });
});

describe('content cache', () => {
  beforeEach(() => useContentCache.getState().clear());
  it('the 51st entry evicts the oldest', () => {
    for (let i = 0; i < 51; i++) useContentCache.getState().put(`p${i}:Mod`, { items: [], contentUpdates: {} });
    const keys = Object.keys(useContentCache.getState().entries);
    expect(keys).toHaveLength(50);
    expect(keys).not.toContain('p0:Mod');
    expect(keys).toContain('p50:Mod');
  });
});

describe('project records', () => {
  afterEach(() => setBridgeImplementation(null));

  it('1.20, 1.20.1, 1.20.2, 1.19.4 show as 1.20.x and 1.19.4; a pair as newer–older', () => {
    expect(condenseVersions(['1.20', '1.20.1', '1.20.2', '1.19.4']).groups).toEqual(['1.20.x', '1.19.4']);
    expect(condenseVersions(['1.18.1', '1.18.2']).groups).toEqual(['1.18.2–1.18.1']);
  });

  it('CurseForge class 6552 is a shader, loader 6 is NeoForge', () => {
    expect(cfProjectType(6552)).toBe('shader');
    expect(cfProjectType(99)).toBe('mod');
    expect(cfLoaderName(6)).toBe('NeoForge');
    const v = fromCurseForge({ id: 5, name: 'X', classId: 6552, latestFilesIndexes: [{ gameVersion: '1.21', modLoader: 6 }], authors: [] }, null);
    expect(v).toMatchObject({ project_type: 'shader', loaders: ['NeoForge'], author: 'Unknown', game_versions: ['1.21'] });
  });

  it.each([
    ['curseforge', 'abc', 'Invalid CurseForge ID'],
    ['github', '1', 'Unknown source: github'],
  ])('%s %s fails with %s', async (source, id, message) => {
    createMockBridge().install();
    await expect(loadProject(source, id)).rejects.toThrow(message);
  });

  const project = { id: 'P1', slug: 'thing', title: 'Thing', project_type: 'mod', organization: 'org1', body: 'b', categories: [], gallery: [] };
  const members = [
    { user: { username: 'helper', avatar_url: 'h.png' }, role: 'Member', ordering: 1 },
    { user: { username: 'boss', avatar_url: 'b.png' }, role: 'Owner', ordering: 0 },
  ];
  it.each([
    ['first hit is the project: its author', [{ project_id: 'P1', author: 'TheOrg' }], 'TheOrg'],
    ['first hit is another project: the owner', [{ project_id: 'OTHER', author: 'Else' }], 'boss'],
  ])('organisation author: %s', async (_n, hits, author) => {
    const mock = createMockBridge()
      .answer('get_modrinth_project_details', [project])
      .answer('search_modrinth_projects', { hits })
      .answer('get_modrinth_project_members', members)
      .answer('get_modrinth_mod_versions', [])
      .install();
    const v = await loadProject('Modrinth', 'P1');
    expect(v.author).toBe(author);
    expect(v.author_avatar_url).toBe('b.png');
    expect(mock.callsOf('search_modrinth_projects')[0].args).toEqual({ query: 'thing', projectType: 'mod', limit: 1 });
  });

  it('failing side requests leave their parts empty', async () => {
    createMockBridge().answer('get_modrinth_project_details', [{ ...project, organization: null }]).install();
    const v = await loadProject('modrinth', 'P1');
    expect(v).toMatchObject({ title: 'Thing', author: '', team_members: [], dependencies: [] });
  });
});

describe('bad input', () => {
  it('a version without files has no primary file', async () => {
    const { buildInstallPayload } = await import('./installLogic');
    expect(buildInstallPayload('prof', { project_id: 'p', title: 'Thing', project_type: 'mod', source: 'Modrinth' }, version('v', '2024-01-01', [], [], { files: [] }))).toEqual({
      ok: false,
      error: 'No primary file found for Thing',
    });
  });

  it.each([
    ['mods', 'mod'],
    ['resourcepack', 'resourcepack'],
    ['shaderpacks', 'shader'],
    ['shader', 'shader'],
    ['datapacks', 'datapack'],
    ['worlds', 'mod'],
    [undefined, 'mod'],
  ])('route content type %s starts on %s', async (word, type) => {
    const { contentTypeOfRoute } = await import('./ModsPage');
    expect(contentTypeOfRoute(word)).toBe(type);
  });
});

describe('missing dependencies of an install answer', () => {
  it.each([
    [null, ''],
    [{ missing_dependencies: [] }, ''],
    [{ applied: [0], failed: [] }, ''],
    [{ missing_dependencies: 'nonsense' }, ''],
    [
      {
        missing_dependencies: [
          { project_id: 'lib', version_id: null, reason: 'listing failed', error: '404 Not Found' },
          { project_id: null, version_id: 'v9', reason: 'no compatible version', error: null },
          { project_id: 'x' },
        ],
      },
      'lib (listing failed: 404 Not Found), version v9 (no compatible version)',
    ],
  ])('answer %j names %s', (answer, text) => {
    expect(missingDependencyList(missingDependencies(answer))).toBe(text);
  });
});
