// Where the real-program check clicks: the same built pages laid out in headless chromium at the
// main window's size (1280 × 800) with the page-test bridge, printing "name x y" per target (the
// centre of each element). The real window lays the pages out with the same fonts and styles.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { serveDist } from './serve-dist.mjs';
import { skinTexture } from './skin-fixtures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const server = await serveDist();
const base = server.base;
const profileDir = mkdtempSync(join(tmpdir(), 'tdx-targets-'));
const context = await chromium.launchPersistentContext(profileDir, {
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  viewport: { width: 1280, height: 800 },
});
await context.route(/^https?:\/\//, (route) => (route.request().url().startsWith(base) ? route.continue() : route.abort()));
await context.addInitScript({ path: join(here, 'mock-bridge.js') });
// An element's box (or its text's, `text`) once the entry animations have moved it into place:
// measured every 100 ms until three measures in a row agree (3 s at most).
const textBox = (el) => {
  const range = document.createRange();
  range.selectNodeContents(el);
  const r = range.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
};
const settledBox = async (locator, text = false) => {
  await locator.waitFor();
  const measure = () => (text ? locator.evaluate(textBox) : locator.boundingBox());
  let last = await measure();
  let same = 0;
  for (let i = 0; i < 30 && same < 2; i++) {
    await locator.page().waitForTimeout(100);
    const b = await measure();
    same = b && last && ['x', 'y', 'width', 'height'].every((k) => Math.abs(b[k] - last[k]) < 0.25) ? same + 1 : 0;
    last = b;
  }
  return last;
};
// Where a control shows ink, as a box: its text (a field's value or placeholder, measured in the
// field's font from where its text starts), else its icon (a few thin strokes are lost in the
// whole button), else its own box (a picture's tile with its frame). The check sees the control
// drawn when that box is not one flat colour: the centre of a field or of a wide card may be empty.
const inkBox = (el) => {
  const own = el.getBoundingClientRect();
  const icon = el.querySelector('svg');
  let r = own;
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
    const s = getComputedStyle(el);
    const words = el.value || el.placeholder;
    const g = document.createElement('canvas').getContext('2d');
    g.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    const left = own.x + parseFloat(s.borderLeftWidth) + parseFloat(s.paddingLeft);
    const line = parseFloat(s.fontSize) * 1.2;
    if (words) r = { x: left, y: own.y + own.height / 2 - line / 2, width: Math.min(g.measureText(words).width, own.right - left), height: line };
  } else if (el.textContent.trim() && !(el instanceof HTMLSelectElement)) {
    const range = document.createRange();
    range.selectNodeContents(el);
    const text = range.getBoundingClientRect();
    if (text.width > 0 && text.height > 0) r = text;
  } else if (icon && !el.querySelector('img')) r = icon.getBoundingClientRect();
  // At least 24 × 24, so that a flake of snow in it is not taken for the control.
  const w = Math.max(r.width, 24);
  const h = Math.max(r.height, 24);
  return { x: r.x + r.width / 2 - w / 2, y: r.y + r.height / 2 - h / 2, width: w, height: h };
};
// "name x y" (the centre to click) and, when the element is known, its ink box from its top left.
const printCentre = (name, b, ink) =>
  console.log(`${name} ${Math.round(b.x + b.width / 2)} ${Math.round(b.y + b.height / 2)}${ink ? ` ${Math.round(ink.x)} ${Math.round(ink.y)} ${Math.round(ink.width)} ${Math.round(ink.height)}` : ''}`);
const centre = async (name, locator) => printCentre(name, await settledBox(locator), await locator.evaluate(inkBox));
// The centre of an element's text rather than of its box: for wide controls whose text sits at
// one side (the tab rail, a list row), where the box's centre is empty and the check could not
// see the control drawn there. A click there still reaches the control.
const textCentre = async (name, locator) => printCentre(name, await settledBox(locator, true), await locator.evaluate(inkBox));
// The width another text takes in the element's place, with its font and size: a twin of the
// element holding that text, measured and taken out again.
const widthAs = (locator, text) =>
  locator.evaluate((el, t) => {
    const twin = el.cloneNode();
    twin.textContent = t;
    el.after(twin);
    const range = document.createRange();
    range.selectNodeContents(twin);
    const width = range.getBoundingClientRect().width;
    twin.remove();
    return width;
  }, text);
// The Tab presses from the focused element to `target` (at most 40), printed as "name count 0".
const tabsTo = async (page, name, target) => {
  let tabs = 0;
  while (tabs < 40 && !(await target.evaluate((b) => b === document.activeElement))) {
    await page.keyboard.press('Tab');
    tabs++;
  }
  if (tabs === 40) throw new Error(`${name}: the element is not reached with Tab`);
  console.log(`${name} ${tabs} 0`);
};
// The drawer stage (after the sync pack stage, the same profiles "A" and "B"): a profile's row,
// its "Add Mods" and the drawer's first hit with its "Install", then the start page's launch bar
// with the line under the profile's name: its box with one mod, and the width it takes with none.
async function drawerTargets() {
  const page = await context.newPage();
  await page.addInitScript(() => {
    const A = { id: '6a1f0c2d-0000-4000-8000-00000000000a', name: 'A', game_version: '1.21.1', loader: 'fabric', loader_version: '0.16.9', playtime_seconds: 60, last_played: '2026-12-01T00:00:00Z', mod_count: 0, sync_pack_ids: [] };
    const B = { ...A, id: '6a1f0c2d-0000-4000-8000-00000000000b', name: 'B', playtime_seconds: 120, last_played: '2026-12-02T00:00:00Z' };
    const icon = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
    const e2e = window.__TDX_E2E__;
    e2e.answers = {
      get_launcher_config: { enable_discord_presence: false },
      get_granted_permissions: [],
      resolve_loader_version: { version: '0.16.9', reason: 'profile_default' },
      get_local_content: [],
      get_profile_sync_pack_mods: [],
      check_mod_updates_unified_command: { updates: {}, failed_platforms: [] },
      get_modrinth_tags_command: { categories: [], loaders: [{ icon: '', name: 'fabric', supported_project_types: ['mod', 'modpack'] }], game_versions: [{ version: '1.21.1', version_type: 'release', date: '2024-08-08T12:00:00Z', major: true }] },
      search_mods_unified_command: {
        results: [{ project_id: 'mdSync01', source: 'Modrinth', project_type: 'mod', title: 'Sync Test Mod', slug: 'sync-test-mod', author: 'ModAuthor', description: 'A small mod every linked profile gets.', icon_url: icon, downloads: 0, follows: 0, date_modified: '2024-01-01T00:00:00Z', categories: ['technology', 'fabric'], display_categories: ['technology', 'fabric'], project_url: '', gallery: [] }],
        pagination: { index: 0, page_size: 20, result_count: 1, total_count: 1 },
      },
      batch_check_content_installed: { results: [] },
      get_mod_versions_unified_command: { versions: [{ id: 'mdSync01-v1', project_id: 'mdSync01', source: 'Modrinth', name: 'Sync Test Mod 1.0', version_number: '1.0.0', dependencies: [], game_versions: ['1.21.1'], loaders: ['fabric'], files: [{ filename: 'sync-test-mod-1.0.jar', url: 'http://127.0.0.1/files/sync-test-mod-1.0.jar', size: 26, hashes: { sha1: 'a'.repeat(40) }, primary: true }], date_published: '2024-01-01T00:00:00Z', downloads: 0, release_type: 'release', url: '' }], total_count: 1 },
    };
    e2e.handlers = {
      get_all_profiles_and_last_played: () => ({ all_profiles: [A, B], last_played_profile_id: A.id }),
      install_content_to_profile: () => ((A.mod_count = 1), { missing_dependencies: [] }),
    };
  });
  await page.goto(`${base}/index.html`);
  await page.getByText('Continue without an account').click();
  await page.keyboard.press('Control+2');
  const rowA = page.getByTestId('profile-row').filter({ has: page.getByText('A', { exact: true }) });
  await textCentre('drawer-profile-a', rowA.getByText('A', { exact: true }));
  await rowA.click();
  const add = page.getByTestId('content-list-Mod').getByRole('button', { name: 'Add Mods' });
  await centre('drawer-add-mods', add);
  await add.click();
  const hit = page.getByTestId('add-content-drawer').getByTestId('result-row').first();
  await textCentre('drawer-hit', hit.getByText('Sync Test Mod', { exact: true }));
  const install = hit.getByRole('button', { name: 'Install' });
  await centre('drawer-install', install);
  await install.click();
  await hit.getByText('Installed').waitFor();
  await page.keyboard.press('Escape');
  await page.getByTestId('add-content-drawer').waitFor({ state: 'detached' });
  await page.locator('[data-nav="play"]').click();
  const line = page.getByTestId('profile-picker').locator('.picker-text .dim');
  await line.getByText('1 mod', { exact: false }).waitFor();
  const b = await settledBox(line, true);
  console.log(`drawer-count-line ${Math.round(b.x)} ${Math.round(b.y)} ${Math.round(b.width)} ${Math.round(b.height)}`);
  const none = await widthAs(line, (await line.textContent()).replace('1 mod', '0 mods'));
  console.log(`drawer-count-line-none ${Math.round(none)} 0`);
  await page.close();
}

