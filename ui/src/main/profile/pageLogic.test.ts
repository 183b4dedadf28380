import { describe, expect, it } from 'vitest';
import { createI18n, i18n } from '../../i18n';
import type { Translate } from '../profiles/listLogic';
import type { Profile } from '../stores/types';
import { formatPlayTime } from '../../shared/numbers';
import {
  difficultyText,
  dimension,
  formatDiskSize,
  formatFileSize,
  formatRelative,
  gameModeText,
  groupParams,
  loaderCompatible,
  loaderSwitchParams,
  loaderVersionPickParams,
  saveParams,
  settingsOf,
  sortLogFiles,
  symlinkRelativePath,
  treeLeaves,
  type EditedProfile,
} from './pageLogic';
import type { Loader } from '../profiles/newProfileLogic';
import { filterLogLines, parseLogFile, type LineLevel } from './logLines';

const t = (k: string, v?: Record<string, unknown>) => i18n.t(k, v ?? {}) as string;
const NOW = Date.parse('2026-06-01T12:00:00Z');
const DAY = 86_400_000;
const P = (o: Partial<Profile> & Record<string, unknown> = {}): Profile => ({ id: 'p1', name: 'P', game_version: '1.21.1', loader: 'fabric', ...o });

describe('profile page formats', () => {
  it.each([
    [NOW + 30_000, 'just now'],
    [NOW - 30_000, 'just now'],
    [NOW - 5 * 60_000, '5m ago'],
    [NOW - 3 * 3_600_000, '3h ago'],
    [NOW - DAY, 'Yesterday'],
    [NOW - 3 * DAY, '3 days ago'],
    [NOW - 8 * DAY, 'Last week'],
    [NOW - 20 * DAY, '2 weeks ago'],
    [NOW - 35 * DAY, 'A month ago'],
    [NOW - 100 * DAY, '3 months ago'],
    [NOW - 400 * DAY, 'A year ago'],
    [NOW - 800 * DAY, '2 years ago'],
    [new Date(NOW - 8 * DAY).toISOString(), 'Last week'],
    ['garbage', 'Never'],
    [null, 'Never'],
  ])('last played %j shows %j', (value, text) => expect(formatRelative(value, NOW, t)).toBe(text));

  it.each([
    [30, '< 1m'],
    [600, '10m'],
    [3600, '1h'],
    [3700, '1h 1m'],
    [90_000, '1d 1h'],
    [86_400, '1d'],
    [0, '—'],
    [null, '—'],
  ])('play time %j shows %j', (s, text) => expect(formatPlayTime(s)).toBe(text));

  it.each([
    [1536, '1.50 KB'],
    [150 * 1024 * 1024, '150 MB'],
    [15.5 * 1024 * 1024, '15.5 MB'],
    [512, '512 B'],
    [10, '10 B'],
    [1, '1 B'],
    [0, '—'],
  ])('disk size %j shows %j', (b, text) => expect(formatDiskSize(b)).toBe(text));

  it.each([
    [0, '-'],
    [900, '900 B'],
    [2048, '2.0 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
  ])('debug file size %j shows %j', (b, text) => expect(formatFileSize(b)).toBe(text));

  // The game's own words in each language; "unknown" agrees with the mode's and the difficulty's gender.
  it.each([
    ['en', ['Survival', 'Spectator', 'Unknown (7)', 'Unknown'], ['Normal', 'Unknown (9)', 'Unknown']],
    ['fr', ['Survie', 'Spectateur', 'Inconnu (7)', 'Inconnu'], ['Normale', 'Inconnue (9)', 'Inconnue']],
    ['ru', ['Выживание', 'Наблюдатель', 'Неизвестный (7)', 'Неизвестный'], ['Нормальная', 'Неизвестная (9)', 'Неизвестная']],
  ])('world words in %s: known and unknown numbers and absent values', (code, modes, difficulties) => {
    const tr = createI18n(code).t as Translate;
    expect([gameModeText(0, tr), gameModeText(3, tr), gameModeText(7, tr), gameModeText(undefined, tr)]).toEqual(modes);
    expect([difficultyText(2, tr), difficultyText(9, tr), difficultyText(null, tr)]).toEqual(difficulties);
  });

  it('a width "abc" counts as 854', () => {
    expect(dimension('abc', 854)).toBe(854);
    expect(dimension('1280', 854)).toBe(1280);
    expect(dimension('', 480)).toBe(480);
  });
});

describe('chip edits', () => {
  const fabric = P({ settings: { memory: { min: 1024, max: 4096 }, use_overwrite_loader_version: true, overwrite_loader_version: '0.15.0' } });

  it('Fabric with the single override switched to Quilt keeps it under fabric and turns the override off; back to Fabric turns it on', () => {
    const toQuilt = loaderSwitchParams(fabric, 'quilt');
    expect(toQuilt).toEqual({
      loader: 'quilt',
      loader_version: '',
      settings: { memory: { min: 1024, max: 4096 }, use_overwrite_loader_version: false, overwrite_loader_version: null, overwrite_loader_versions: { fabric: '0.15.0' } },
    });
    const quilt = P({ loader: 'quilt', settings: toQuilt.settings });
    const back = loaderSwitchParams(quilt, 'fabric') as { settings: Record<string, unknown> };
    expect(back.settings.use_overwrite_loader_version).toBe(true);
    expect(back.settings.overwrite_loader_versions).toEqual({ fabric: '0.15.0' });
  });

  it('a map entry of the old loader is not replaced by the single override', () => {
    const p = P({ settings: { use_overwrite_loader_version: true, overwrite_loader_version: '0.16.0', overwrite_loader_versions: { fabric: '0.14.0' } } });
    expect((loaderSwitchParams(p, 'forge') as { settings: { overwrite_loader_versions: object } }).settings.overwrite_loader_versions).toEqual({ fabric: '0.14.0' });
  });

  it('picking the active override again sends nothing; another version pins it for the current loader', () => {
    const p = P({ settings: { use_overwrite_loader_version: true, overwrite_loader_versions: { fabric: '0.15.0' } } });
    expect(loaderVersionPickParams(p, '0.15.0')).toBeNull();
    expect(loaderVersionPickParams(p, '0.16.1')).toEqual({
      settings: { memory: { min: 1024, max: 4096 }, use_overwrite_loader_version: true, overwrite_loader_version: null, overwrite_loader_versions: { fabric: '0.16.1' } },
    });
    const off = P({ settings: { use_overwrite_loader_version: false, overwrite_loader_versions: { fabric: '0.15.0' } } });
    expect(loaderVersionPickParams(off, '0.15.0')).not.toBeNull();
  });

  it.each([
    ['   ', 'pvp', { clear_group: true }],
    ['  Builds ', 'pvp', { group: 'Builds' }],
    ['pvp', 'pvp', null],
    ['', null, null],
  ])('group typed %j over %j sends %j', (typed, group, params) => expect(groupParams(P({ group }), typed)).toEqual(params));
});

describe('settings dialog save', () => {
  const stored = P({ loader_version: '0.15.0', group: 'pvp', selected_tandel_pack_id: 'pack-a', preferred_account_id: 'acc', settings: { memory: { min: 1024, max: 4096 } } });
  const edit = (o: Partial<EditedProfile>): EditedProfile => ({ ...stored, settings: settingsOf(stored), ...o });

  it.each([
    ['game version changed (version cleared)', { game_version: '1.20.1', loader_version: '' }, { loader_version: '' }],
    ['version kept', {}, { loader_version: '0.15.0' }],
    ['empty group', { group: '' }, { clear_group: true }],
    ['group kept', {}, { group: 'pvp', clear_group: false }],
    ['no pack', { selected_tandel_pack_id: null }, { clear_selected_tandel_pack: true }],
    ['no account', { preferred_account_id: null }, { clear_preferred_account: true }],
  ])('%s', (_, change, expected) => expect(saveParams(stored, edit(change), 6144)).toMatchObject(expected));

  it('leaves an empty version out when none was stored, and sets the edited memory only for non-standard profiles', () => {
    const none = P({ loader_version: null, settings: { memory: { min: 1024, max: 4096 } } });
    const params = saveParams(none, { ...none, settings: settingsOf(none), loader_version: '' }, 6144);
    expect(params).not.toHaveProperty('loader_version');
    expect(params.group).toBeUndefined();
    expect((params.settings as { memory: object }).memory).toEqual({ min: 1024, max: 6144 });
    const standard = P({ is_standard_version: true, settings: { memory: { min: 1024, max: 4096 } } });
    expect((saveParams(standard, { ...standard, settings: settingsOf(standard) }, 6144).settings as { memory: object }).memory).toEqual({ min: 1024, max: 4096 });
  });

  it.each([
    ['fabric', '1.13.2', false],
    ['fabric', '1.14', true],
    ['quilt', '1.14.4', true],
    ['neoforge', '1.19', false],
    ['neoforge', '1.20.1', true],
    ['neoforge', '1.21', true],
    ['forge', '1.7.10', true],
    ['vanilla', 'b1.7.3', true],
  ])('%s at %s compatible: %s', (loader, version, ok) => expect(loaderCompatible(loader as Loader, version)).toBe(ok));

  it('symlink location: a subfolder of the instance joins the name; a folder beside it is refused', () => {
    expect(symlinkRelativePath('/home/u/inst', '/home/u/inst/screenshots', '/data/shots')).toBe('screenshots/shots');
    expect(symlinkRelativePath('/home/u/inst', '/home/u/inst/screenshots/', '/data/shots/')).toBe('screenshots/shots');
    expect(symlinkRelativePath('/home/u/inst', null, '/data/shots')).toBe('shots');
    expect(symlinkRelativePath('/home/u/inst', '/home/u/inst', '/data/options.txt')).toBe('options.txt');
    expect(symlinkRelativePath('/home/u/inst', '/home/u/inst2/x', '/data/shots')).toBeNull();
    expect(symlinkRelativePath('/home/u/inst', '/home/u', '/data/shots')).toBeNull();
  });

  it('the leaves of a folder tree are its files', () => {
    const tree = {
      path: '',
      is_dir: true,
      children: [
        { path: 'options.txt', is_dir: false, children: [] },
        { path: 'saves', is_dir: true, children: [{ path: 'saves/w/level.dat', is_dir: false, children: [] }] },
        { path: 'empty', is_dir: true, children: [] },
      ],
    };
    expect(treeLeaves(tree)).toEqual(['options.txt', 'saves/w/level.dat']);
  });
});

describe('logs tab lines', () => {
  const LOG = [
    '[12:00:01] [main/INFO]: Starting',
    '[2026-01-01 12:00:02] [Render thread/WARN] [net.minecraft.Foo]: slow frame',
    '[01Jan2026 12:00:03.123] [Server thread/error]: boom',
    'java.lang.RuntimeException: boom',
    '\tat a.b.C(C.java:1)   ',
    '[12:00:04] [main/FATAL]: fatal text',
    '[12:00:05] [main/DEBUG]: details',
  ].join('\n');

  it('the three line forms give thread, level and trimmed text; other lines keep their raw text and inherit', () => {
    const lines = parseLogFile(LOG);
    expect(lines.map((l) => [l.thread, l.level, l.text])).toEqual([
      ['main', 'INFO', 'Starting'],
      ['Render thread', 'WARN', 'slow frame'],
      ['Server thread', 'ERROR', 'boom'],
      ['Server thread', 'ERROR', 'java.lang.RuntimeException: boom'],
      ['Server thread', 'ERROR', '\tat a.b.C(C.java:1)'],
      ['main', 'ERROR', 'fatal text'],
      ['main', 'DEBUG', 'details'],
    ]);
    expect(lines[0].timestamp).toBe('12:00:01');
  });

  const shownTexts = (levels: LineLevel[], search = '') => filterLogLines(parseLogFile(LOG), new Set(levels), search).map((l) => l.text);

  it('a stack trace after ERROR is hidden with ERROR off, and so is a FATAL line after it', () => {
    expect(shownTexts(['WARN', 'INFO', 'DEBUG'])).toEqual(['Starting', 'slow frame', 'details']);
  });

  it('lines before any level are hidden only when every level is off; a search looks at text, thread and level', () => {
    const lines = parseLogFile('plain first line\n[12:00:01] [main/INFO]: x');
    expect(filterLogLines(lines, new Set(['ERROR']), '').map((l) => l.text)).toEqual(['plain first line']);
    expect(filterLogLines(lines, new Set(), '')).toEqual([]);
    expect(shownTexts(['ERROR', 'WARN', 'INFO', 'DEBUG'], 'render THREAD')).toEqual(['slow frame']);
    expect(shownTexts(['ERROR', 'WARN', 'INFO', 'DEBUG'], 'error').length).toBe(4);
  });

  it('"latest.log" first, then names descending', () => {
    expect(sortLogFiles(['/l/2026-01-01-1.log.gz', '/l/latest.log', '/l/2026-02-01-1.log.gz', '/l/debug.log'])).toEqual([
      '/l/latest.log',
      '/l/debug.log',
      '/l/2026-02-01-1.log.gz',
      '/l/2026-01-01-1.log.gz',
    ]);
  });
});