// The new-profile dialog from the profiles page to its details step: "New profile", "Custom
// profile", the version step's "Next" once `version` is listed, the loader step's "Next" once
// `loaderReady` is drawn; each control's centre printed under its name in `names` (none without).
async function toProfileDetails(page, version, loaderReady, names = {}) {
  const step = async (name, locator, text = false) => {
    if (name) await (text ? textCentre : centre)(name, locator);
    await locator.click();
  };
  await page.keyboard.press('Control+2');
  await step(names.add, page.getByRole('button', { name: 'New profile' }));
  // The words of the card: its box's centre is empty, where the check cannot see it drawn.
  await step(names.custom, page.getByText('Custom profile'), true);
  await page.getByRole('option', { name: version }).waitFor();
  await step(names.version, page.getByRole('button', { name: 'Next' }));
  await loaderReady.waitFor();
  await step(names.loader, page.getByRole('button', { name: 'Next' }));
}

// The Mods page's Modpacks tab and "Install" on the hit "Test Pack", their centres printed as `tab`
// and `install`.
async function installTestPack(page, tab, install) {
  await page.keyboard.press('Control+3');
  const modpacks = page.getByRole('tab', { name: 'Modpacks', exact: true });
  await centre(tab, modpacks);
  await modpacks.click();
  const button = page.getByTestId('result-row').filter({ hasText: 'Test Pack' }).first().getByRole('button', { name: 'Install' });
  await centre(install, button);
  await button.click();
}

// The journeys (real-program.sh's play, crash, modpack, sign-in and hand-over stages, journeys.sh),
// each on a fresh launcher folder: printed as "name x y" (a centre) or "name x y width height" (a
// box from its top left).
async function journeyTargets() {
  const box = async (name, locator, text = false) => {
    const b = await settledBox(locator, text);
    console.log(`${name} ${Math.round(b.x)} ${Math.round(b.y)} ${Math.round(b.width)} ${Math.round(b.height)}`);
    return b;
  };
  const tester = { id: '3f6c2a1e-9b7d-4c58-a0e1-f2d3c4b5a697', username: 'Tester', minecraft_username: 'Tester', active: true };

  // Play: signed in, no profile yet; a vanilla profile of the version service's one release made
  // in the new-profile dialog (every loader answers 404, so Vanilla is chosen), its row on the
  // profiles page (the play time "—", and the width "< 1m" takes there), the start page's launch
  // bar idle and launching, and the header's instances button.
  const play = await context.newPage();
  await play.addInitScript((who) => {
    const created = { id: 'cccccccc-0000-4000-8000-000000000001', name: 'Vanilla 1.20.1', game_version: '1.20.1', loader: 'vanilla', playtime_seconds: 0, mod_count: 0 };
    const list = [];
    const e2e = window.__TDX_E2E__;
    const fail = (name) => ({ __fail: { message: `${name} error: Failed to fetch ${name} versions: Status 404 Not Found`, kind: `${name}Error` } });
    e2e.answers = {
      get_minecraft_versions: { versions: [{ id: '1.20.1', type: 'release' }] },
      get_fabric_loader_versions: fail('Fabric'),
      get_quilt_loader_versions: fail('Quilt'),
      get_forge_versions: fail('Forge'),
      get_neoforge_versions: fail('NeoForge'),
      update_profile: null,
      upload_profile_images: 'TandelClientLauncher/icon.png',
      get_profile: created,
      get_launcher_config: { enable_discord_presence: false },
      get_granted_permissions: [],
      get_worlds_for_profile: [],
      get_servers_for_profile: [],
      get_local_content: [],
      check_for_group_migration_command: { direction: 'None' },
      launch_profile: null,
      is_profile_launching: true,
    };
    e2e.handlers = {
      get_accounts: () => [who],
      get_active_account: () => who,
      get_all_profiles_and_last_played: () => ({ all_profiles: list, last_played_profile_id: null }),
      create_profile: () => (list.push(created), created.id),
    };
  }, tester);
  await play.goto(`${base}/index.html`);
  await centre('journey-settings', play.locator('[data-nav="settings"]'));
  await centre('journey-nav-play', play.locator('[data-nav="play"]').getByText('Play', { exact: true }));
  await toProfileDetails(play, '1.20.1', play.getByText('No additional version needed'), { add: 'play-new', custom: 'play-custom', version: 'play-next-version', loader: 'play-next-loader' });
  const createPlay = play.getByRole('button', { name: 'Create Profile' });
  await centre('play-create', createPlay);
  await createPlay.click();
  await play.waitForFunction(() => location.hash.startsWith('#/profilesv2/'));
  await play.keyboard.press('Control+2');
  await textCentre('play-row', play.getByTestId('profile-row').first().getByText('Vanilla 1.20.1', { exact: true }));
  const time = play.getByTestId('profile-row').first().locator('.col-time');
  await time.getByText('—').waitFor();
  await box('play-time', time, true);
  console.log(`play-time-counted ${Math.round(await widthAs(time, '< 1m'))} 0`);
  await play.locator('[data-nav="play"]').click();
  const playButton = play.getByTestId('play-button');
  await box('play-button', playButton);
  await box('instances-button', play.locator('.instances-btn'));
  await centre('window-close', play.locator('.header .wc-close'));
  await playButton.click();
  const status = play.getByTestId('launch-status');
  await status.getByText('Starting profile...').waitFor();
  const s = await settledBox(status);
  const b = await settledBox(playButton);
  // The status line's room: from its left end to the Play button.
  console.log(`launch-status ${Math.round(s.x)} ${Math.round(s.y)} ${Math.round(b.x - 8 - s.x)} ${Math.round(s.height)}`);
  await play.close();

  // The game log window with one running game of that profile: its log list (a warning among the
  // lines) and the game's "Stop".
  const logs = await context.newPage();
  await logs.addInitScript(() => {
    const process = {
      id: 'dddddddd-0000-4000-8000-000000000001', profile_id: 'cccccccc-0000-4000-8000-000000000001', profile_name: 'Vanilla 1.20.1', minecraft_version: '1.20.1',
      modloader: 'vanilla', state: 'Running', start_time: new Date().toISOString(), memory_max_mb: 2048, account_uuid: '3f6c2a1e-9b7d-4c58-a0e1-f2d3c4b5a697', account_name: 'Tester', log_session_id: 'session-1',
    };
    const output = ['GameMain --username Tester --tdxMode play', '[12:00:01] [Render thread/INFO]: The fixture game is running as process 42', '[12:00:01] [Render thread/WARN]: The fixture game warns once while it runs', '[12:00:01] [Render thread/INFO]: The fixture game waits to be stopped', 'WAITING', ''].join('\n');
    const e2e = window.__TDX_E2E__;
    e2e.answers = { get_accounts: [], get_active_account: null };
    e2e.handlers = {
      get_processes: () => [process],
      get_process: () => process,
      get_process_log_cursor: ({ cursor }) => (cursor ? { cursor, output: '', new_file: false } : { cursor: output.length, output, new_file: false }),
    };
  });
  await logs.setViewportSize({ width: 1200, height: 800 });
  await logs.goto(`${base}/minecraft-log-window.html`);
  await logs.getByText('The fixture game warns once while it runs').waitFor();
  await box('log-list', logs.locator('.log-list'));
  // "Stop" sits lower once the game's memory and processor meters show: the real window reaches it
  // with Tab from the search field, which stays in its place.
  const search = logs.getByPlaceholder('Search logs...');
  await centre('log-search', search);
  await search.focus();
  await tabsTo(logs, 'log-stop-tabs', logs.locator('.instance-details').getByRole('button', { name: 'Stop' }));
  // "Pop Out Logs" beside it, reached the same way.
  await search.focus();
  await tabsTo(logs, 'log-popout-tabs', logs.locator('.instance-details').getByRole('button', { name: 'Pop Out Logs' }));
  await logs.close();

  // The crash dialog of a game that ended with exit code 1, and its upload button.
  const crash = await context.newPage();
  await crash.addInitScript((who) => {
    const e2e = window.__TDX_E2E__;
    const profile = { id: 'cccccccc-0000-4000-8000-000000000002', name: 'Crashing', game_version: '1.20.1', loader: 'vanilla', playtime_seconds: 0, mod_count: 0 };
    e2e.answers = {
      get_launcher_config: { enable_discord_presence: false },
      get_granted_permissions: [],
      fetch_crash_report: '---- Minecraft Crash Report ----\n',
      open_minecraft_log_window: null,
      get_profile: profile,
    };
    e2e.handlers = {
      get_accounts: () => [who],
      get_active_account: () => who,
      get_all_profiles_and_last_played: () => ({ all_profiles: [profile], last_played_profile_id: profile.id }),
    };
  }, tester);
  await crash.goto(`${base}/index.html`);
  await crash.getByTestId('play-button').waitFor();
  await crash.evaluate(() => {
    const meta = { profile_name: 'Crashing', start_time: new Date().toISOString(), log_session_id: 'session-2' };
    const record = { profile_id: 'cccccccc-0000-4000-8000-000000000002', process_id: 'dddddddd-0000-4000-8000-000000000002', exit_code: 1, success: false, process_metadata: meta, crash_report_content: null };
    window.__TDX_E2E__.emit('state_event', { event_id: 'eeeeeeee-0000-4000-8000-000000000001', event_type: 'minecraft_process_exited', target_id: record.profile_id, message: JSON.stringify(record), progress: null, error: null });
  });
  await crash.getByTestId('crash-report-state').getByText('loaded').waitFor();
  await centre('crash-upload', crash.getByRole('button', { name: 'Upload logs to mclo.gs' }));
  await crash.close();

  // A modpack from the Modpacks tab on a fresh launcher folder, signed in: its progress toast at
  // its first figure (the words beside the spinner), then the new profile's row; played, its
  // page's modpack chip opens the versions dialog, the newest (installed) version's changelog
  // opened, then the older version chosen and "Switch Version".
  const pack = await context.newPage();
  await pack.addInitScript((who) => {
    const e2e = window.__TDX_E2E__;
    const icon = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
    const release = (id, number, date, changelog = '') => ({
      id, project_id: 'mpTest11', source: 'Modrinth', name: `Test Pack ${number}`, version_number: number, changelog, game_versions: ['1.20.1'], loaders: ['minecraft'],
      files: [{ filename: `test-pack-${number}.mrpack`, url: `http://127.0.0.1:1/files/test-pack-${number}.mrpack`, size: 400, hashes: {}, primary: true }],
      date_published: date, downloads: 42, release_type: 'release',
    });
    const older = release('mpTest11-v1', '1.0.0', '2024-03-01T10:00:00.000000Z', '## First release\n\n- **Twelve** mods picked for a calm start\n- Shaders off by default\n');
    const newer = release('mpTest11-v2', '1.1.0', '2024-06-01T10:00:00.000000Z', "## What's new\n\n- **Faster** world loading\n- Fixed a crash with `optifine` installed\n");
    e2e.releases = { older, newer };
    e2e.answers = {
      get_launcher_config: { enable_discord_presence: false },
      get_granted_permissions: [],
      get_modrinth_tags_command: { categories: [], loaders: [{ icon: '', name: 'fabric', supported_project_types: ['mod', 'modpack'] }], game_versions: [{ version: '1.20.1', version_type: 'release', date: '2023-06-12T13:25:51Z', major: true }] },
      search_mods_unified_command: {
        results: [{
          project_id: 'mpTest11', source: 'Modrinth', project_type: 'modpack', title: 'Test Pack', slug: 'test-pack', author: 'PackAuthor', description: 'A small pack for a calm start.', icon_url: icon,
          downloads: 1500, follows: 15, date_modified: '2024-06-01T10:00:00Z', categories: ['technology'], display_categories: ['technology'], project_url: '', gallery: [],
        }],
        pagination: { index: 0, page_size: 20, result_count: 1, total_count: 1 },
      },
      batch_check_content_installed: { results: [] },
      get_mod_versions_unified_command: { versions: [newer, older] },
      get_all_profiles_and_last_played: { all_profiles: [], last_played_profile_id: null },
      get_worlds_for_profile: [],
      get_servers_for_profile: [],
      get_local_content: [],
      check_for_group_migration_command: { direction: 'None' },
      get_modpack_versions_unified_command: { all_versions: [newer, older], installed_version: newer, updates_available: false },
    };
    e2e.handlers = {
      get_accounts: () => [who],
      get_active_account: () => who,
      download_and_install_modrinth_modpack: () => new Promise(() => undefined),
    };
  }, tester);
  await pack.goto(`${base}/index.html`);
  await pack.locator('[data-nav="settings"]').waitFor();
  await installTestPack(pack, 'pack-tab', 'pack-install');
  const toastTitle = pack.locator('[data-sonner-toast]').filter({ hasText: 'Installing test-pack-1.1.0.mrpack (0%)' }).locator('[data-title]');
  const title = await settledBox(toastTitle);
  const whole = await settledBox(pack.locator('[data-sonner-toast]').filter({ hasText: 'Installing test-pack-1.1.0.mrpack' }));
  // The words and the room after them to the toast's right edge, where a longer figure goes.
  console.log(`pack-toast ${Math.round(title.x)} ${Math.round(title.y)} ${Math.round(whole.x + whole.width - 12 - title.x)} ${Math.round(title.height)}`);
  // The profiles page then lists the pack's profile.
  await pack.evaluate(() => {
    const e2e = window.__TDX_E2E__;
    const profile = {
      id: 'cccccccc-0000-4000-8000-000000000003', name: 'Test Pack', game_version: '1.20.1', loader: 'vanilla', group: 'MODPACKS', mod_count: 0,
      modpack_info: { source: { source: 'modrinth', project_id: 'mpTest11', version_id: 'mpTest11-v2' } },
    };
    e2e.answers.get_all_profiles_and_last_played = { all_profiles: [profile], last_played_profile_id: profile.id };
    e2e.answers.get_profile = profile;
  });
  await pack.keyboard.press('Control+2');
  const packRow = pack.getByTestId('profile-row').first().getByText('Test Pack', { exact: true });
  await textCentre('pack-row', packRow);
  await packRow.click();
  await pack.waitForFunction(() => location.hash.endsWith('/cccccccc-0000-4000-8000-000000000003'));
  const chip = pack.getByTestId('chip-modpack');
  await pack.getByText('Test Pack 1.1.0 · 1.1.0').waitFor();
  await centre('pack-chip', chip);
  await chip.click();
  const rows = pack.getByTestId('modpack-version');
  await rows.first().getByText('Current').waitFor();
  await centre('pack-changelog', rows.first().getByRole('button', { name: 'Show changelog' }));
  // The installed row is aria-disabled (it cannot be chosen), which the test library carries
  // over to the button inside; a person's click opens the changelog all the same.
  await rows.first().getByRole('button', { name: 'Show changelog' }).click({ force: true });
  await rows.first().getByText('Faster').waitFor();
  await textCentre('pack-older', rows.nth(1).getByText('1.0.0', { exact: true }));
  await rows.nth(1).getByText('1.0.0', { exact: true }).click();
  await centre('pack-switch', pack.getByRole('button', { name: 'Switch Version' }));
  await pack.close();

  // Sign-in with the browser sign-in chosen, from the account box of a launcher without an
  // account: the box before, its popover's "Add Account", the progress dialog's status line and bar.
  const signIn = await context.newPage();
  await signIn.addInitScript(() => {
    const e2e = window.__TDX_E2E__;
    e2e.answers = {
      get_launcher_config: { enable_discord_presence: false, use_browser_based_login: true },
      get_granted_permissions: [],
      is_flatpak: false,
    };
    e2e.handlers = { begin_login: () => new Promise(() => undefined) };
  });
  await signIn.goto(`${base}/index.html`);
  const skip = signIn.getByText('Continue without an account');
  await centre('journey-continue', skip);
  await skip.click();
  const accountButton = signIn.getByTestId('account-button');
  await box('account-name', accountButton.locator('.account-name'), true);
  await centre('account-button', accountButton);
  await accountButton.click();
  const addAccount = signIn.getByRole('button', { name: 'Add Account' });
  await centre('add-account', addAccount);
  await addAccount.click();
  const dialog = signIn.getByRole('dialog').filter({ hasText: 'Sign in via browser' });
  await dialog.waitFor();
  await signIn.evaluate(() =>
    window.__TDX_E2E__.emit('state_event', { event_id: 'eeeeeeee-0000-4000-8000-000000000002', event_type: 'account_login_waiting_for_browser', target_id: null, message: 'Opening browser window for authentication', progress: 10, error: null }),
  );
  await dialog.getByText('Opening browser window for authentication').waitFor();
  const statusLine = await settledBox(dialog.getByTestId('login-status'));
  const meter = await settledBox(dialog.locator('.meter-track'));
  const percent = await settledBox(dialog.getByText('10%', { exact: true }));
  console.log(`login-meter ${Math.round(meter.x)} ${Math.round(meter.y)} ${Math.round(meter.width)} ${Math.round(meter.height)}`);
  // From the status line down to the percentage under the bar.
  console.log(`login-progress ${Math.round(meter.x)} ${Math.round(statusLine.y)} ${Math.round(meter.width)} ${Math.round(percent.y + percent.height - statusLine.y)}`);
  await signIn.close();
}

// TDX_TARGETS names the parts to measure, comma-separated (main, sync, icons, journeys): the
// stages that real-program.sh runs; all of them when it is not set.
const wanted = (part) => !process.env.TDX_TARGETS || process.env.TDX_TARGETS.split(',').includes(part);
try {
  if (wanted('main')) {
  const page = await context.newPage();
  // A fresh launcher without accounts, with the stored settings file's defaults, the one
  // profile and the version lists of the fixtures (real-world-fixtures.mjs).
  await page.addInitScript(() => {
    const profile = { id: '5b0c7d8e-1f2a-4b3c-9d4e-5f6a7b8c9d0e', name: 'Survival', game_version: '1.21.1', loader: 'fabric', loader_version: '0.16.9', playtime_seconds: 3700, mod_count: 0 };
    const notFound = (name) => ({ __fail: { message: `${name} error: Failed to fetch ${name} versions: Status 404 Not Found`, kind: `${name}Error` } });
    const created = { id: 'aaaaaaaa-0000-4000-8000-000000000001', name: 'Fabric 1.21.4', game_version: '1.21.4', loader: 'fabric', loader_version: '0.16.10 (stable)', mod_count: 0 };
    window.__TDX_E2E__.created = created;
    window.__TDX_E2E__.answers = {
      get_minecraft_versions: { versions: [{ id: '1.21.4', type: 'release' }, { id: '25w02a', type: 'snapshot' }, { id: '1.21.1', type: 'release' }] },
      get_fabric_loader_versions: ['0.16.10', '0.16.9'].map((version) => ({ loader: { version, stable: true } })),
      get_quilt_loader_versions: notFound('Quilt'),
      get_forge_versions: notFound('Forge'),
      get_neoforge_versions: notFound('NeoForge'),
      create_profile: created.id,
      update_profile: null,
      get_profile: created,
      get_launcher_config: { enable_discord_presence: false },
      get_granted_permissions: [],
      get_all_profiles_and_last_played: { all_profiles: [profile], last_played_profile_id: null },
      resolve_loader_version: { version: '0.16.9', reason: 'profile_default' },
      get_worlds_for_profile: [],
      get_servers_for_profile: [],
      get_profile_log_files: ['/x/logs/latest.log'],
      get_log_file_content: '[12:00:01] [main/INFO]: Loading',
    };
  });
  await page.goto(`${base}/index.html`);
  const skip = page.getByText('Continue without an account');
  await centre('continue', skip);
  await skip.click();
  const settings = page.locator('[data-nav="settings"]');
  await centre('settings', settings);
  await settings.click();
  await centre('discord', page.getByRole('switch', { name: 'Discord Presence' }));
  await centre('hide-window', page.getByRole('switch', { name: 'Hide Window on Launch' }));
  await centre('settings-close', page.getByRole('dialog', { name: 'Settings' }).getByRole('button', { name: 'Close modal' }));
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+2');
  const row = page.getByTestId('profile-row').first();
  await textCentre('profile', row.getByText('Survival', { exact: true }));
  await row.click();
  // The profile's picture in the page's header (a placeholder here: the page-test bridge
  // resolves no picture; the box is the same).
  await centre('profile-picture', page.getByTestId('profile-page').getByTestId('profile-image').first());
  const worlds = page.getByRole('tab', { name: 'Worlds' });
  await textCentre('worlds', worlds);
  await worlds.click();
  const logs = page.getByRole('tab', { name: 'Logs' });
  await textCentre('logs', logs);
  await logs.click();
  await page.getByText('Loading', { exact: true }).waitFor();
  await centre('upload', page.getByRole('button', { name: 'Upload to mclo.gs' }));
  // The new-profile dialog from the profiles page, through its three steps with the defaults
  // (the first release, Fabric's newest build), to the new profile's page.
  await toProfileDetails(page, '1.21.4', page.getByRole('combobox', { name: 'Loader version' }), { add: 'new', custom: 'custom', version: 'next-version', loader: 'next-loader' });
  const create = page.getByRole('button', { name: 'Create Profile' });
  await centre('create', create);
  // From here on the profile list holds the new profile as well.
  await page.evaluate(() => {
    const list = window.__TDX_E2E__.answers.get_all_profiles_and_last_played.all_profiles;
    list.push(window.__TDX_E2E__.created);
  });
  await create.click();
  await page.waitForFunction(() => location.hash === `#/profilesv2/${window.__TDX_E2E__.created.id}`);
  await textCentre('new-title', page.locator('.profile-title .profile-name'));
  await centre('new-version', page.getByTestId('chip-version'));
  await textCentre('new-worlds', page.getByRole('tab', { name: 'Worlds' }));
  // Every profile page has the same tab rail: the imported profile's Resource Packs tab sits here too.
  await textCentre('packs-tab', page.getByRole('tab', { name: 'Resource Packs', exact: true }));
  // The Mods page (Ctrl+3) on resource packs, searched, with the imported profile as target; the
  // hits are those of tdx_content_fakes (tests/support/content_fakes_main.cpp).
  await page.evaluate(() => {
    const icon = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
    const hit = ([id, title, description, downloads, category]) => ({
      project_id: id, source: 'Modrinth', project_type: 'resourcepack', title, slug: id, author: 'PackAuthor', description, icon_url: icon,
      downloads, follows: Math.floor(downloads / 100), date_modified: '2024-01-01T00:00:00Z', categories: [category, 'minecraft'], display_categories: [category, 'minecraft'], project_url: '', gallery: [],
    });
    const results = [
      ['rpCrisp1', 'Crisp Pack', 'Sharp textures for every block.', 1500, 'realistic'],
      ['rpSoft22', 'Soft Light', 'Gentle colours and calm skies.', 2345678, 'cartoon'],
      ['rpMini33', 'Mini GUI', 'A smaller, cleaner interface.', 987, 'gui'],
    ].map(hit);
    Object.assign(window.__TDX_E2E__.answers, {
      get_modrinth_tags_command: {
        categories: ['realistic', 'cartoon', 'gui'].map((name) => ({ icon: '', name, project_type: 'resourcepack', header: 'categories' })),
        loaders: [{ icon: '', name: 'fabric', supported_project_types: ['mod', 'modpack'] }, { icon: '', name: 'minecraft', supported_project_types: ['resourcepack'] }],
        game_versions: [
          { version: '1.21.1', version_type: 'release', date: '2024-08-08T12:00:00Z', major: true },
          { version: '24w10a', version_type: 'snapshot', date: '2024-03-06T14:35:42Z', major: false },
          { version: '1.20.1', version_type: 'release', date: '2023-06-12T13:25:51Z', major: true },
        ],
      },
      search_mods_unified_command: { results, pagination: { index: 0, page_size: 20, result_count: 3, total_count: 3 } },
      // The first pack's one version, as the fake serves it: a snapshot among its game versions.
      get_mod_versions_unified_command: {
        versions: [{
          id: 'rpCrisp1-v1', project_id: 'rpCrisp1', source: 'Modrinth', name: 'rpCrisp1-v1', version_number: '1.0.0', dependencies: [],
          game_versions: ['1.21.1', '24w10a', '1.20.1'], loaders: ['minecraft'], date_published: '2024-01-01T00:00:00Z', downloads: 0, release_type: 'release', url: '',
          files: [{ filename: 'crisp-pack-1.0.zip', url: 'http://127.0.0.1/files/crisp-pack-1.0.zip', size: 24, hashes: { sha1: '0'.repeat(40) }, primary: true }],
        }],
        total_count: 1,
      },
      batch_check_content_installed: { results: [] },
    });
  });
  await page.keyboard.press('Control+3');
  const packs = page.getByRole('tab', { name: 'Resource packs', exact: true });
  await centre('packs', packs);
  await packs.click();
  const search = page.getByRole('textbox', { name: 'Search resource packs' });
  await centre('search', search);
  await search.fill('pack');
  await centre('target', page.getByTestId('target-select'));
  await page.getByTestId('target-select').selectOption({ label: 'Survival (fabric 1.21.1)' });
  const first = page.getByTestId('result-row').first();
  await centre('install', first.getByRole('button', { name: 'Install' }));
  // The hit's row opens its project page: its description's text, the middle of the row, is
  // inside the row also where the real window's taller native lists push the rows down.
  await textCentre('hit', first.getByText('Sharp textures for every block.', { exact: true }));
  // Its version list: "Show versions" (then "Hide versions" in the same place), and from that
  // button the Tab presses to the list's "Show All Versions" (the native lists before it stand
  // taller in the real window, so the switch sits lower there than here).
  const showVersions = first.getByRole('button', { name: 'Show versions' });
  await centre('show-versions', showVersions);
  await showVersions.click();
  await tabsTo(page, 'show-all-versions-tabs', first.getByRole('checkbox', { name: 'Show All Versions' }));
  await first.getByRole('button', { name: 'Hide versions' }).click();
  // "Install" asks which profile: the chooser filtered down to the imported one.
  await first.getByRole('button', { name: 'Install' }).click();
  const find = page.getByPlaceholder('Search profiles...');
  await centre('chooser-search', find);
  await find.fill('Survival');
  const survivalRow = page.locator('div', { has: page.getByText('Survival', { exact: true }) }).filter({ has: page.getByRole('button', { name: 'Install' }) }).last();
  await centre('chooser-install', survivalRow.getByRole('button', { name: 'Install' }));
  await page.keyboard.press('Escape');
  // Back on the profiles page, now with two profiles: its search finds the imported one, which
  // then is the first row.
  await page.keyboard.press('Control+2');
  await centre('profiles-search', page.getByPlaceholder('Search profiles...'));
  await page.getByPlaceholder('Search profiles...').fill('Survival');
  await textCentre('profile-found', page.getByTestId('profile-row').first().getByText('Survival', { exact: true }));

  // A pack file chosen through "From a file" in the new-profile dialog: the review of the pack
  // real-program.sh makes (what the core's preview says of it), "Import", the imported profile's
  // page; the answers stand in for that run's, so the dialog is laid out alike.
  await page.evaluate(() => {
    const e2e = window.__TDX_E2E__;
    const pack = '/tmp/tdx-real/Test Import.mrpack';
    const imported = { id: 'aaaaaaaa-0000-4000-8000-000000000002', name: 'Imported Pack', game_version: '1.21.1', loader: 'fabric', loader_version: '0.16.9', group: 'MODPACKS', mod_count: 2 };
    const byId = { [imported.id]: imported, [e2e.created.id]: e2e.created };
    e2e.handlers = { ...(e2e.handlers ?? {}), get_profile: (args) => byId[args.id ?? args.profileId] ?? e2e.created };
    Object.assign(e2e.answers, {
      'plugin:dialog|open': pack,
      preview_import_pack: {
        filePath: pack, fileName: 'Test Import.mrpack', fileSize: 2400, packType: 'mrpack', profileName: 'Imported Pack', group: 'MODPACKS', gameVersion: '1.21.1', loader: 'fabric', loaderVersion: '0.16.9', modCount: 2, overrideFileCount: 4,
        security: { rejectedMods: [], thirdPartyDownloadHosts: ['files.example.net'], strippedGameArgs: [], strippedProfileFlags: [] },
        provenance: { verifiedCount: 1, unknown: [{ name: 'unknown-mod-2.0.jar', reason: 'not_on_platform' }, { name: 'bundled-extra.jar', reason: 'bundled_file' }], incomplete: false },
        tandelPack: { packId: 'tandel-prod', preselected: false },
        executableContent: { scripts: ['overrides/kubejs/startup_scripts/main.js'], natives: ['overrides/natives/libhelper.so'], scriptCount: 1, nativeCount: 1 },
      },
      import_profile: imported.id,
      get_profile_directory_structure: {
        path: '/p', name: 'Imported Pack', is_dir: true,
        children: [
          { path: '/p/config', name: 'config', is_dir: true, children: [{ path: '/p/config/imported.txt', name: 'imported.txt', is_dir: false, children: [] }] },
          { path: '/p/kubejs', name: 'kubejs', is_dir: true, children: [] },
          { path: '/p/mods', name: 'mods', is_dir: true, children: [{ path: '/p/mods/bundled-extra.jar', name: 'bundled-extra.jar', is_dir: false, children: [] }] },
          { path: '/p/natives', name: 'natives', is_dir: true, children: [] },
        ],
      },
      export_profile: '/x/exports/Imported Pack.mrpack',
    });
    e2e.answers.get_all_profiles_and_last_played.all_profiles.push(imported);
  });
  await page.keyboard.press('Control+2');
  await page.getByRole('button', { name: 'New profile' }).click();
  const fromFile = page.getByText('From a file', { exact: true });
  await centre('from-file', fromFile);
  await fromFile.click();
  const importButton = page.getByRole('button', { name: 'Import', exact: true });
  await page.getByText('overrides/natives/libhelper.so').waitFor();
  await centre('review-import', importButton);
  // The keyboard's way to "Import": from the name field, the number of Tab presses.
  const nameField = page.getByRole('dialog').getByRole('textbox').first();
  await centre('review-name', nameField);
  await nameField.click();
  await tabsTo(page, 'review-import-tabs', importButton);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => location.hash.endsWith('/aaaaaaaa-0000-4000-8000-000000000002'));
  // The profile page's "more" menu, its "Export", the export dialog's action.
  const more = page.getByRole('button', { name: 'More Options' });
  await centre('page-more', more);
  await more.click();
  const exportItem = page.getByRole('menuitem', { name: 'Export' });
  await centre('menu-export', exportItem);
  await exportItem.click();
  await page.getByRole('checkbox', { name: 'config' }).waitFor();
  const exportButton = page.getByRole('button', { name: 'Export Profile' });
  await centre('export-confirm', exportButton);
  await page.keyboard.press('Escape');
  await page.close();

  // Signed in as the account that account-fakes.mjs seeds: the Skins page (Ctrl+4) with a player
  // name and the "cool" picture added through the skin dialog, the start page's figure (Ctrl+1)
  // and the Shop (Ctrl+5). The same skin texture stands for both skins: the layout is the same.
  const signedIn = await context.newPage();
  await signedIn.addInitScript(
    ([texture]) => {
      const tester = { id: '3f6c2a1e-9b7d-4c58-a0e1-f2d3c4b5a697', username: 'Tester', minecraft_username: 'Tester', active: true };
      const skins = [];
      const skin = (name, variant) => ({ id: `skin-${name}`, name, variant, base64_data: texture, description: '', added_at: '2026-01-01T00:00:00Z' });
      window.__TDX_E2E__.handlers = {
        get_accounts: () => [tester],
        get_active_account: () => tester,
        get_all_skins: () => skins,
        get_user_skin_data: () => ({ id: tester.id, name: 'Tester', properties: [] }),
        get_base64_from_skin_source_command: () => texture,
        add_skin_locally: ({ payload }) => {
          skins.push(skin(payload.target_skin_name, payload.target_skin_variant));
          return skins.at(-1);
        },
        get_cached_skin_render: () => null,
        store_skin_render: () => '/x/render.png',
        get_active_skin: () => ({ base64_data: texture, variant: 'slim' }),
        get_granted_permissions: () => [],
        zarvo_store_request: ({ path }) =>
          path === 'store'
            ? { items: [{ id: 'ember_wings', price: 1200 }, { id: 'halo_ring', price: 300 }] }
            : path === 'account'
              ? { shards: 1500, infinite: false, rank: null, factor: 1, owned: ['halo_ring'], streak: { day: 3, claimed: false, rewards: [5, 10, 15, 20, 25, 30, 50], next: 3600 } }
              : [{ id: 'ember_wings', name: 'Ember Wings', slot: 'wings' }, { id: 'halo_ring', name: 'Halo Ring', slot: 'head' }],
        zarvo_wardrobe_get: () => ({ worn: {}, custom_cape: false }),
      };
    },
    [skinTexture([255, 0, 200], true).toString('base64')],
  );
  await signedIn.goto(`${base}/index.html#/skins`);
  const box = async (name, locator) => {
    const b = await settledBox(locator);
    console.log(`${name} ${Math.round(b.x)} ${Math.round(b.y)} ${Math.round(b.width)} ${Math.round(b.height)}`);
  };
  const at = centre;
  const addSkin = async (source, slim) => {
    await signedIn.getByRole('button', { name: 'Add Skin' }).click();
    const field = signedIn.getByPlaceholder('Copy by username, UUID or download from URL');
    await at('skin-source', field);
    await field.fill(source);
    const previewButton = signedIn.getByRole('button', { name: 'Preview Skin' });
    await at('skin-preview', previewButton);
    // The real window reaches "Preview Skin" from the field with Tab: keys stay in order behind
    // the typed text, where a click may overtake the last typed keys on a busy machine.
    await field.focus();
    await tabsTo(signedIn, slim ? 'skin-preview-tabs-again' : 'skin-preview-tabs', previewButton);
    await previewButton.click();
    await at('skin-slim', signedIn.getByRole('radio', { name: 'Slim (Alex)' }));
    if (slim) await signedIn.getByRole('radio', { name: 'Slim (Alex)' }).click();
    await at('skin-save', signedIn.getByRole('button', { name: 'Save Skin' }));
    await signedIn.getByRole('button', { name: 'Save Skin' }).click();
    await signedIn.getByRole('dialog').waitFor({ state: 'detached' });
  };
  for (const [nav, label] of [['play', 'Play'], ['skins', 'Skins'], ['shop', 'Shop']]) await at(`nav-${nav}`, signedIn.locator(`[data-nav="${nav}"]`).getByText(label, { exact: true }));
  await at('skins-add', signedIn.getByRole('button', { name: 'Add Skin' }));
  await addSkin('Blocky', false);
  await addSkin('https://h/skins/cool.PNG', true);
  const cards = signedIn.getByTestId('skin-card');
  await box('card-1', cards.nth(0).getByTestId('skin-still'));
  await box('card-2', cards.nth(1).getByTestId('skin-still'));
  // The launcher's record names the "cool" picture as slim here: its card carries the mark.
  await box('card-2-applied', cards.nth(1).getByText('Applied', { exact: true }));
  await at('card-2-name', cards.nth(1).getByText('cool', { exact: true }));
  await cards.nth(1).click();
  await at('skin-save-apply', signedIn.getByRole('button', { name: 'Save & Apply Skin' }));
  await signedIn.keyboard.press('Escape');
  await signedIn.evaluate(() => (location.hash = '#/play'));
  await box('figure', signedIn.getByTestId('player-figure'));
  await signedIn.evaluate(() => (location.hash = '#/shop'));
  await at('shop-card', signedIn.getByTestId('shop-card').first().getByText('Ember Wings'));
  await signedIn.close();
  }

  if (wanted('sync')) {
  // The sync pack stage (a fresh launcher folder of sync-fixtures.mjs: profiles "A" and "B"):
  // from B's page "Sync Packs", a pack "Shared Worlds" created, its "saves" taken from A, B's
  // switch with the question that follows, "+ Mods" with the fake's one mod, its versions, and
  // B's Mods tab. The answers follow what the core answers at each step, so the page is laid out alike.
  const sync = await context.newPage();
  await sync.addInitScript(() => {
    const A = { id: '6a1f0c2d-0000-4000-8000-00000000000a', name: 'A', game_version: '1.21.1', loader: 'fabric', loader_version: '0.16.9', playtime_seconds: 60, last_played: '2026-12-01T00:00:00Z', mod_count: 0, sync_pack_ids: [] };
    const B = { ...A, id: '6a1f0c2d-0000-4000-8000-00000000000b', name: 'B', playtime_seconds: 120, last_played: '2026-12-02T00:00:00Z' };
    const icon = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
    const pack = { id: 'pk-shared', name: 'Shared Worlds', icon: null, targets: [], mods: [] };
    // The pack the core makes itself on the first sync of a profile, under its stored German name.
    const accountPack = {
      id: '6c1f3e2a-7b4d-4c8e-9a51-3d2e8f0b7c11',
      name: 'Konto-Einstellungen',
      description: 'Configs, Spieleinstellungen und Serverliste gelten für alle Profile und werden pro Microsoft-Konto gespeichert.',
      icon: null,
      enabled: true,
      targets: [
        { id: 't-config', path: 'config', kind: { type: 'dir_link' }, external_path: null },
        { id: 't-options', path: 'options.txt', kind: { type: 'file_merge' }, external_path: null },
        { id: 't-servers', path: 'servers.dat', kind: { type: 'file_copy' }, external_path: null },
      ],
      mods: [],
    };
    const state = { packs: [] };
    const e2e = window.__TDX_E2E__;
    e2e.answers = {
      get_launcher_config: { enable_discord_presence: false },
      get_granted_permissions: [],
      get_all_profiles_and_last_played: { all_profiles: [A, B], last_played_profile_id: null },
      resolve_loader_version: { version: '0.16.9', reason: 'profile_default' },
      get_worlds_for_profile: [],
      get_servers_for_profile: [],
      get_profile_sync_conflicts: [],
      get_sync_pack_local_jars: [],
      get_local_content: [],
      check_mod_updates_unified_command: { updates: {}, failed_platforms: [] },
      get_modrinth_tags_command: { categories: [{ icon: '', name: 'technology', project_type: 'mod', header: 'categories' }], loaders: [{ icon: '', name: 'fabric', supported_project_types: ['mod', 'modpack'] }], game_versions: [{ version: '1.21.1', version_type: 'release', date: '2024-08-08T12:00:00Z', major: true }] },
      search_mods_unified_command: {
        results: [{ project_id: 'mdSync01', source: 'Modrinth', project_type: 'mod', title: 'Sync Test Mod', slug: 'sync-test-mod', author: 'ModAuthor', description: 'A small mod every linked profile gets.', icon_url: icon, downloads: 0, follows: 0, date_modified: '2024-01-01T00:00:00Z', categories: ['technology', 'fabric'], display_categories: ['technology', 'fabric'], project_url: '', gallery: [] }],
        pagination: { index: 0, page_size: 20, result_count: 1, total_count: 1 },
      },
      batch_check_content_installed: { results: [] },
      list_sync_seed_candidates: [
        { profile_id: B.id, profile_name: 'B', path: '/home/u/.local/share/zovedozarivariviror/profiles/B/saves', exists: true, entries: 2, last_played: B.last_played },
        { profile_id: A.id, profile_name: 'A', path: '/home/u/.local/share/zovedozarivariviror/profiles/A/saves', exists: true, entries: 2, last_played: A.last_played },
      ],
      preview_profile_sync: [{ pack_id: pack.id, target_path: 'saves', action: 'adopt', moves: 1, collisions: 1 }],
    };
    e2e.handlers = {
      get_sync_packs: () => state.packs,
      create_sync_pack: () => ((state.packs = [structuredClone(pack)]), state.packs[0]),
      add_sync_pack_target: () => void state.packs[0].targets.push({ id: 't-saves', path: 'saves', kind: { type: 'dir_link' }, external_path: '/home/u/.local/share/zovedozarivariviror/profiles/A/saves' }),
      get_sync_pack_mod_matrix: () => (state.packs[0]?.mods.length ? [{ mod_id: 'm1', rows: [{ mc_version: '1.21.1', loader: 'fabric', status: 'unresolved' }] }] : []),
      add_content_to_sync_pack: () => void state.packs[0].mods.push({ id: 'm1', display_name: 'Sync Test Mod', source: { type: 'modrinth', project_id: 'mdSync01' }, enabled: true, version_overrides: {} }),
      get_mod_versions_unified_command: () => ({ versions: [{ id: 'mdSync01-v1', project_id: 'mdSync01', source: 'Modrinth', name: 'Sync Test Mod 1.0', version_number: '1.0.0', dependencies: [], game_versions: ['1.21.1'], loaders: ['fabric'], files: [{ filename: 'sync-test-mod-1.0.jar', url: 'http://127.0.0.1/files/sync-test-mod-1.0.jar', size: 26, hashes: { sha1: 'a'.repeat(40) }, primary: true }], date_published: '2024-01-01T00:00:00Z', downloads: 0, release_type: 'release', url: '' }], total_count: 1 }),
      set_profile_sync_packs: () => void (B.sync_pack_ids = [pack.id]),
      sync_profile_now: () => void (state.packs.some((p) => p.id === accountPack.id) || state.packs.push(structuredClone(accountPack))),
      get_profile_sync_pack_mods: () => [{ pack_id: pack.id, pack_name: 'Shared Worlds', pack_icon: null, mod_key: 'm1', mod_id: 'm1', display_name: 'Sync Test Mod', filename: 'sync-test-mod-1.0.jar', platform: 'modrinth', project_id: 'mdSync01', version_name: '1.0.0', version_id: 'mdSync01-v1', pinned: false, status: 'pending', shadowed_by_pack: null }],
    };
  });
  await sync.goto(`${base}/index.html`);
  const syncAt = (name, locator, text = false) => (text ? textCentre : centre)(name, locator);
  await sync.getByText('Continue without an account').click();
  await sync.keyboard.press('Control+2');
  const rowB = sync.getByTestId('profile-row').filter({ has: sync.getByText('B', { exact: true }) });
  await syncAt('sync-profile-b', rowB.getByText('B', { exact: true }), true);
  await rowB.click();
  const open = sync.getByRole('button', { name: 'Sync Packs' });
  await syncAt('sync-button', open);
  await open.click();
  const createPack = sync.getByRole('button', { name: 'Create Sync Pack' });
  await syncAt('sync-create', createPack);
  await createPack.click();
  await sync.getByPlaceholder('For example Shared Worlds').fill('Shared Worlds');
  await sync.getByPlaceholder('For example Shared Worlds').press('Enter');
  const savesChip = sync.getByRole('button', { name: '+ saves' });
  await syncAt('sync-chip-saves', savesChip);
  await savesChip.click();
  const seedA = sync.getByRole('dialog').getByRole('button').filter({ hasText: 'profiles\\A\\saves' });
  // The path line's text: the row's centre is empty, and the check would not see it drawn.
  await syncAt('sync-seed-a', seedA.getByText('profiles\\A\\saves'), true);
  await seedA.click();
  await sync.getByText('/home/u/.local/share/zovedozarivariviror/profiles/A/saves').waitFor();
  const switchB = sync.getByRole('switch', { name: 'Active for B' });
  await syncAt('sync-switch', switchB);
  await switchB.click();
  const together = sync.getByRole('button', { name: 'Put together' });
  await syncAt('sync-put-together', together);
  await together.click();
  // After the first sync: both cards' pictures (the blocks their ids pick, from the UI's own
  // pictures), and the account pack's name in English beside the width its German name would take.
  const accountCard = sync.getByTestId('sync-pack-6c1f3e2a-7b4d-4c8e-9a51-3d2e8f0b7c11');
  const accountName = accountCard.getByText('Account settings', { exact: true });
  await accountName.waitFor();
  const syncBox = async (name, locator, text = false) => {
    const b = await settledBox(locator, text);
    console.log(`${name} ${Math.round(b.x)} ${Math.round(b.y)} ${Math.round(b.width)} ${Math.round(b.height)}`);
  };
  await syncBox('sync-icon-1', sync.getByTestId('sync-pack-pk-shared').getByTestId('pack-icon'));
  await syncBox('sync-icon-2', accountCard.getByTestId('pack-icon'));
  await syncBox('sync-account-name', accountName, true);
  const germanWidth = await widthAs(accountName, 'Konto-Einstellungen');
  console.log(`sync-account-name-de ${Math.round(germanWidth)} 0`);
  // "+ Mods" sits under the preset chips, whose second row comes or goes with a pixel of text
  // width between the engines: the real window reaches it with Tab from the "saves" target's
  // check box (above the chips), as many times as counted here.
  const addMods = sync.getByRole('button', { name: '+ Mods' });
  await addMods.waitFor();
  const savesCheck = sync.getByTestId('sync-target-saves').getByRole('checkbox');
  await syncAt('sync-target-check', savesCheck);
  await savesCheck.focus();
  await tabsTo(sync, 'sync-mods-tabs', addMods);
  await addMods.click();
  const hit = sync.getByTestId('add-content-drawer').getByTestId('result-row').first();
  // The hit's title lies over an empty stretch of the card; the button over the target's "Remove".
  await syncAt('sync-drawer-hit', hit.getByText('Sync Test Mod', { exact: true }), true);
  const install = hit.getByRole('button', { name: 'Install' });
  await syncAt('sync-drawer-install', install);
  await install.click();
  await sync.keyboard.press('Escape');
  const modRow = sync.getByTestId('sync-mod-m1').getByText('Sync Test Mod', { exact: true });
  await syncAt('sync-mod-row', modRow, true);
  await modRow.click();
  const resolveAll = sync.getByRole('button', { name: 'Resolve all' });
  await syncAt('sync-resolve-all', resolveAll);
  const back = sync.getByRole('button', { name: 'Back', exact: true });
  await syncAt('sync-back', back);
  await back.click();
  const modsTab = sync.getByRole('tab', { name: 'Mods', exact: true });
  await syncAt('sync-mods-tab', modsTab, true);
  await modsTab.click();
  await syncAt('sync-group', sync.locator('[data-testid^="sync-group-"]').getByText('Shared Worlds', { exact: true }), true);
  await sync.close();
  await drawerTargets();
  }

  if (wanted('icons')) {
  // ---- The icons stage (real-program.sh's icons_stage): on a fresh launcher folder, a profile
  // made in the new-profile dialog with the block "Diamond Block" as its icon, then its page's
  // picture opens the icon picker, whose "Add URL" is refused an address of a host the picture
  // policy refuses (the field and its message inside the dialog), and "Gold Block" is picked.
  const icons = await context.newPage();
  await icons.addInitScript(() => {
    const created = { id: 'bbbbbbbb-0000-4000-8000-000000000001', name: 'Fabric 1.21.4', game_version: '1.21.4', loader: 'fabric', loader_version: '0.16.10 (stable)', mod_count: 0 };
    const notFound = (name) => ({ __fail: { message: `${name} error: Failed to fetch ${name} versions: Status 404 Not Found`, kind: `${name}Error` } });
    const list = [];
    const e2e = window.__TDX_E2E__;
    e2e.answers = {
      get_minecraft_versions: { versions: [{ id: '1.21.4', type: 'release' }, { id: '1.21.1', type: 'release' }] },
      get_fabric_loader_versions: ['0.16.10', '0.16.9'].map((version) => ({ loader: { version, stable: true } })),
      get_quilt_loader_versions: notFound('Quilt'),
      get_forge_versions: notFound('Forge'),
      get_neoforge_versions: notFound('NeoForge'),
      create_profile: created.id,
      update_profile: null,
      upload_profile_images: 'TandelClientLauncher/icon.png',
      get_profile: created,
      get_launcher_config: { enable_discord_presence: false },
      get_granted_permissions: [],
      resolve_loader_version: { version: '0.16.10', reason: 'profile_default' },
      get_worlds_for_profile: [],
      get_servers_for_profile: [],
    };
    e2e.handlers = {
      get_all_profiles_and_last_played: () => ({ all_profiles: list, last_played_profile_id: null }),
      create_profile: () => (list.push(created), created.id),
    };
  });
  await icons.goto(`${base}/index.html`);
  await icons.getByText('Continue without an account').click();
  await toProfileDetails(icons, '1.21.4', icons.getByRole('combobox', { name: 'Loader version' }));
  const choice = icons.getByTitle('Choose icon');
  await centre('icons-choice', choice);
  await choice.click();
  // The picker opens under the pointer, and the tile under it lends its title to the page's hint
  // while the pointer stays: away from the tiles, each has its title.
  await icons.mouse.move(1, 1);
  const picker = icons.getByRole('dialog').filter({ hasText: 'Profile icon' });
  await textCentre('icons-title', picker.getByText('Profile icon', { exact: true }));
  const diamond = picker.getByTitle('Diamond Block');
  await centre('icons-block', diamond);
  await diamond.click();
  await picker.waitFor({ state: 'detached' });
  const createIcons = icons.getByRole('button', { name: 'Create Profile' });
  await centre('icons-create', createIcons);
  await createIcons.click();
  await icons.waitForFunction(() => location.hash.startsWith('#/profilesv2/'));
  const header = icons.getByTestId('profile-page').getByTestId('profile-image').first();
  const headerBox = await settledBox(header);
  printCentre('icons-picture', headerBox);
  console.log(`icons-picture-size ${Math.round(headerBox.width)} ${Math.round(headerBox.height)}`);
  await header.click();
  await icons.mouse.move(1, 1);
  const addUrl = picker.getByRole('button', { name: 'Add URL' });
  await centre('icons-add-url', addUrl);
  const before = await settledBox(addUrl);
  const shown = await settledBox(picker.locator('.modal-body'));
  if (before.y + before.height > shown.y + shown.height) throw new Error('icons: "Add URL" lies below the dialog\'s visible part');
  await addUrl.click();
  const field = picker.getByRole('textbox', { name: 'Add URL' });
  await field.fill('https://pictures.example/cat.png');
  await field.press('Enter');
  // The message's text box, as "name x y width height" from its top left.
  const refusal = picker.getByRole('alert');
  const said = await settledBox(refusal, true);
  console.log(`icons-url-error ${Math.round(said.x)} ${Math.round(said.y)} ${Math.round(said.width)} ${Math.round(said.height)}`);
  // The field and its message lie inside the dialog's visible part.
  const body = await settledBox(picker.locator('.modal-body'));
  for (const [what, locator] of [['field', field], ['message', refusal]]) {
    const b = await settledBox(locator);
    if (b.y < body.y || b.y + b.height > body.y + body.height) throw new Error(`icons: the URL ${what} lies outside the dialog (${JSON.stringify(b)} in ${JSON.stringify(body)})`);
  }
  // The blocks keep their place in their own box while the field opens: the second pick.
  const gold = picker.getByTitle('Gold Block');
  const tile = await settledBox(gold);
  if (tile.y < body.y || tile.y + tile.height > body.y + body.height) throw new Error('icons: "Gold Block" is not in view beside the URL field');
  printCentre('icons-block-2', tile);
  await gold.click();
  await icons.close();
  }
  if (wanted('journeys')) await journeyTargets();
} finally {
  await context.close();
  server.close();
  rmSync(profileDir, { recursive: true, force: true });
}
