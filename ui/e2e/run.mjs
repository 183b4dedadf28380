// Page tests: ui/dist served on 127.0.0.1 under the shell's security policy, driven in
// headless Debian chromium. Any policy violation fails; screenshots go to e2e-artifacts/.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { launcherApiAddress, shellPolicy, STAND_IN_POLICY } from './csp.mjs';
import { serveDist } from './serve-dist.mjs';
import { skinLibraryInit, skinTextures } from './skin-fixtures.mjs';
import { contractViolation } from '../src/test/commandContract.js';

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = join(here, '..');
const artifacts = join(uiRoot, 'e2e-artifacts');
mkdirSync(artifacts, { recursive: true });

let policy = shellPolicy(process.env.TDX_SHELL_SOURCES ?? join(uiRoot, '..'));
if (!policy) {
  console.warn('e2e: the shell sources are not here; using the strict stand-in policy');
  policy = STAND_IN_POLICY;
}

const server = await serveDist(policy);
const base = server.base;

const profileDir = mkdtempSync(join(tmpdir(), 'tdx-e2e-'));
const context = await chromium.launchPersistentContext(profileDir, {
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  viewport: { width: 1280, height: 800 },
});
// The launcher API the core names (get_launcher_api): the build's, whose host the policy allows.
await context.addInitScript((api) => (window.__TDX_E2E_LAUNCHER_API__ = api), launcherApiAddress(process.env.TDX_SHELL_SOURCES ?? join(uiRoot, '..')) ?? 'https://api.rivedovuzod.com/mod/api/launcher');
// The command contract (the argument keys and types the launcher's handlers read): the stand-in
// bridge refuses a call a handler would refuse, and every refusal fails the test that made it.
const contractTable = readFileSync(join(uiRoot, 'src/test/commandContract.json'), 'utf8');
await context.addInitScript(`window.__TDX_CONTRACT__ = { table: ${contractTable}, check: ${contractViolation.toString()} };`);
const refusedCalls = [];
await context.exposeBinding('__tdxRefusedCall', (_source, text) => void refusedCalls.push(text));
await context.addInitScript({ path: join(here, 'mock-bridge.js') });
const changelog = readFileSync(join(uiRoot, 'src/test/fixtures/changelog.json'));
// Nothing leaves the machine: the launcher API answers from fixtures, everything else fails.
await context.route(/^https?:\/\//, (route) => {
  const url = route.request().url();
  if (url.startsWith(base)) return route.continue();
  if (url.endsWith('/changelog.json')) return route.fulfill({ status: 200, contentType: 'application/json', body: changelog });
  return route.abort();
});

const failures = [];
async function test(name, fn) {
  // E2E_ONLY=<pattern> runs the matching tests alone (while working on a page).
  if (process.env.E2E_ONLY && !new RegExp(process.env.E2E_ONLY).test(name)) return;
  try {
    refusedCalls.length = 0;
    await fn();
    assert.deepEqual(refusedCalls, [], 'page calls that the launcher would refuse');
    console.log(`ok   ${name}`);
  } catch (e) {
    failures.push(name);
    console.error(`FAIL ${name}\n${e.stack ?? e}`);
    // A refused call is often why a page never showed what the test waited for.
    if (refusedCalls.length) console.error(`  page calls that the launcher would refuse:\n    ${refusedCalls.join('\n    ')}`);
  }
}
async function violations(page) {
  return page.evaluate(() => window.__TDX_E2E__.violations);
}
const cssVar = (page, name) => page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);

// The chosen button of a group of choices differs from each of the others in its background or
// its border (a plain button and a chosen one once shared one background, so nothing showed
// which was chosen).
async function chosenStandsOut(group, what) {
  await group.waitFor();
  const looks = await group.evaluate((g) =>
    [...g.querySelectorAll('button')].map((b) => {
      const s = getComputedStyle(b);
      const chosen = ['aria-selected', 'aria-pressed', 'aria-checked'].some((a) => b.getAttribute(a) === 'true');
      return { chosen, text: b.textContent, look: `${s.backgroundColor} ${s.borderTopColor}` };
    }),
  );
  const chosen = looks.filter((l) => l.chosen);
  assert.equal(chosen.length, 1, `${what}: one choice is chosen of ${JSON.stringify(looks)}`);
  assert.ok(looks.length > 1, `${what}: more than one choice`);
  for (const other of looks.filter((l) => !l.chosen))
    assert.notEqual(other.look, chosen[0].look, `${what}: "${other.text}" looks like the chosen "${chosen[0].text}"`);
}

await test('every entry page loads with its title and no policy violation', async () => {
  const pages = [
    ['index.html', 'RivedOvuzod Launcher'],
    ['minecraft-log-window.html', 'Minecraft Logs'],
    ['single-log-window.html?instanceId=i1&instanceName=Survival&profileId=p1&accountName=Alex&startTime=0', 'Log Viewer'],
    ['clip-editor-window.html', 'Clip Editor'],
    ['updater.html', 'RivedOvuzod Launcher Update'],
  ];
  for (const [path, title] of pages) {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`${base}/${path}`);
    await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0);
    assert.equal(await page.title(), title);
    assert.deepEqual(await violations(page), [], `${path} policy violations`);
    assert.deepEqual(errors, [], `${path} page errors`);
    await page.screenshot({ path: join(artifacts, `${path.split('.')[0]}.png`) });
    await page.close();
  }
});

await test('main changes accent, then language: the log page follows the language, storage keeps the accent', async () => {
  const main = await context.newPage();
  await main.goto(`${base}/index.html`);
  await main.getByText('Continue without an account').click();
  await main.getByTestId('launch-bar').waitFor();
  assert.equal(await main.evaluate(() => location.hash), '#/play');
  const logs = await context.newPage();
  await logs.goto(`${base}/minecraft-log-window.html`);
  await logs.getByPlaceholder('Search logs...').waitFor();
  const logAccentBefore = await cssVar(logs, '--accent');
  assert.equal(logAccentBefore, '#e8314a');

  await main.evaluate(() => window.__TDX_TEST_HOOKS__.setCustomAccent('#00b9e8'));
  assert.equal(await cssVar(main, '--accent'), '#00b9e8');
  assert.equal(await cssVar(main, '--on-accent'), '#141416');
  await main.evaluate(() => window.__TDX_TEST_HOOKS__.setLanguage('de'));
  await main.getByText('Spielen').first().waitFor();

  await logs.getByPlaceholder('Logs durchsuchen...').waitFor({ timeout: 5000 });
  assert.equal(await logs.evaluate(() => document.documentElement.lang), 'de');
  assert.equal(await cssVar(logs, '--accent'), logAccentBefore, 'the open log window keeps its accent until reopened');
  const stored = await logs.evaluate(() => JSON.parse(localStorage.getItem('tandel-theme-storage')));
  assert.equal(stored.version, 3);
  assert.equal(stored.state.accentColor.value, '#00b9e8');
  assert.equal(stored.state.language, 'de');

  await main.screenshot({ path: join(artifacts, 'main-de.png') });
  await logs.screenshot({ path: join(artifacts, 'log-window-de.png') });
  assert.deepEqual(await violations(main), []);
  assert.deepEqual(await violations(logs), []);

  const reopened = await context.newPage();
  await reopened.goto(`${base}/minecraft-log-window.html`);
  await reopened.getByPlaceholder('Logs durchsuchen...').waitFor();
  assert.equal(await cssVar(reopened, '--accent'), '#00b9e8');
  await Promise.all([main.close(), logs.close(), reopened.close()]);
});


// A main window whose backend answers the given commands besides the fixtures.
async function mainPage(answers, { welcome = false, before = null } = {}) {
  const page = await context.newPage();
  if (before) await before(page);
  await page.addInitScript((a) => {
    window.__TDX_E2E__.answers = a;
    // Earlier tests of this browser profile changed the language and the layout.
    if (!sessionStorage.getItem('e2e-fresh')) {
      localStorage.clear();
      sessionStorage.setItem('e2e-fresh', '1');
    }
  }, answers);
  await page.goto(`${base}/index.html`);
  // Past the welcome screen, unless the test looks at it.
  if (!welcome) await page.getByText('Continue without an account').click();
  return page;
}

// A first start's window: the welcome screen's logo, title, words and buttons are in its first
// frame, drawn whole (no part invisible, its words in the pages' faces), and the frame with the
// start page mounts under it only after that frame: mounted in the same commit, the frame's work
// held the welcome's words and buttons off the screen for more than a second. Each animation
// frame before the welcome's first one is looked at, so the look is the frame that paints it.
await test('first window: the welcome screen is drawn whole in its first frame, the frame under it mounts after', async () => {
  const page = await mainPage(
    {},
    {
      welcome: true,
      before: (p) =>
        p.addInitScript(() => {
          const look = () => {
            const welcome = document.querySelector('[data-testid="welcome"]');
            if (!welcome) return requestAnimationFrame(look);
            const seen = (el) => {
              if (!el) return null;
              let opacity = 1;
              for (let e = el; e; e = e.parentElement) opacity *= parseFloat(getComputedStyle(e).opacity);
              const r = el.getBoundingClientRect();
              return { opacity, width: r.width, height: r.height, words: el.textContent.trim() };
            };
            const logo = welcome.querySelector('img');
            const button = (words) => [...welcome.querySelectorAll('button')].find((b) => b.textContent.trim() === words);
            window.__TDX_FIRST_WELCOME_FRAME__ = {
              parts: {
                logo: seen(logo),
                title: seen(welcome.querySelector('h1')),
                claim: seen(welcome.querySelector('.welcome-claim')),
                subtitle: seen(welcome.querySelector('.welcome-sub')),
                signIn: seen(button('Sign in with Microsoft')),
                withoutAccount: seen(button('Continue without an account')),
                footnote: seen(welcome.querySelector('.welcome-foot')),
              },
              logo: logo?.getAttribute('src'),
              faces: ['16px Inter', '700 40px Archivo'].filter((f) => !document.fonts.check(f)),
              frameMounted: Boolean(document.querySelector('.frame, .sidebar')),
            };
          };
          requestAnimationFrame(look);
        }),
    },
  );
  await page.waitForFunction(() => window.__TDX_FIRST_WELCOME_FRAME__);
  const first = await page.evaluate(() => window.__TDX_FIRST_WELCOME_FRAME__);
  for (const [name, part] of Object.entries(first.parts)) {
    assert.ok(part, `${name} is in the welcome's first frame`);
    assert.ok(part.opacity > 0.99, `${name} is drawn at full opacity in the first frame, not faded in from nothing: ${JSON.stringify(part)}`);
    assert.ok(part.width > 0 && part.height > 0, `${name} has a size in the first frame: ${JSON.stringify(part)}`);
  }
  assert.equal(first.parts.title.words, 'RivedOvuzod');
  assert.equal(first.parts.claim.words, 'Minecraft, without limits.');
  assert.equal(first.logo, '/logo.png');
  assert.deepEqual(first.faces, [], 'the first frame draws its words in the pages\' own faces');
  assert.equal(first.frameMounted, false, 'the frame is not mounted in the welcome\'s first frame');
  // The frame then mounts beneath the welcome, which stays over it until it is left.
  await page.locator('.frame .sidebar').waitFor({ state: 'attached' });
  assert.equal(await page.getByTestId('welcome').isVisible(), true);
  await page.getByText('Continue without an account').click();
  await page.getByTestId('launch-bar').waitFor();
  assert.deepEqual(await violations(page), []);
  await page.close();
});

// Nothing animates where the player cannot see it: under the welcome screen (with the frame, its
// start page, the figure and the snow mounted beneath it), in a window that lost the focus and in
// a hidden or minimised one. The page's animation frames asked for and not yet given are counted,
// and its running animations: where nothing animates, no frame is asked for at all. On the start
// page seen and focused the figure (and the snow, when on) ask for frames, which shows the count
// sees them; each is run with the snow on and off, so the figure's loop is seen alone too.
await test('unseen: nothing animates under the welcome, in an unfocused or hidden window; the seen start page does', async () => {
  for (const snow of [true, false]) {
    const page = await mainPage(
      {},
      {
        welcome: true,
        before: (p) =>
          p.addInitScript(() => {
            const asked = new Set();
            const request = window.requestAnimationFrame.bind(window);
            const cancel = window.cancelAnimationFrame.bind(window);
            window.requestAnimationFrame = (run) => {
              const id = request((t) => {
                asked.delete(id);
                run(t);
              });
              asked.add(id);
              return id;
            };
            window.cancelAnimationFrame = (id) => {
              asked.delete(id);
              cancel(id);
            };
            // The window's focus and visibility as the shell reports them to the page.
            let focused = true;
            let hidden = false;
            document.hasFocus = () => focused;
            Object.defineProperty(document, 'hidden', { get: () => hidden });
            Object.defineProperty(document, 'visibilityState', { get: () => (hidden ? 'hidden' : 'visible') });
            window.__TDX_IDLE__ = {
              frames: () => ({ asked: asked.size, running: document.getAnimations().filter((a) => a.playState === 'running').map((a) => a.animationName ?? String(a)) }),
              window: (state) => {
                if (state.focused !== undefined && state.focused !== focused) {
                  focused = state.focused;
                  window.dispatchEvent(new Event(focused ? 'focus' : 'blur'));
                }
                if (state.hidden !== undefined && state.hidden !== hidden) {
                  hidden = state.hidden;
                  document.dispatchEvent(new Event('visibilitychange'));
                }
              },
            };
          }),
      },
    );
    // The snow as the player set it; a reload keeps the page's storage and shows the welcome again.
    await page.evaluate((on) => localStorage.setItem('tandel-snow-effect-storage', JSON.stringify({ state: { isEnabled: on }, version: 0 })), snow);
    await page.reload();
    const what = `snow ${snow ? 'on' : 'off'}`;
    const still = async (where) => {
      try {
        await page.waitForFunction(() => {
          const f = window.__TDX_IDLE__.frames();
          return f.asked === 0 && f.running.length === 0;
        }, null, { timeout: 15000 });
      } catch {
        assert.fail(`${what}, ${where}: the page still animates: ${JSON.stringify(await page.evaluate(() => window.__TDX_IDLE__.frames()))}`);
      }
    };
    const moving = async (where) => {
      try {
        await page.waitForFunction(() => {
          const f = window.__TDX_IDLE__.frames();
          return f.asked > 0 && f.running.length > 0;
        }, null, { timeout: 15000 });
      } catch {
        assert.fail(`${what}, ${where}: the seen start page does not animate: ${JSON.stringify(await page.evaluate(() => window.__TDX_IDLE__.frames()))}`);
      }
    };
    // Under the welcome: the frame, the figure and the snow are there, and stand.
    await page.getByTestId('player-model-canvas').waitFor({ state: 'attached' });
    if (snow) await page.getByTestId('background-snow').waitFor({ state: 'attached' });
    assert.equal(await page.getByTestId('welcome').isVisible(), true);
    // A spinner in the frame, as a page shows one while it loads: a CSS animation of its own.
    await page.evaluate(() => document.querySelector('.frame').append(Object.assign(document.createElement('span'), { className: 'spinner' })));
    await still('under the welcome');
    await page.getByText('Continue without an account').click();
    await page.getByTestId('launch-bar').waitFor();
    await moving('focused');
    if (snow) {
      // The flakes move while the window is seen.
      const at = () => page.evaluate(() => document.querySelector('.bg-snow .flake').style.transform);
      const first = await at();
      await page.waitForFunction((was) => document.querySelector('.bg-snow .flake').style.transform !== was, first, { timeout: 15000 });
    }
    for (const [where, away] of [['unfocused', { focused: false }], ['hidden', { hidden: true }]]) {
      await page.evaluate((s) => window.__TDX_IDLE__.window(s), away);
      await still(where);
      await page.evaluate(() => window.__TDX_IDLE__.window({ focused: true, hidden: false }));
      await moving(`${where}, then seen again`);
    }
    assert.deepEqual(await violations(page), []);
    await page.close();
  }
});

// The start page's text in Inter from the build's own font files; with the font files missing
// (the shell answers a path it does not carry with the main page) the text falls back to the
// system's sans-serif and stays readable.
await test('fonts: the start page is drawn in Inter; without its font files it falls back and stays readable', async () => {
  const mainHtml = readFileSync(join(uiRoot, 'dist', 'index.html'));
  for (const missing of [false, true]) {
    const errors = [];
    const fontAnswers = [];
    const page = await mainPage(
      {},
      {
        before: async (p) => {
          p.on('pageerror', (e) => errors.push(e.message));
          p.on('response', (r) => r.url().includes('/fonts/') && fontAnswers.push(`${new URL(r.url()).pathname} ${r.headers()['content-type']}`));
          if (missing) await p.route(/\/fonts\//, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: mainHtml }));
        },
      },
    );
    await page.getByTestId('launch-bar').waitFor();
    await page.evaluate(() => document.fonts.ready);
    // What the page notes in the launcher log, as the real window's check reads it.
    const noted = () => page.evaluate(() => window.__TDX_E2E__.calls.filter((c) => c.cmd === 'log_message_command' && c.args.message.startsWith('[fonts]')).map((c) => c.args.message));
    await page.waitForFunction(() => window.__TDX_E2E__.calls.some((c) => c.cmd === 'log_message_command' && c.args.message.startsWith('[fonts]')));
    const faces = await page.evaluate(() => [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Inter').map((f) => f.status));
    const name = missing ? 'start-page-without-fonts' : 'start-page-inter';
    await page.screenshot({ path: join(artifacts, `${name}.png`) });
    if (!missing) {
      assert.ok(await page.evaluate(() => document.fonts.check('16px Inter')), `Inter is loaded: ${faces}`);
      assert.ok(faces.includes('loaded'), `an Inter face loaded: ${faces}`);
      assert.ok(fontAnswers.includes('/fonts/inter-latin.woff2 font/woff2'), `the latin file was served as a font: ${fontAnswers}`);
      assert.deepEqual(await noted(), ["[fonts] the pages' text is drawn in Inter"]);
    } else {
      assert.ok(!faces.includes('loaded') && faces.includes('error'), `no Inter face loaded: ${faces}`);
      assert.deepEqual(await noted(), ["[fonts] Inter did not load: the pages' text falls back to the system's fonts"]);
    }
    // Readable either way: the launch bar's text is laid out at a readable size.
    const text = await page.getByTestId('launch-bar').evaluate((el) => {
      const r = el.getBoundingClientRect();
      return { words: el.innerText.trim(), width: r.width, height: r.height, size: parseFloat(getComputedStyle(el).fontSize) };
    });
    assert.ok(text.words.length > 0 && text.width > 100 && text.height > 10 && text.size >= 12, `${name}: ${JSON.stringify(text)}`);
    assert.deepEqual(errors, [], `${name}: page errors`);
    assert.deepEqual(await violations(page), [], `${name}: policy violations`);
    await page.close();
  }
});

function manyProfiles(n) {
  const loaders = ['vanilla', 'fabric', 'forge', 'neoforge', 'quilt'];
  const groups = [null, 'pvp', 'MODPACKS', 'SERVER', 'Tandel Client', 'building'];
  return Array.from({ length: n }, (_, i) => ({
    id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    name: i % 7 === 0 ? `§6Gold §rpack ${i}` : `Profile ${i}`,
    game_version: `1.${16 + (i % 6)}.${i % 5}`,
    loader: loaders[i % 5],
    loader_version: i % 5 ? '1.0.0' : null,
    group: groups[i % 6],
    created: new Date(Date.UTC(2024, 0, 1) + i * 3600e3).toISOString(),
    last_played: i % 3 ? new Date(Date.UTC(2025, 0, 1) + i * 60e3).toISOString() : null,
    mod_count: i % 40,
    playtime_seconds: i * 97,
  }));
}

await test('profiles page: 500 profiles in each layout, with search', async () => {
  const page = await mainPage({ get_all_profiles_and_last_played: { all_profiles: manyProfiles(500), last_played_profile_id: null } });
  await page.keyboard.press('Control+2');
  await page.getByText('Each profile keeps its own Minecraft version, mods and worlds.').waitFor();
  await page.getByTestId('profile-row').first().waitFor();
  const rows = await page.getByTestId('profile-row').count();
  assert.ok(rows > 5 && rows < 100, `the list is virtualised (${rows} rows drawn)`);
  await page.screenshot({ path: join(artifacts, 'profiles-list.png') });
  await page.getByTitle('Grid').click();
  await page.getByTestId('profile-card').first().waitFor();
  await page.screenshot({ path: join(artifacts, 'profiles-grid.png') });
  await page.getByTitle('Compact').click();
  await page.waitForFunction(() => document.querySelectorAll('.layout-compact').length > 0);
  await page.screenshot({ path: join(artifacts, 'profiles-compact.png') });
  await page.getByTitle('List').click();
  await page.getByPlaceholder('Search profiles...').fill('Profile 49');
  await page.getByText(/^\d+ of 500$/).waitFor();
  const names = await page.getByTestId('profile-row').allInnerTexts();
  assert.ok(names.length > 0 && names.every((n) => n.includes('Profile 49')), 'only matching rows are drawn');
  await page.screenshot({ path: join(artifacts, 'profiles-search.png') });
  assert.deepEqual(await violations(page), []);
  await page.close();
});

await test('new-profile dialog: from the source step to the opened profile', async () => {
  const page = await mainPage({
    get_all_profiles_and_last_played: { all_profiles: [], last_played_profile_id: null },
    get_minecraft_versions: { versions: [{ id: '1.21.4', type: 'release' }, { id: '1.21.3', type: 'release' }, { id: '25w10a', type: 'snapshot' }] },
    get_fabric_loader_versions: [{ loader: { version: '0.16.9', stable: true } }],
    get_quilt_loader_versions: [],
    get_forge_versions: { __fail: { message: 'Request failed: Status 404', kind: 'ForgeError' } },
    get_neoforge_versions: ['21.4.1'],
    get_system_ram_mb: 16384,
    get_default_memory_max_mb: 4096,
    create_profile: 'aaaaaaaa-0000-4000-8000-000000000001',
    update_profile: null,
    upload_profile_images: null,
    get_profile: { id: 'aaaaaaaa-0000-4000-8000-000000000001', name: 'Fabric 1.21.4', game_version: '1.21.4', loader: 'fabric' },
  });
  await page.keyboard.press('Control+2');
  await page.getByText('No profiles yet').waitFor();
  await page.screenshot({ path: join(artifacts, 'profiles-empty.png') });
  await page.getByRole('button', { name: 'New profile' }).click();
  await page.getByText('Custom profile').waitFor();
  await page.screenshot({ path: join(artifacts, 'new-profile-source.png') });
  await page.getByText('Custom profile').click();
  await page.getByRole('option', { name: '1.21.4' }).waitFor();
  await chosenStandsOut(page.locator('.segmented', { has: page.getByRole('button', { name: 'Snapshot' }) }), 'Release/Snapshot');
  await page.screenshot({ path: join(artifacts, 'new-profile-version.png') });
  await page.getByRole('button', { name: 'Next' }).click();
  await page.locator('[data-loader="forge"]:disabled').waitFor();
  await page.locator('[data-loader="quilt"]:disabled').waitFor();
  await page.getByRole('combobox', { name: 'Loader version' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'new-profile-loader.png') });
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByRole('textbox', { name: 'Name' }).fill('E2E pack');
  await page.screenshot({ path: join(artifacts, 'new-profile-details.png') });
  await page.getByRole('button', { name: 'Create Profile' }).click();
  await page.waitForFunction(() => location.hash === '#/profilesv2/aaaaaaaa-0000-4000-8000-000000000001');
  const calls = await page.evaluate(() => window.__TDX_E2E__.calls.filter((c) => c.cmd === 'create_profile'));
  assert.deepEqual(calls[0].args.params, {
    name: 'E2E pack',
    game_version: '1.21.4',
    loader: 'fabric',
    loader_version: '0.16.9 (stable)',
    use_shared_minecraft_folder: false,
  });
  await page.getByText('Profile created successfully!').waitFor();
  await page.screenshot({ path: join(artifacts, 'new-profile-done.png') });
  assert.deepEqual(await violations(page), []);
  await page.close();
});

await test('settings dialog on each tab', async () => {
  const page = await mainPage({
    get_launcher_config: { auto_check_updates: true, enable_discord_presence: false, is_experimental: false, concurrent_downloads: 3, concurrent_io_limit: 10 },
    get_granted_permissions: [],
  });
  await page.locator('[data-nav="settings"]').click();
  await page.getByRole('switch', { name: 'Discord Presence' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'settings-general.png') });
  for (const [tab, probe] of [
    ['Appearance', 'Corner radius'],
    ['Advanced', 'Browser-Based Login'],
    ['Debug', 'Logs, crash reports and tools for troubleshooting.'],
  ]) {
    await page.locator('.settings-tab', { hasText: tab }).click();
    await page.getByText(probe).first().waitFor();
    await page.screenshot({ path: join(artifacts, `settings-${tab.toLowerCase()}.png`) });
    if (tab !== 'Appearance') continue;
    // A settings choice (the amount of snow, shown while snow is on).
    const snowAmount = page.getByRole('radiogroup', { name: 'Amount of snow' });
    if (!(await snowAmount.isVisible())) await page.getByRole('switch', { name: 'Snow Effect', exact: true }).click();
    await chosenStandsOut(snowAmount, 'settings choice');
  }
  await page.locator('.settings-tab', { hasText: 'General' }).click();
  await page.getByRole('switch', { name: 'Discord Presence' }).click();
  await page.getByText('Auto-save failed: Other error: set_launcher_config is not implemented yet').waitFor();
  await page.getByPlaceholder('Search settings...').fill('sprache');
  await page.getByText('Search results').waitFor();
  await page.screenshot({ path: join(artifacts, 'settings-search.png') });
  assert.deepEqual(await violations(page), []);
  await page.close();
});

await test('profile page: each World tab and each profile settings tab', async () => {
  const id = '7d3c1a52-0000-4000-8000-000000000001';
  const pixel = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const profile = {
    id,
    name: 'Survival 1.21',
    game_version: '1.21.1',
    loader: 'fabric',
    loader_version: '0.16.9',
    group: 'pvp',
    mod_count: 14,
    playtime_seconds: 9000,
    last_played: new Date(Date.now() - 8 * 86400e3).toISOString(),
    settings: { memory: { min: 1024, max: 4096 } },
  };
  const page = await mainPage({
    get_all_profiles_and_last_played: { all_profiles: [profile], last_played_profile_id: id },
    resolve_loader_version: { version: '0.16.9', reason: 'profile_default' },
    get_profile_disk_size: 734003200,
    get_worlds_for_profile: [
      { folder_name: 'Hard', display_name: 'Hardcore Run', last_played: Date.now() - 3600e3, game_mode: 0, difficulty: 3, is_hardcore: true, difficulty_locked: true, version_name: '1.21.1', icon_path: null },
      { folder_name: 'Creative', display_name: 'Creative Flat', last_played: null, game_mode: 1, difficulty: 0, is_hardcore: false, difficulty_locked: false, version_name: '1.21.1', icon_path: null },
    ],
    get_servers_for_profile: [
      { name: 'Local', address: '127.0.0.1:25565', icon_base64: null },
      { name: 'Dead', address: '127.0.0.1:1', icon_base64: null },
    ],
    ping_minecraft_server: { description: '§aA §6golden §bday', description_json: null, version_name: '1.21.1', version_protocol: 767, players_online: 3, players_max: 20, favicon_base64: null, latency_ms: 12, error: null },
    list_profile_screenshots: [
      { path: '/s/2026-01-02_10.00.00.png', filename: '2026-01-02_10.00.00.png', modified: '2026-01-02T10:00:00Z' },
      { path: '/s/2026-01-01_10.00.00.png', filename: '2026-01-01_10.00.00.png', modified: '2026-01-01T10:00:00Z' },
    ],
    get_image_preview: { base64_image: pixel },
    get_profile_log_files: ['/l/latest.log', '/l/2026-01-01-1.log.gz'],
    get_log_file_content: '[12:00:01] [main/INFO]: Loading\n[12:00:02] [main/ERROR]: Broken\njava.lang.Exception: x\n\tat a.B.c(B.java:1)\n[12:00:03] [main/WARN]: careful',
    get_system_ram_mb: 16384,
    get_default_memory_max_mb: 4096,
    get_minecraft_versions: { versions: [{ id: '1.21.1', type: 'release' }, { id: '1.20.1', type: 'release' }] },
    get_fabric_loader_versions: [{ loader: { version: '0.16.9', stable: true } }],
    detect_java_installations_command: [{ path: '/usr/lib/jvm/java-21/bin/java', major_version: 21, vendor: 'Debian', architecture: 'x64', is_default: true }],
    get_tandel_packs_resolved: { packs: {} },
    get_profile_symlinks: [],
    get_granted_permissions: [],
  });
  await page.evaluate((p) => (location.hash = `#/profilesv2/${p}`), id);
  await page.getByTestId('profile-page').waitFor();
  await page.getByText('700 MB').waitFor();
  await page.screenshot({ path: join(artifacts, 'profile-page.png') });
  await page.getByRole('tab', { name: 'Worlds' }).click();
  await page.getByText('Creative Flat').waitFor();
  await page.getByText('3/20').first().waitFor();
  await page.screenshot({ path: join(artifacts, 'profile-worlds.png') });
  await page.getByRole('tab', { name: 'Screenshots' }).click();
  await page.getByText('2 screenshots').waitFor();
  await page.locator('.shot-image img').first().waitFor();
  await page.screenshot({ path: join(artifacts, 'profile-screenshots.png') });
  await page.getByRole('tab', { name: 'Logs' }).click();
  await page.getByText('Broken').waitFor();
  await page.getByRole('button', { name: 'ERROR' }).click();
  await page.getByText('Broken').waitFor({ state: 'detached' });
  await page.screenshot({ path: join(artifacts, 'profile-logs.png') });
  await page.getByRole('button', { name: 'Edit Profile' }).click();
  for (const tab of ['General', 'Installation', 'Java & Memory', 'Window', 'RivedOvuzod', 'Symlinks']) {
    await page.getByRole('tab', { name: tab, exact: true }).last().click();
    await page.locator('.psettings-body [data-testid^="psettings-"]').waitFor();
    await page.waitForTimeout(200);
    await page.screenshot({ path: join(artifacts, `profile-settings-${tab.split(' ')[0].toLowerCase()}.png`) });
    if (tab === 'Installation') {
      await page.locator('.version-grid').getByRole('button', { name: '1.20.1' }).waitFor();
      await chosenStandsOut(page.locator('.version-grid'), 'game version');
      await chosenStandsOut(page.getByRole('radiogroup', { name: 'Platform' }), 'loader');
    }
    if (tab === 'Window') await chosenStandsOut(page.getByRole('button', { name: '720p' }).locator('..'), 'window preset');
  }
  assert.deepEqual(await violations(page), []);
  await page.close();
});


await test('screenshots tab: previews are asked for the tiles within 300 px of its scroll box, and more as it scrolls', async () => {
  const id = '7d3c1a52-0000-4000-8000-000000000001';
  const pixel = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const shots = Array.from({ length: 80 }, (_, i) => {
    const name = `2026-01-01_10.${String(i).padStart(2, '0')}.00.png`;
    return { path: `/s/${name}`, filename: name, modified: new Date(Date.UTC(2026, 0, 1, 10, 80 - i)).toISOString() };
  });
  const page = await mainPage({
    get_all_profiles_and_last_played: { all_profiles: [{ id, name: 'Survival 1.21', game_version: '1.21.1', loader: 'fabric', loader_version: '0.16.9' }], last_played_profile_id: id },
    resolve_loader_version: { version: '0.16.9', reason: 'profile_default' },
    list_profile_screenshots: shots,
    get_image_preview: { base64_image: pixel },
  });
  await page.evaluate((p) => (location.hash = `#/profilesv2/${p}`), id);
  await page.getByRole('tab', { name: 'Screenshots' }).click();
  await page.getByText('80 screenshots').waitFor();
  const box = page.getByTestId('shots-scroll');
  // Which tiles lie within 300 px of the box's visible part, which were asked for.
  const state = () =>
    page.evaluate(() => {
      const b = document.querySelector('[data-testid="shots-scroll"]').getBoundingClientRect();
      const tiles = [...document.querySelectorAll('[data-testid="shot-tile"]')].map((t) => ({ path: t.dataset.path, r: t.getBoundingClientRect() }));
      const asked = new Set(window.__TDX_E2E__.calls.filter((c) => c.cmd === 'get_image_preview').map((c) => c.args.payload.path));
      const near = (r) => r.bottom > b.top - 300 && r.top < b.bottom + 300;
      return {
        near: tiles.filter((t) => near(t.r)).map((t) => t.path),
        // Well clear of the margin's edge, so a tile half a row away does not decide the test.
        far: tiles.filter((t) => t.r.top > b.bottom + 400 || t.r.bottom < b.top - 400).map((t) => t.path),
        below: tiles.filter((t) => t.r.top >= b.bottom && t.r.top < b.bottom + 250).map((t) => t.path),
        asked: [...asked],
        calls: window.__TDX_E2E__.calls.filter((c) => c.cmd === 'get_image_preview').length,
      };
    });
  const settled = async (check) => {
    for (let i = 0; i < 50; i++) {
      const s = await state();
      if (check(s)) return s;
      await page.waitForTimeout(100);
    }
    return state();
  };
  let s = await settled((x) => x.near.every((p) => x.asked.includes(p)));
  assert.ok(s.below.length > 0, 'some tiles lie just below the box');
  assert.deepEqual(s.near.filter((p) => !s.asked.includes(p)), [], 'every tile within 300 px of the box was asked for');
  assert.ok(s.far.length > 0, 'some tiles lie far below the box');
  assert.deepEqual(s.far.filter((p) => s.asked.includes(p)), [], 'no tile far from the box was asked for');
  await page.screenshot({ path: join(artifacts, 'screenshots-near-box.png') });
  await box.evaluate((el) => el.scrollTo(0, el.scrollHeight));
  s = await settled((x) => x.near.every((p) => x.asked.includes(p)));
  assert.deepEqual(s.near.filter((p) => !s.asked.includes(p)), [], 'after scrolling, the tiles near the box were asked for');
  assert.ok(s.asked.includes(shots.at(-1).path), 'the last tile was asked for at the bottom');
  assert.equal(s.calls, s.asked.length, 'each tile was asked for once');
  assert.ok(s.asked.length < shots.length, `tiles passed over in one scroll were not all asked for (${s.asked.length} of ${shots.length})`);
  assert.deepEqual(await violations(page), []);
  await page.close();
});

// Content pages: icons are data: addresses, so the policy's image list is never the question.
const ICON = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const HOSTILE_BODY = [
  '# Hostile project',
  'Plain words stay.',
  '<script>window.__ran = "script"</script>',
  '<img src="x" onerror="window.__ran = \'onerror\'">',
  '<form action="https://evil.test/steal"><input name="q"><button>Send</button></form>',
  '<iframe src="https://evil.test/frame"></iframe>',
  '<iframe src="https://www.youtube.com/embed/abc123"></iframe>',
  '<a href="javascript:window.__ran=\'link\'">bad link</a> and <a href="https://modrinth.com/mod/x">good link</a>',
  '<div style="position:fixed;inset:0;background:red;z-index:99999">cover</div>',
  // Addresses beside `src`: a second picture candidate on another host the policy allows and one
  // of the local-file protocol (each the one the page would pick), a background picture.
  '<img src="https://cdn.modrinth.com/hostile/a.png" srcset="https://cdn.modrinth.com/hostile/a.png 0.5x, https://i.imgur.com/hostile-track.png 1x">',
  '<img src="https://cdn.modrinth.com/hostile/b.png" srcset="https://cdn.modrinth.com/hostile/b.png 0.5x, asset://localhost/%2Fhome%2Fu%2F.local%2Fshare%2Fzovedozarivariviror%2Flauncher_config.json 1x">',
  // The same two hidden behind brackets, which the page's parser closes at the first ")".
  '<img src="https://cdn.modrinth.com/hostile/c.png" srcset="https://cdn.modrinth.com/hostile/c.png ((), https://i.imgur.com/hostile-hidden.png 1x">',
  '<picture><source srcset="https://cdn.modrinth.com/hostile/d.png ((), asset://localhost/%2Fhome%2Fu%2F.local%2Fshare%2Fzovedozarivariviror%2Flauncher_config.json 1x"><img src="https://cdn.modrinth.com/hostile/d.png"></picture>',
  '<div style="background:url(https://i.imgur.com/hostile-bg.png);height:40px">bg</div>',
  '',
  '| a | b |',
  '|---|---|',
  '| 1 | 2 |',
].join('\n');

function contentHandlers() {
  // Runs in the page: search answers by offset, 60 hits in all.
  const hit = (i) => ({
    project_id: `proj${i}`, source: 'Modrinth', project_type: 'mod', title: `Project ${i}`, slug: `project-${i}`, author: `maker${i % 5}`,
    description: `What project ${i} does.`, icon_url: ICON, downloads: 1500 * (i + 1), follows: 30 + i, date_modified: '2025-01-02T00:00:00Z',
    categories: ['fabric', 'adventure', 'utility'], display_categories: [], project_url: '', gallery: [],
  });
  window.__TDX_E2E__.handlers = {
    get_modrinth_tags_command: () => ({
      categories: [{ name: 'adventure', project_type: 'mod', header: 'categories' }, { name: 'utility', project_type: 'mod', header: 'categories' }],
      loaders: [{ name: 'fabric', supported_project_types: ['mod', 'modpack'] }, { name: 'forge', supported_project_types: ['mod'] }],
      game_versions: [{ version: '1.21.1', version_type: 'release', date: '2024-08-08T00:00:00Z', major: false }],
    }),
    search_mods_unified_command: ({ params }) => {
      const results = Array.from({ length: Math.max(0, Math.min(20, 60 - params.offset)) }, (_, k) => hit(params.offset + k));
      return { results, pagination: { index: params.offset, page_size: 20, result_count: results.length, total_count: 60 } };
    },
    batch_check_content_installed: ({ params }) => ({
      results: params.requests.map((r, i) => ({ request_id: r.request_id, status: { is_installed: i % 4 === 0, is_included_in_tandel_pack: false, is_specific_version_in_pack: false, is_enabled: true, found_item_details: null, tandel_pack_item_details: null } })),
    }),
    get_local_content: ({ params }) =>
      params.content_type !== 'Mod' ? [] : Array.from({ length: 300 }, (_, i) => ({
        filename: `mod-${i}.jar${i % 9 === 0 ? '.disabled' : ''}`, path_str: `/g/mods/mod-${i}.jar`, sha1_hash: `${i}`.padStart(40, 'a'), file_size: 1000 * i,
        is_disabled: i % 9 === 0, is_directory: false, content_type: 'Mod', id: `m${i}`,
        modrinth_info: i % 3 ? { project_id: `proj${i}`, version_id: `v${i}`, version_number: `1.${i}`, name: `Mod number ${i}`, icon_url: ICON } : null,
        modpack_origin: i % 10 === 0 ? 'modrinth:pack' : null,
      })),
    check_mod_updates_unified_command: () => ({ updates: {}, failed_platforms: [] }),
    get_modrinth_project_details: ({ ids }) => ids.map((id) => ({
      id, slug: id, project_type: 'mod', team: 't', organization: null, title: `Project ${id}`, description: 'short', body: window.__HOSTILE_BODY,
      published: '2024-01-01T00:00:00Z', updated: '2025-01-01T00:00:00Z', status: 'approved', license: { id: 'MIT', name: 'MIT', url: null },
      client_side: 'required', server_side: 'optional', downloads: 12345, followers: 67, categories: ['adventure'], versions: [], icon_url: ICON,
      gallery: [], game_versions: ['1.20', '1.20.1', '1.20.2', '1.19.4'], loaders: ['fabric'],
    })),
    get_modrinth_project_members: () => [{ user: { username: 'owner1', avatar_url: null }, role: 'Owner', ordering: 0 }],
    get_modrinth_mod_versions: () => [],
    // 14 builds over three game versions, Fabric and Forge in turn (the platform writes "Forge"), every third a beta.
    get_mod_versions_unified_command: ({ params }) => {
      const versions = Array.from({ length: 14 }, (_, i) => ({
        id: `ver${i}`, project_id: params.project_id, source: 'Modrinth', name: `Build ${i}`, version_number: `2.${14 - i}.0`, dependencies: [],
        game_versions: [['1.21.1', '1.20.4', '1.20.10'][i % 3]], loaders: [i % 2 ? 'Forge' : 'fabric'],
        files: [{ filename: `build-${i}.jar`, url: `https://cdn.modrinth.com/build-${i}.jar`, size: 10, hashes: { sha1: `${i}`.padStart(40, 'b') }, primary: true }],
        date_published: new Date(Date.UTC(2025, 5, 1) - i * 86400e3).toISOString(), downloads: 100 * (14 - i), release_type: i % 3 === 2 ? 'beta' : 'release', url: '',
      }));
      return { versions, total_count: versions.length };
    },
    // Held until the test calls window.__finishBatch, so the bar's progress can be seen.
    toggle_contents_from_profile: () => new Promise((r) => (window.__finishBatch = () => r({ failed: 0 }))),
    resolve_loader_version: () => ({ version: '0.16.9', reason: 'latest' }),
    get_profile_disk_size: () => 1000,
  };
}

// A main window whose backend answers the content commands, after the account question.
async function contentMainPage(answers = {}) {
  const page = await context.newPage();
  await page.addInitScript(`const ICON = ${JSON.stringify(ICON)}; window.__HOSTILE_BODY = ${JSON.stringify(HOSTILE_BODY)}; (${contentHandlers.toString()})();`);
  await page.addInitScript((a) => {
    window.__TDX_E2E__.answers = a;
    if (!sessionStorage.getItem('e2e-fresh')) {
      localStorage.clear();
      sessionStorage.setItem('e2e-fresh', '1');
    }
  }, answers);
  await page.goto(`${base}/index.html`);
  await page.getByText('Continue without an account').click();
  return page;
}

await test('Mods page: 60 mock hits scroll to "No more results."', async () => {
  const page = await contentMainPage();
  await page.keyboard.press('Control+3');
  await page.getByText('Project 0', { exact: true }).waitFor();
  await chosenStandsOut(page.locator('.content-browser .segmented[role="tablist"]'), 'content type');
  await page.screenshot({ path: join(artifacts, 'mods-page.png') });
  const atEnd = async () => (await page.getByText('No more results.').isVisible()) && (await page.getByText('Project 59', { exact: true }).isVisible());
  for (let i = 0; i < 60 && !(await atEnd()); i++) {
    await page.locator('[data-virtuoso-scroller]').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.waitForTimeout(150);
  }
  await page.getByText('No more results.').waitFor();
  await page.getByText('Project 59', { exact: true }).waitFor();
  const searches = await page.evaluate(() => window.__TDX_E2E__.calls.filter((c) => c.cmd === 'search_mods_unified_command').map((c) => c.args.params.offset));
  assert.deepEqual([...new Set(searches)].sort((a, b) => a - b), [0, 20, 40]);
  await page.screenshot({ path: join(artifacts, 'mods-page-end.png') });
  assert.deepEqual(await violations(page), []);
  await page.close();
});

await test('profile Mods tab: a 300-mod list, the drawer and a hostile project body', async () => {
  const page = await contentMainPage();
  await page.evaluate(() => (location.hash = '#/profilesv2/7d3c1a52-0000-4000-8000-000000000001'));
  await page.getByTestId('content-list-Mod').waitFor();
  await page.getByText('Mod number 1', { exact: true }).waitFor();
  await page.screenshot({ path: join(artifacts, 'content-list-300.png') });
  await page.getByPlaceholder('Search Mods…').fill('number 29');
  await page.getByText('Mod number 29', { exact: true }).waitFor();
  await page.screenshot({ path: join(artifacts, 'content-list-search.png') });
  await page.getByRole('button', { name: 'Add Mods' }).click();
  await page.getByTestId('add-content-drawer').waitFor();
  await page.getByText('Project 3', { exact: true }).waitFor();
  await page.screenshot({ path: join(artifacts, 'drawer.png') });
  const before = await page.evaluate(() => location.href);
  const asked = [];
  page.on('request', (r) => asked.push(r.url()));
  await page.getByText('Project 3', { exact: true }).click();
  await page.getByTestId('rich-text').waitFor();
  await page.getByText('Plain words stay.').waitFor();
  await page.waitForTimeout(500);
  await page.screenshot({ path: join(artifacts, 'drawer-project.png') });
  const seen = await page.evaluate(() => {
    const box = document.querySelector('[data-testid="rich-text"]');
    const cover = [...box.querySelectorAll('div')].find((d) => d.textContent === 'cover');
    const b = box.getBoundingClientRect();
    const c = cover.getBoundingClientRect();
    return {
      ran: window.__ran ?? null,
      frames: [...box.querySelectorAll('iframe')].map((f) => f.getAttribute('src')),
      forms: box.querySelectorAll('form, input, script').length,
      coverInside: c.top >= b.top - 1 && c.bottom <= b.bottom + 1 && c.width <= b.width + 1,
      coverPlaced: getComputedStyle(cover).position,
      srcsets: box.querySelectorAll('[srcset]').length,
      links: [...box.querySelectorAll('a[href]')].map((a) => [a.getAttribute('href'), a.target, a.rel]),
    };
  });
  assert.deepEqual(seen, {
    ran: null,
    frames: ['https://www.youtube.com/embed/abc123'],
    forms: 0,
    coverInside: true,
    coverPlaced: 'static',
    srcsets: 0,
    links: [['https://modrinth.com/mod/x', '_blank', 'noopener noreferrer']],
  });
  // Only the pictures' own addresses were asked for: no other host, no file of the launcher.
  const hostile = asked.filter((u) => u.includes('hostile') || u.startsWith('asset:'));
  assert.deepEqual(hostile.filter((u) => !u.startsWith('https://cdn.modrinth.com/hostile/')), [], 'addresses the body may not reach');
  await page.getByText('good link').dispatchEvent('click');
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => location.href), before);
  const opened = await page.evaluate(() => window.__TDX_E2E__.calls.filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => c.args.url));
  assert.deepEqual(opened, ['https://modrinth.com/mod/x']);
  await page.getByText('1.20.x, 1.19.4').waitFor();
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await page.getByTestId('add-content-drawer').waitFor({ state: 'detached' });
  assert.deepEqual(await violations(page), []);
  await page.close();
});

await test('profile Mods tab: a batch disable shows done over total in the bar until it ends', async () => {
  const page = await contentMainPage();
  await page.evaluate(() => (location.hash = '#/profilesv2/7d3c1a52-0000-4000-8000-000000000001'));
  await page.getByText('Mod number 1', { exact: true }).waitFor();
  await page.getByRole('checkbox', { name: 'Mod number 1', exact: true }).check();
  const bar = page.getByTestId('content-batch-bar');
  await bar.getByText('1 / 300').waitFor();
  await bar.getByRole('button', { name: 'All' }).click();
  await bar.getByText('300 / 300').waitFor();
  await bar.getByRole('button', { name: 'Disable' }).click();
  // Every ninth of the 300 is already off: 266 are changed, in one call.
  const progress = bar.getByRole('progressbar', { name: '0 / 266' });
  await progress.waitFor();
  assert.equal(await bar.getByText('0 / 266', { exact: true }).isVisible(), true);
  assert.equal(await bar.getByRole('button', { name: 'Enable' }).isDisabled(), true);
  await page.screenshot({ path: join(artifacts, 'content-batch-progress.png') });
  const sent = await page.evaluate(() => window.__TDX_E2E__.calls.filter((c) => c.cmd === 'toggle_contents_from_profile').map((c) => c.args.payloads.length));
  assert.deepEqual(sent, [266]);
  await page.evaluate(() => window.__finishBatch());
  await page.getByText('266 turned off').waitFor();
  await bar.getByTestId('batch-progress').waitFor({ state: 'detached' });
  assert.deepEqual(await violations(page), []);
  await page.close();
});

// Pack import review, export and modpack versions: the pack's own words stay text, outside
// changelogs go through the sanitiser, nothing runs.
const PACK_PROFILE_ID = '5a1e0000-0000-4000-8000-000000000001';
const packProfile = {
  id: PACK_PROFILE_ID,
  name: 'Big Pack',
  game_version: '1.21.1',
  loader: 'fabric',
  loader_version: '0.16.9',
  group: 'pvp',
  mod_count: 120,
  modpack_info: { source: { source: 'modrinth', project_id: 'bigpack', version_id: 'v3' } },
};

await test('pack import review: every block, from "From a file" to the imported profile', async () => {
  const long = 'Extremely Long Community Modpack Name For Testing Purposes v12.mrpack';
  const page = await mainPage({
    get_all_profiles_and_last_played: { all_profiles: [packProfile], last_played_profile_id: null },
    'plugin:dialog|open': `/home/u/Downloads/${long}`,
    preview_import_pack: {
      fileName: long,
      filePath: `/home/u/Downloads/${long}`,
      fileSize: 48_500_000,
      packType: 'mrpack',
      profileName: 'Community <b>Pack</b>',
      group: 'MODPACKS',
      gameVersion: '1.20.1',
      loader: 'fabric',
      modCount: 214,
      overrideFileCount: 30,
      tandelPack: { packId: 'tandel-prod', preselected: true },
      security: {
        strippedJavaPath: '/opt/evil/java',
        strippedJvmArgs: '-javaagent:agent.jar',
        strippedGameArgs: ['--demo'],
        rejectedMods: [{ displayName: '<img src=x onerror="window.__ran=1">', reason: 'path' }],
        thirdPartyDownloadHosts: ['files.example.org', 'cdn.example.net'],
        strippedProfileFlags: ['preferred_account_id', 'banner'],
      },
      provenance: {
        unknown: [
          { name: 'private-tweaks.jar', reason: 'bundled_file' },
          { name: 'mystery.jar', reason: 'not_on_platform' },
          { name: 'local.jar', reason: 'local_source' },
        ],
        verifiedCount: 211,
        incomplete: false,
      },
      executableContent: { scripts: ['overrides/kubejs/startup_scripts/main.js'], natives: ['overrides/lib/libhelper.so'], scriptCount: 1, nativeCount: 1, truncated: false },
    },
    import_profile: 'bbbbbbbb-0000-4000-8000-000000000001',
  });
  await page.keyboard.press('Control+2');
  await page.getByRole('button', { name: 'New profile' }).click();
  await page.getByText('From a file').click();
  await page.getByText('Review Modpack Import').waitFor();
  for (const kind of ['natives', 'scripts', 'hosts', 'unknown']) await page.getByTestId(`screening-${kind}`).waitFor();
  await page.getByTestId('removed-list').waitFor();
  const subtitle = await page.getByTestId('review-subtitle').textContent();
  assert.equal(subtitle, `${long.slice(0, 43)}…  ·  1.20.1 fabric  ·  214 mods  ·  46.3 MB`);
  await page.getByText('Mod \'<img src=x onerror="window.__ran=1">\'').waitFor();
  await page.screenshot({ path: join(artifacts, 'import-review.png') });
  assert.equal(await page.evaluate(() => window.__ran ?? null), null);
  const dialogOptions = await page.evaluate(() => window.__TDX_E2E__.calls.find((c) => c.cmd === 'plugin:dialog|open').args.options);
  assert.deepEqual(dialogOptions, { title: 'Select Modpack to Import', multiple: false, directory: false, filters: [{ name: 'Modpack Files', extensions: ['tandelpack', 'mrpack', 'zip'] }] });
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  await page.waitForFunction(() => location.hash === '#/profilesv2/bbbbbbbb-0000-4000-8000-000000000001');
  const sent = await page.evaluate(() => window.__TDX_E2E__.calls.find((c) => c.cmd === 'import_profile').args);
  assert.equal(sent.nameOverride, 'Community <b>Pack</b>');
  assert.equal(sent.groupOverride, 'MODPACKS');
  assert.equal(sent.tandelPackId, 'tandel-prod');
  assert.equal(sent.clearTandelPack, false);
  assert.deepEqual(await violations(page), []);
  await page.close();
});

await test('project page: single-choice version filters, and the chooser\'s list of profiles to copy, 9 at a time', async () => {
  const page = await contentMainPage({ get_all_profiles_and_last_played: { all_profiles: manyProfiles(20), last_played_profile_id: null } });
  await page.evaluate(() => (location.hash = '#/mods/modrinth/proj3'));
  await page.getByRole('tab', { name: 'Versions' }).click();
  await chosenStandsOut(page.locator('.project-main .segmented[role="tablist"]'), 'project page tabs');
  const list = page.getByTestId('version-list');
  await list.getByText('14 versions').waitFor();
  assert.equal(await list.locator('tbody tr').count(), 10);
  const gameVersions = list.getByRole('combobox', { name: 'All Game Versions' });
  assert.deepEqual(await gameVersions.locator('option').allTextContents(), ['All Game Versions', '1.21.1', '1.20.10', '1.20.4']);
  await gameVersions.selectOption('1.20.4');
  await gameVersions.selectOption('1.20.10');
  await list.getByRole('combobox', { name: 'All Loaders' }).selectOption('forge');
  // 1.20.10 are builds 2, 5, 8, 11; the Forge ones 5 and 11.
  await list.getByText('2 versions').waitFor();
  assert.deepEqual(await list.locator('tbody tr td:first-child > div:first-child').allTextContents(), ['Build 5', 'Build 11']);
  assert.deepEqual(await list.getByTestId('version-filter-chips').getByRole('button').allTextContents(), ['1.20.10 ', 'forge ', 'Clear All']);
  await page.screenshot({ path: join(artifacts, 'project-versions-filtered.png') });

  await page.getByRole('button', { name: 'Install', exact: true }).first().click();
  await page.getByText('Install: Project proj3').waitFor();
  await page.getByRole('button', { name: 'New Profile' }).click();
  await page.getByRole('button', { name: 'Copy settings from existing profile' }).click();
  const copy = page.getByTestId('copy-source-list');
  await copy.getByText('Copy from profile (20)').waitFor();
  assert.equal(await copy.getByTestId('copy-source-row').count(), 9);
  await copy.getByRole('button', { name: 'Show 9 more' }).click();
  assert.equal(await copy.getByTestId('copy-source-row').count(), 18);
  await copy.getByPlaceholder('Search profiles...').fill('neoforge');
  await copy.getByText('Copy from profile (4)').waitFor();
  await copy.getByTestId('copy-source-row').first().click();
  await page.getByText('Copy existing profile and install Project proj3 to new profile').waitFor();
  await page.screenshot({ path: join(artifacts, 'chooser-copy-from.png') });
  assert.deepEqual(await violations(page), []);
  await page.close();
});

function exportTree(total) {
  const root = '/home/u/.local/share/launcher/profiles/Big Pack';
  const leaf = (dir, name) => ({ path: `${root}/${dir}/${name}`, name, is_dir: false, children: [] });
  const folder = (rel, children) => ({ path: `${root}/${rel}`, name: rel.split('/').pop(), is_dir: true, children });
  const mods = Array.from({ length: 1500 }, (_, i) => leaf('mods', `mod-${String(i).padStart(4, '0')}.jar`));
  const config = Array.from({ length: 300 }, (_, i) => leaf('config', `setting-${i}.toml`));
  const used = 1 + 2 + 1500 + 300 + 3 + 1; // the root, mods and config with their files, saves/World/region, options.txt
  const region = Array.from({ length: total - used }, (_, i) => leaf('saves/World/region', `r.${i}.0.mca`));
  return {
    path: root,
    name: 'Big Pack',
    is_dir: true,
    children: [
      folder('config', config),
      folder('mods', mods),
      folder('saves', [folder('saves/World', [folder('saves/World/region', region)])]),
      { path: `${root}/options.txt`, name: 'options.txt', is_dir: false, children: [] },
    ],
  };
}

const profilePageAnswers = (extra) => ({
  get_all_profiles_and_last_played: { all_profiles: [packProfile], last_played_profile_id: PACK_PROFILE_ID },
  resolve_loader_version: { version: '0.16.9', reason: 'profile_default' },
  get_profile_disk_size: 734003200,
  get_local_content: [],
  get_profile: packProfile,
  ...extra,
});

await test('export dialog: a tree of 2,000 nodes, Select All and the export call', async () => {
  const page = await mainPage(profilePageAnswers({ get_profile_directory_structure: exportTree(2000), export_profile: '/home/u/.local/share/launcher/exports/Big Pack.mrpack' }));
  await page.evaluate((p) => (location.hash = `#/profilesv2/${p}`), PACK_PROFILE_ID);
  await page.getByTestId('profile-page').waitFor();
  await page.getByRole('button', { name: 'Export', exact: true }).click();
  await page.getByText('Export profile: Big Pack').waitFor();
  await page.getByTestId('export-tree').waitFor();
  assert.equal(await page.getByRole('checkbox', { name: 'mods', exact: true }).isChecked(), true);
  assert.equal(await page.getByRole('checkbox', { name: 'saves', exact: true }).isChecked(), false);
  const opened = Date.now();
  await page.getByRole('button', { name: 'Open mods' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.export-tree-row').length === 1504);
  const openMs = Date.now() - opened;
  await page.getByRole('checkbox', { name: 'mod-1499.jar' }).waitFor();
  await page.getByRole('button', { name: 'Open saves' }).click();
  await page.getByRole('button', { name: 'Open World' }).click();
  await page.getByRole('button', { name: 'Open region' }).click();
  await page.getByRole('button', { name: 'Open config' }).click();
  const selectStart = Date.now();
  await page.getByRole('button', { name: 'Select All', exact: true }).click();
  await page.waitForFunction(() => [...document.querySelectorAll('.export-tree input[type=checkbox]')].every((b) => b.checked));
  const selectMs = Date.now() - selectStart;
  const rows = await page.locator('.export-tree-row').count();
  assert.equal(rows, 1999);
  console.log(`     export tree: opening 1,500 mods ${openMs} ms, Select All over ${rows} rows ${selectMs} ms`);
  await page.getByTestId('export-tree').evaluate((el) => el.scrollTo(0, 0));
  await page.screenshot({ path: join(artifacts, 'export-tree-2000.png') });
  await page.getByRole('radio', { name: 'CurseForge (.zip)' }).click();
  await page.getByText('Saved as Big Pack.zip').waitFor();
  await page.getByRole('button', { name: 'Export Profile' }).click();
  await page.getByText('Profile successfully exported to: /home/u/.local/share/launcher/exports/Big Pack.mrpack').waitFor();
  const params = await page.evaluate(() => window.__TDX_E2E__.calls.find((c) => c.cmd === 'export_profile').args.params);
  assert.equal(params.include_files.length, 1999);
  assert.equal(params.format, 'curseforge');
  assert.deepEqual(await violations(page), []);
  await page.close();
});

await test('modpack versions dialog: the list, a hostile Markdown changelog, the switch', async () => {
  const hostile = ['## What changed', '- Updated **Sodium**', '<script>window.__ran = "script"</script>', '<img src="x" onerror="window.__ran = \'onerror\'">', '', '| Mod | From | To |', '|---|---|---|', '| Sodium | 0.5 | 0.6 |'].join('\n');
  const v = (id, number, date, downloads, changelog) => ({
    id, project_id: 'bigpack', source: 'Modrinth', name: `Big Pack ${number}`, version_number: number, changelog, game_versions: ['1.21.1', '1.21', '1.20.6'],
    loaders: ['fabric'], files: [{ filename: `big-${number}.mrpack`, url: `https://cdn.example/big-${number}.mrpack`, size: 1, hashes: {}, primary: true }],
    date_published: date, downloads, release_type: 'release',
  });
  const versions = {
    all_versions: [v('v1', '1.0.0', '2025-01-05T00:00:00Z', 1500, null), v('v3', '3.0.0', '2025-03-05T00:00:00Z', 2300000, 'Newest'), v('v2', '2.0.0', '2025-02-05T00:00:00Z', 48200, hostile)],
    installed_version: v('v3', '3.0.0', '2025-03-05T00:00:00Z', 2300000, 'Newest'),
    updates_available: false,
  };
  const page = await mainPage(profilePageAnswers({ get_modpack_versions_unified_command: versions, switch_modpack_version_command: { minecraft_version: '1.21.1', mods: [] } }));
  await page.evaluate((p) => (location.hash = `#/profilesv2/${p}`), PACK_PROFILE_ID);
  await page.getByTestId('chip-modpack').waitFor();
  await page.waitForFunction(() => !document.querySelector('[data-testid="chip-modpack"]').disabled);
  assert.equal(await page.getByTestId('chip-modpack').textContent(), 'Big Pack 3.0.0 · 3.0.0');
  await page.getByTestId('chip-modpack').click();
  await page.getByText('Big Pack - Versions').waitFor();
  await page.getByText('3 versions').waitFor();
  await page.getByText('2.3M ↓').waitFor();
  const row = page.getByTestId('modpack-version').filter({ hasText: '2.0.0' });
  await row.getByRole('button', { name: 'Show changelog' }).click();
  await row.getByRole('table').waitFor();
  await row.getByRole('radio').click();
  await page.getByText('Selected:').waitFor();
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(artifacts, 'modpack-versions.png') });
  assert.equal(await page.evaluate(() => window.__ran ?? null), null);
  await page.getByRole('button', { name: 'Switch Version' }).click();
  await page.getByText('Successfully switched Big Pack to version 2.0.0!').waitFor();
  const req = await page.evaluate(() => window.__TDX_E2E__.calls.find((c) => c.cmd === 'switch_modpack_version_command').args.request);
  assert.deepEqual(req, { download_url: 'https://cdn.example/big-2.0.0.mrpack', modpack_source: { source: 'modrinth', project_id: 'bigpack', version_id: 'v2' }, profile_id: PACK_PROFILE_ID });
  assert.deepEqual(await violations(page), []);
  await page.close();
});

// A signed-in main window with a skin library; renders are kept in the page's storage across
// reloads, and every WebGL context the page makes is counted by its size.
async function skinsPage(skins, { noWebgl = false } = {}) {
  const page = await context.newPage();
  await page.addInitScript(skinLibraryInit, [skins, noWebgl]);
  await page.goto(`${base}/index.html#/skins`);
  return page;
}
const stores = (page) => page.evaluate(() => window.__TDX_E2E__.calls.filter((c) => c.cmd === 'store_skin_render').length);
async function allStillsShown(page, n) {
  await page.waitForFunction((count) => {
    const imgs = [...document.querySelectorAll('[data-testid="skin-still"]')];
    return imgs.length === count && imgs.every((i) => i.complete && i.naturalWidth > 0);
  }, n, { timeout: 120000 });
}

await test('skins page: 40 skins drawn with one WebGL context per size, none redrawn after a reload', async () => {
  const skins = skinTextures(40);
  const page = await skinsPage(skins);
  await page.getByTestId('add-skin-card').waitFor();
  await allStillsShown(page, 40);
  const gl = await page.evaluate(() => window.__gl);
  for (const [size, max] of Object.entries(gl.max)) assert.ok(max <= 1, `${max} live WebGL contexts of ${size}`);
  assert.equal(await stores(page), 40);
  await page.screenshot({ path: join(artifacts, 'skins-page.png') });
  await page.reload();
  await page.getByTestId('add-skin-card').waitFor();
  await allStillsShown(page, 40);
  assert.equal(await stores(page), 0, 'a render was stored again after the reload');
  const after = await page.evaluate(() => window.__gl);
  assert.equal(after.made, 1, 'only the window-wide WebGL check made a context after the reload');
  await page.getByText('Skin 01').click();
  await page.getByText('Edit Skin Properties').waitFor();
  await page.waitForTimeout(800);
  await page.screenshot({ path: join(artifacts, 'skin-dialog.png') });
  assert.deepEqual(await violations(page), []);
  await page.close();
});

await test('without WebGL the cards are flat and "Skin Animation" is off and disabled', async () => {
  const page = await skinsPage(skinTextures(4), { noWebgl: true });
  await allStillsShown(page, 4);
  assert.equal(await stores(page), 0);
  const src = await page.getByTestId('skin-still').first().getAttribute('src');
  assert.match(src, /^data:image\/png;base64,/);
  await page.screenshot({ path: join(artifacts, 'skins-page-flat.png') });
  await page.evaluate(() => (location.hash = '#/play'));
  const toggle = page.getByRole('switch', { name: 'Skin Animation' });
  await toggle.waitFor();
  assert.equal(await toggle.getAttribute('aria-checked'), 'false');
  assert.equal(await toggle.isDisabled(), true);
  await page.screenshot({ path: join(artifacts, 'start-page-flat.png') });
  assert.deepEqual(await violations(page), []);
  await page.close();
});

await test('start page and shop: the live figure and the store items', async () => {
  const page = await skinsPage([]);
  await page.evaluate(() => {
    Object.assign(window.__TDX_E2E__.handlers, {
      zarvo_store_request: ({ path }) =>
        path === 'store'
          ? { items: [{ id: 'angel_wings', price: 1200 }, { id: 'top_hat', price: 300 }] }
          : path === 'account'
            ? { shards: 500, infinite: false, rank: 'vip', factor: 2, owned: ['top_hat'], streak: { day: 2, claimed: false, rewards: [10, 20, 30, 40, 50, 60, 70], next: 3720 } }
            : [{ id: 'angel_wings', name: 'Angel Wings', slot: 'wings' }, { id: 'top_hat', name: 'Top Hat', slot: 'head' }],
      zarvo_wardrobe_get: () => ({ worn: { head: 'top_hat' }, custom_cape: false }),
    });
    location.hash = '#/play';
  });
  await page.getByTestId('player-model-canvas').waitFor();
  await page.waitForFunction(() => !document.querySelector('.model-skeleton.on'));
  await page.waitForTimeout(1500);
  await page.screenshot({ path: join(artifacts, 'start-page-figure.png') });
  await page.evaluate(() => (location.hash = '#/shop'));
  await page.getByText('Angel Wings').waitFor();
  await page.getByText('Claim +20').waitFor();
  await page.getByText('Angel Wings').click();
  await page.getByText('700 shards short').waitFor();
  await page.screenshot({ path: join(artifacts, 'shop.png') });
  assert.deepEqual(await violations(page), []);
  await page.close();
});

// Sync packs: 30 packs, the first opened from the profile with its targets, a mod and its versions.
function syncPacks(n) {
  return Array.from({ length: n }, (_, i) => ({
    id: `pack-${i}`,
    name: i === 0 ? 'Shared Worlds' : `Pack <b>${i}</b>`,
    icon: null,
    targets: i % 3 === 0 ? [{ id: `t${i}`, path: 'saves', kind: { type: 'dir_link' }, external_path: '/home/u/.rivedovuzod/profiles/A/saves' }, { id: `o${i}`, path: 'options.txt', kind: { type: 'file_merge' }, external_path: null }] : [],
    mods: i % 2 === 0 ? [{ id: `mod${i}`, display_name: 'Sodium', source: { type: 'modrinth', project_id: 'AANobbMI' }, enabled: true, version_overrides: {} }] : [],
  }));
}

await test('sync packs page: 30 packs, one opened from a profile with targets, a mod and its version rows', async () => {
  const profile = { id: '7d3c1a52-0000-4000-8000-000000000001', name: 'Beta', game_version: '1.21.1', loader: 'fabric', sync_pack_ids: ['pack-0'] };
  const page = await mainPage({
    get_all_profiles_and_last_played: { all_profiles: [profile], last_played_profile_id: null },
    get_sync_packs: syncPacks(30),
    get_profile_sync_conflicts: [{ path: 'config', winner_pack_name: 'Shared Worlds', loser_pack_name: 'Pack 3', loser_pack_id: 'pack-3' }],
    get_sync_pack_local_jars: ['my-tweaks.jar'],
    get_sync_pack_mod_matrix: [{ mod_id: 'mod0', rows: [{ mc_version: '1.21.1', loader: 'fabric', status: 'auto_resolved', resolved_version_name: 'Sodium 0.6.5', resolved_filename: 'sodium.jar', resolved_version_id: 'v1' }, { mc_version: '1.20.1', loader: 'fabric', status: 'unresolved' }] }],
    get_profile_sync_pack_mods: [],
  });
  await page.evaluate(() => (location.hash = '#/profilesv2/7d3c1a52-0000-4000-8000-000000000001'));
  await page.getByRole('button', { name: 'Sync Packs' }).click();
  await page.getByText('Share folders, settings and mods between your profiles.').waitFor();
  assert.equal(await page.getByTestId(/^sync-pack-/).count(), 30);
  await page.getByText('Pack <b>1</b>', { exact: true }).waitFor();
  await page.getByText('Shared Worlds', { exact: true }).first().click();
  await page.getByText('Sodium', { exact: true }).click();
  await page.getByText('Sodium 0.6.5').waitFor();
  await page.getByText('Not resolved yet').waitFor();
  await page.getByText('config: Shared Worlds wins, Pack 3 is skipped here').waitFor();
  await page.screenshot({ path: join(artifacts, 'sync-packs.png') });
  assert.deepEqual(await violations(page), []);
  await page.close();
});

await test('launcher import: the dialog with its launchers, an unsupported instance and the review', async () => {
  const prism = { launcher: 'prism_launcher', root: '/home/u/.local/share/PrismLauncher', displayName: 'Prism Launcher', instancesDir: '/home/u/.local/share/PrismLauncher/instances', instanceCount: 3, autoDetected: true };
  const manual = { launcher: 'multi_mc', root: '/opt/mmc', displayName: 'MultiMC', instancesDir: '/opt/mmc/instances', instanceCount: 1, autoDetected: false };
  const inst = (l, name, o = {}) => ({ launcher: l.launcher, root: l.root, instanceDir: `${l.instancesDir}/${name}`, folderName: name, name, gameVersion: '1.21.1', loader: 'fabric', modCount: 12, lastPlayed: '2026-12-01T10:00:00Z', iconPath: null, unsupported: null, ...o });
  const page = await mainPage({
    get_all_profiles_and_last_played: { all_profiles: [], last_played_profile_id: null },
    scan_external_launchers: [prism, manual],
    list_external_instances: null,
  });
  await page.evaluate(
    ({ prism, manual, list }) => {
      localStorage.setItem('tandel-launcher-import', JSON.stringify({ state: { manualPaths: ['/opt/mmc'], bannerDismissed: false }, version: 0 }));
      window.__TDX_E2E__.handlers = {
        list_external_instances: ({ params }) => (params.root === prism.root ? list.slice(0, 3) : list.slice(3)),
        add_external_launcher_root: () => manual,
      };
    },
    { prism, manual, list: [inst(prism, 'Survival <i>SMP</i>'), inst(prism, 'Old', { unsupported: 'no_game_version', gameVersion: null }), inst(prism, 'Forge pack', { loader: 'forge', modCount: 140 }), inst(manual, 'Creative')] },
  );
  await page.keyboard.press('Control+2');
  await page.getByRole('button', { name: 'New profile' }).click();
  await page.getByText('From another launcher').click();
  await page.getByText('Import from another launcher').waitFor();
  await page.getByText('Survival <i>SMP</i>').waitFor();
  await page.getByText('Creative').waitFor();
  await page.getByText('This instance does not name a Minecraft version, so it cannot be imported').waitFor();
  await page.getByRole('checkbox', { name: 'Prism Launcher' }).check();
  await page.getByText('Import selected (2)').waitFor();
  await page.screenshot({ path: join(artifacts, 'launcher-import.png') });
  assert.deepEqual(await violations(page), []);
  await page.close();
});

// The mends of the last walk through the window, each on its page, with a picture of it in
// e2e-artifacts/mends/ (scripts/screenshots copies them to docs/screenshots/mends/).
const mendsDir = join(artifacts, 'mends');
mkdirSync(mendsDir, { recursive: true });
/** A picture of one part of the page: the box of `locator` grown by `pad` pixels, within the window. */
async function mendShot(page, name, locator, pad = 8) {
  const b = locator ? await locator.boundingBox() : null;
  const clip = b
    ? { x: Math.max(0, b.x - pad), y: Math.max(0, b.y - pad), width: Math.min(1280 - Math.max(0, b.x - pad), b.width + 2 * pad), height: Math.min(800 - Math.max(0, b.y - pad), b.height + 2 * pad) }
    : undefined;
  await page.screenshot({ path: join(mendsDir, `${name}.png`), clip });
}
const MEND_PROFILES = {
  fabric: { id: '7d3c1a52-0000-4000-8000-000000000001', name: 'Fabric World', game_version: '1.21.1', loader: 'fabric', loader_version: '0.16.9', mod_count: 14, group: 'PRISM' },
  vanilla: { id: '7d3c1a52-0000-4000-8000-000000000002', name: 'Vanilla World', game_version: '1.21.1', loader: 'vanilla', mod_count: 0 },
  neoforge: { id: '7d3c1a52-0000-4000-8000-000000000003', name: 'NeoForge World', game_version: '1.21.1', loader: 'neoforge', loader_version: '21.1.77', mod_count: 0 },
  old: { id: '7d3c1a52-0000-4000-8000-000000000004', name: 'Old Fabric', game_version: '1.19.2', loader: 'fabric', loader_version: '0.14.0', mod_count: 0 },
  imported: { id: '7d3c1a52-0000-4000-8000-000000000005', name: 'Imported', game_version: '1.21.1', loader: 'fabric', loader_version: '0.16.9', mod_count: 1, group: 'PRISM' },
};
const mendProfiles = () => ({ get_all_profiles_and_last_played: { all_profiles: Object.values(MEND_PROFILES), last_played_profile_id: MEND_PROFILES.fabric.id } });

await test('mends: install targets, the new-profile form and its toast, a vanilla Mods tab, one check box and the page\'s own hints per row, the Mods count', async () => {
  const page = await contentMainPage({ ...mendProfiles(), create_profile: 'aaaaaaaa-0000-4000-8000-0000000000ff', install_content_to_profile: { missing_dependencies: [] } });
  await page.evaluate(({ vanilla, imported }) => {
    const all = window.__TDX_E2E__.handlers.get_local_content;
    const jar = (name, o = {}) => ({ filename: `${name}.jar`, path_str: `/g/mods/${name}.jar`, sha1_hash: name.padStart(40, 'c'), file_size: 4096, is_disabled: false, is_directory: false, content_type: 'Mod', ...o });
    window.__TDX_E2E__.handlers.get_local_content = (a) =>
      a.params.profile_id === vanilla ? [] : a.params.profile_id === imported ? (a.params.content_type === 'Mod' ? [jar('tracked', { id: 'm1', modrinth_info: { project_id: 'proj1', version_id: 'v1', version_number: '1.0', name: 'Tracked mod' } }), jar('own-build')] : []) : all(a);
  }, { vanilla: MEND_PROFILES.vanilla.id, imported: MEND_PROFILES.imported.id });
  // Install targets of a mod built for Fabric and Forge: the others stay listed, dimmed, with the reason.
  await page.keyboard.press('Control+3');
  await page.getByText('Project 1', { exact: true }).waitFor();
  await page.getByTestId('result-row').filter({ hasText: 'Project 1' }).first().getByRole('button', { name: 'Install' }).click();
  const chooser = page.getByRole('dialog');
  await chooser.getByText('Vanilla profiles load no mods').waitFor();
  await chooser.getByText('No version for NeoForge').waitFor();
  await chooser.getByText('No Fabric version for Minecraft 1.19.2').waitFor();
  const rows = await chooser.getByTestId('chooser-row').allInnerTexts();
  assert.deepEqual(rows.map((r) => r.split('\n')[0]).slice(0, 2).sort(), ['Fabric World', 'Imported']);
  assert.equal(await chooser.getByRole('button', { name: 'Install' }).count(), 2);
  await mendShot(page, 'install-targets', chooser);
  // The new-profile form: the whole placeholder, the copy button clear of the field.
  await chooser.getByRole('button', { name: 'New Profile' }).click();
  const name = chooser.getByPlaceholder('Enter name for new profile');
  const field = await name.boundingBox();
  const copy = await chooser.getByRole('button', { name: 'Copy settings from existing profile' }).boundingBox();
  assert.ok(copy.y >= field.y + field.height + 4, `the copy button (y ${copy.y}) sits below the field (ends at ${field.y + field.height})`);
  assert.ok(await name.evaluate((el) => el.scrollWidth <= el.clientWidth && el.clientWidth > 300), 'the name field shows its whole placeholder');
  await mendShot(page, 'new-profile-form', chooser);
  await name.fill('From Mod');
  await chooser.getByRole('button', { name: 'Create Profile' }).click();
  const toast = page.getByText("Successfully created profile 'From Mod' and installed Project 1!");
  await toast.waitFor();
  await mendShot(page, 'new-profile-toast', page.locator('[data-sonner-toast]').filter({ hasText: 'From Mod' }), 12);
  // A vanilla profile's Mods tab: no "Add Mods", and why.
  await page.evaluate((id) => (location.hash = `#/profilesv2/${id}`), MEND_PROFILES.vanilla.id);
  await page.getByText('Vanilla Minecraft loads no mods').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Add Mods' }).count(), 0);
  await mendShot(page, 'vanilla-mods-tab', page.getByTestId('content-list-Mod'));
  // The imported profile: "Mods" counts the two rows of its list, one a jar it does not track.
  await page.evaluate((id) => (location.hash = `#/profilesv2/${id}`), MEND_PROFILES.imported.id);
  await page.getByText('own-build.jar', { exact: true }).first().waitFor();
  await page.getByRole('tab', { name: /Mods/ }).getByText('2').waitFor();
  assert.match(await page.getByTestId('profile-stats').innerText(), /Mods\s*2/);
  await mendShot(page, 'mods-count', page.getByTestId('profile-page'), 0);
  // One check box per row, and a switch; its hint is the page's own and goes with the pointer.
  await page.evaluate((id) => (location.hash = `#/profilesv2/${id}`), MEND_PROFILES.fabric.id);
  const row = page.getByTestId('content-row').filter({ hasText: 'Mod number 1' }).first();
  await row.waitFor();
  assert.equal(await row.getByRole('checkbox').count(), 1);
  assert.equal(await row.getByRole('switch').count(), 1);
  await row.getByRole('switch').hover();
  const tip = page.locator('.app-tooltip');
  await tip.getByText('Disable', { exact: true }).waitFor();
  assert.equal(await row.locator('.content-switch').getAttribute('title'), null, 'no title for the toolkit while the page shows the hint');
  await mendShot(page, 'row-hint-shown', row, 40);
  await page.mouse.move(640, 90);
  await tip.waitFor({ state: 'hidden' });
  assert.equal(await row.locator('.content-switch').getAttribute('title'), 'Disable');
  await mendShot(page, 'row-hint-gone', row, 40);
  assert.deepEqual(await violations(page), []);
  await page.close();
});

await test('mends: the welcome screen hides the page behind it, the wizard\'s versions and memory scale, the settings dialog keeps its place, a group tab as its profiles write it', async () => {
  const page = await mainPage(
    {
      ...mendProfiles(),
      get_minecraft_versions: { versions: [{ id: '1.21.4', type: 'release' }, { id: '1.21.3', type: 'release' }] },
      get_fabric_loader_versions: [{ loader: { version: '0.16.9', stable: true } }],
      get_quilt_loader_versions: [],
      get_forge_versions: [],
      get_neoforge_versions: [],
      get_system_ram_mb: 24103,
      get_default_memory_max_mb: 4096,
      resolve_loader_version: { version: '0.16.9', reason: 'profile_default' },
      get_profile_disk_size: 1000,
      get_local_content: [],
      get_granted_permissions: [],
      detect_java_installations_command: [],
      get_tandel_packs_resolved: { packs: {} },
      get_profile_symlinks: [],
    },
    { welcome: true },
  );
  const welcome = page.getByTestId('welcome');
  await welcome.waitFor();
  await page.waitForTimeout(1500);
  assert.equal(await welcome.evaluate((el) => getComputedStyle(el).backgroundColor !== 'rgba(0, 0, 0, 0)'), true, 'the welcome screen has a colour beneath its glow');
  await mendShot(page, 'welcome', null);
  await page.getByText('Continue without an account').click();
  // The wizard: its version list starts at the dialog's edge; the memory scale speaks megabytes.
  await page.keyboard.press('Control+2');
  const tabs = page.locator('.group-tabs');
  await tabs.getByRole('tab', { name: /PRISM/ }).waitFor();
  assert.equal(await tabs.getByRole('tab', { name: /^prism/ }).count(), 0);
  await mendShot(page, 'group-tab', tabs, 6);
  await page.getByRole('button', { name: 'New profile' }).click();
  await page.getByText('Custom profile').click();
  const first = page.getByRole('option', { name: '1.21.4' });
  await first.waitFor();
  const search = await page.getByPlaceholder('Search versions...').boundingBox();
  const option = await first.boundingBox();
  assert.ok(Math.abs(option.x - search.x) <= 2, `the version list starts where the search field does (${option.x} and ${search.x})`);
  await mendShot(page, 'wizard-versions', page.getByRole('dialog'));
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByRole('button', { name: 'Next' }).click();
  const scale = page.locator('.memory-slider + .row');
  await scale.waitFor();
  assert.deepEqual((await scale.innerText()).split('\n'), ['1024 MB', '24103 MB']);
  await mendShot(page, 'memory-scale', page.locator('.field', { has: page.locator('.memory-slider') }));
  await page.keyboard.press('Escape');
  // The profile settings dialog: its top stays where it is from tab to tab.
  await page.evaluate((id) => (location.hash = `#/profilesv2/${id}`), MEND_PROFILES.fabric.id);
  await page.getByTestId('chip-group').getByText('PRISM').waitFor();
  await page.getByRole('button', { name: 'Edit Profile' }).click();
  const panel = page.locator('.modal-panel');
  const tops = [];
  for (const tab of ['General', 'Java & Memory', 'Window', 'Symlinks']) {
    await page.getByRole('tab', { name: tab, exact: true }).last().click();
    await page.locator('.psettings-body [data-testid^="psettings-"]').waitFor();
    await page.waitForTimeout(150);
    tops.push(Math.round((await panel.boundingBox()).y));
    if (tab === 'Window') await mendShot(page, 'settings-dialog', null);
  }
  assert.equal(new Set(tops).size, 1, `the dialog's top on each tab: ${tops.join(', ')}`);
  assert.deepEqual(await violations(page), []);
  await page.close();
});

await test('mends: one "Create Sync Pack", the chevron apart from the name, the account pack\'s menu; the daily bonus; an unknown loader named', async () => {
  const profile = { ...MEND_PROFILES.fabric, sync_pack_ids: ['pk-shared'] };
  const accountPack = {
    id: '6c1f3e2a-7b4d-4c8e-9a51-3d2e8f0b7c11',
    name: 'Konto-Einstellungen',
    icon: null,
    enabled: true,
    targets: [
      { id: 't-config', path: 'config', kind: { type: 'dir_link' }, external_path: null },
      { id: 't-options', path: 'options.txt', kind: { type: 'file_merge' }, external_path: null },
    ],
    mods: [],
  };
  const page = await mainPage({
    get_all_profiles_and_last_played: { all_profiles: [profile], last_played_profile_id: profile.id },
    get_sync_packs: [accountPack, { id: 'pk-shared', name: 'Shared Worlds', icon: null, targets: [{ id: 't-saves', path: 'saves', kind: { type: 'dir_link' }, external_path: null }], mods: [] }],
    get_profile_sync_conflicts: [],
    get_sync_pack_local_jars: [],
    get_sync_pack_mod_matrix: [],
    resolve_loader_version: { version: '0.16.9', reason: 'profile_default' },
    get_profile_disk_size: 1000,
    get_local_content: [],
    get_profile_sync_pack_mods: [],
  });
  await page.evaluate((id) => (location.hash = `#/profilesv2/${id}`), profile.id);
  await page.getByRole('button', { name: 'Sync Packs' }).click();
  const account = page.getByTestId(`sync-pack-${accountPack.id}`);
  await account.getByText('Account settings', { exact: true }).click();
  await account.getByTestId('sync-target-config').waitFor();
  assert.equal(await account.getByRole('checkbox').count(), 0);
  assert.equal(await account.getByRole('button', { name: 'Remove' }).count(), 0);
  await account.getByLabel('More').click();
  assert.deepEqual(await account.getByRole('menuitem').allInnerTexts(), ['Open folder']);
  // The chevron stands apart from the name.
  const gap = await account.evaluate((card) => {
    const chevron = card.querySelector('.sync-chevron').getBoundingClientRect();
    const name = card.querySelector('.sync-name').getBoundingClientRect();
    return name.x - chevron.right;
  });
  assert.ok(gap >= 4, `the chevron and the name ${gap} px apart`);
  await mendShot(page, 'account-pack', account);
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Create Sync Pack' }).click();
  await page.getByPlaceholder('For example Shared Worlds').fill('Shared Worlds 2');
  assert.equal(await page.getByRole('button', { name: 'Create Sync Pack' }).count(), 1);
  await mendShot(page, 'sync-create', page.getByTestId('sync-packs-page').locator('.sync-create'), 60);
  await page.close();

  // The daily bonus: its marks clear of the claim button.
  const shop = await skinsPage([]);
  await shop.evaluate(() => {
    Object.assign(window.__TDX_E2E__.handlers, {
      zarvo_store_request: ({ path }) =>
        path === 'store' ? { items: [] } : path === 'account' ? { shards: 500, infinite: false, rank: 'vip', factor: 2, owned: [], streak: { day: 2, claimed: false, rewards: [10, 15, 30, 40, 50, 60, 70], next: 3720 } } : [],
      zarvo_wardrobe_get: () => ({ worn: {}, custom_cape: false }),
    });
    location.hash = '#/shop';
  });
  const daily = shop.getByTestId('daily-bonus');
  await daily.getByText('Claim +15').waitFor();
  const marks = await daily.locator('.streak-marks').boundingBox();
  const claim = await daily.getByRole('button').boundingBox();
  assert.ok(claim.y >= marks.y + marks.height + 2, `the claim button (y ${claim.y}) below the marks (end ${marks.y + marks.height})`);
  await mendShot(shop, 'daily-bonus', daily, 12);
  await shop.close();

  // An instance of a loader this launcher does not know: named, with the note.
  const prism = { launcher: 'prism_launcher', root: '/home/u/.local/share/PrismLauncher', displayName: 'Prism Launcher', instancesDir: '/home/u/.local/share/PrismLauncher/instances', instanceCount: 2, autoDetected: true };
  const inst = (name, o = {}) => ({ launcher: 'prism_launcher', root: prism.root, instanceDir: `${prism.instancesDir}/${name}`, folderName: name, name, gameVersion: '1.20.1', loader: 'fabric', modCount: 3, lastPlayed: null, iconPath: null, unsupported: null, ...o });
  const imports = await mainPage({
    get_all_profiles_and_last_played: { all_profiles: [], last_played_profile_id: null },
    scan_external_launchers: [prism],
    list_external_instances: [inst('Fabric pack'), inst('Odd pack', { loader: 'vanilla', unknownLoader: 'Odd Loader', unsupported: 'unknown_loader', modCount: null })],
  });
  await imports.keyboard.press('Control+2');
  await imports.getByRole('button', { name: 'New profile' }).click();
  await imports.getByText('From another launcher').click();
  const odd = imports.getByTestId('instance-Odd pack');
  await odd.getByText(/Odd Loader/).waitFor();
  assert.equal(await odd.getByText(/Vanilla/).count(), 0);
  await odd.getByText('The mod loader of this instance is not supported yet').waitFor();
  await mendShot(imports, 'unknown-loader', imports.getByTestId('launcher-Prism Launcher'));
  await imports.close();
});

// The settings dialog in German and in Spanish: on each tab, no text, hint or label the page
// shows is an English text of the tables that the language says in its own words.
const englishTexts = JSON.parse(readFileSync(join(uiRoot, 'src/i18n/en.json'), 'utf8'));
/** The English texts `code` translates that hold words beside their placeholders, each as a pattern with its placeholders open. */
function untranslatedPatterns(code) {
  const table = JSON.parse(readFileSync(join(uiRoot, `src/i18n/locales/${code}.json`), 'utf8')).table;
  const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return Object.entries(englishTexts)
    .filter(([key, text]) => table[key] !== text && /[a-z]{2}/i.test(text.replace(/\{\{[^}]*\}\}/g, '')))
    .map(([key, text]) => ({ key, text, re: new RegExp(`^${text.split(/\{\{[^}]*\}\}/).map(escape).join('.+')}$`) }));
}
await test('mends: the settings in German and in Spanish show no English text', async () => {
  for (const code of ['de', 'es']) {
    const page = await mainPage({
      get_launcher_config: { auto_check_updates: true, enable_discord_presence: false, is_experimental: false, concurrent_downloads: 3, concurrent_io_limit: 10 },
      get_granted_permissions: [],
    });
    await page.getByTestId('launch-bar').waitFor();
    try {
      await page.evaluate((c) => window.__TDX_TEST_HOOKS__.setLanguage(c), code);
      await page.waitForFunction((c) => document.documentElement.lang === c, code);
      await page.locator('[data-nav="settings"]').click();
      const dialog = page.locator('.settings-dialog');
      await dialog.getByRole('switch').first().waitFor();
      const patterns = untranslatedPatterns(code);
      const tabs = page.locator('.settings-tab');
      const count = await tabs.count();
      assert.ok(count >= 4, `${code}: ${count} tabs`);
      const seen = [];
      for (let i = 0; i < count; i++) {
        await tabs.nth(i).click();
        await page.waitForTimeout(300);
        // Every text node, and the hints and labels a player meets, of the dialog and its tab bar.
        const shown = await page.locator('.modal-layer[data-modal-id="settings"]').evaluate((root) => {
          const out = [];
          const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
          for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.textContent.trim()) out.push(n.textContent.trim());
          for (const el of root.querySelectorAll('[title],[placeholder],[aria-label]'))
            for (const a of ['title', 'placeholder', 'aria-label']) if (el.getAttribute(a)) out.push(el.getAttribute(a).trim());
          return out;
        });
        seen.push(...shown);
        const english = shown.flatMap((s) => patterns.filter((p) => p.re.test(s)).map((p) => `"${s}" (${p.key})`));
        assert.deepEqual(english, [], `${code}, tab ${i + 1}: English texts`);
        if (i === 0 || i === 1) await mendShot(page, `settings-${code}-${i === 0 ? 'general' : 'appearance'}`, dialog, 0);
      }
      assert.ok(seen.length > 40, `${code}: only ${seen.length} texts read`);
      assert.deepEqual(await violations(page), []);
    } finally {
      // The language is kept for every page of the browser profile: the later tests read English.
      await page.evaluate(() => window.__TDX_TEST_HOOKS__.setLanguage('en'));
      await page.close();
    }
  }
});

// Texts with a room of fixed size, in each language the settings offer, at the window's 1280 × 800:
// each stays on one line and whole within its box; the install target's list keeps its own width
// (a long profile name cut, not the page made wider). Pictures in e2e-artifacts/fit/.
const fitDir = join(artifacts, 'fit');
mkdirSync(fitDir, { recursive: true });
const languageCodes = ['en', ...readdirSync(join(uiRoot, 'src/i18n/locales')).map((f) => f.replace(/\.json$/, ''))];
/** Runs in the page: why the element's own text does not fit on one line inside it ('' when it fits). */
function unfitText(el) {
  const box = el.getBoundingClientRect();
  const out = [];
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.parentElement.closest('select, option') && !el.matches('select')) continue;
    if (!n.textContent.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const lines = [...range.getClientRects()].filter((r) => r.width > 0);
    if (new Set(lines.map((r) => Math.round(r.top))).size > 1) out.push(`"${n.textContent.trim()}" takes ${lines.length} lines`);
    const right = Math.max(...lines.map((r) => r.right));
    if (right > box.right + 0.5 || Math.min(...lines.map((r) => r.left)) < box.left - 0.5) out.push(`"${n.textContent.trim()}" leaves its box (${Math.round(right - box.right)} px)`);
  }
  if (el.scrollWidth > el.clientWidth + 1) out.push(`"${el.textContent.trim()}" is cut (${el.scrollWidth} > ${el.clientWidth} px)`);
  return out.join('; ');
}
/** Runs in the page: why a field's placeholder does not show whole ('' when it does). */
function unfitPlaceholder(input) {
  const s = getComputedStyle(input);
  const ctx = document.createElement('canvas').getContext('2d');
  ctx.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
  const needed = ctx.measureText(input.placeholder).width;
  const room = input.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
  return needed <= room ? '' : `"${input.placeholder}" needs ${Math.ceil(needed)} px of ${Math.floor(room)}`;
}
await test('texts fit in every language: "Add Mods", the settings search, the Mods page\'s tabs and install target', async () => {
  const long = { ...MEND_PROFILES.fabric, id: '7d3c1a52-0000-4000-8000-000000000006', name: 'A profile whose name goes on and on well past any list of profiles that the page could hold' };
  const page = await contentMainPage({
    get_all_profiles_and_last_played: { all_profiles: [...Object.values(MEND_PROFILES), long], last_played_profile_id: MEND_PROFILES.fabric.id },
    get_launcher_config: { auto_check_updates: true, enable_discord_presence: false, is_experimental: false, concurrent_downloads: 3, concurrent_io_limit: 10 },
    get_granted_permissions: [],
  });
  const faults = [];
  const check = async (code, what, locator, fn = unfitText) => {
    const why = await locator.evaluate(fn);
    if (why) faults.push(`${code}, ${what}: ${why}`);
  };
  try {
    for (const code of languageCodes) {
      await page.evaluate((c) => window.__TDX_TEST_HOOKS__.setLanguage(c), code);
      await page.waitForFunction((c) => document.documentElement.lang === c, code);
      // A profile's Mods tab and its add button.
      await page.evaluate((id) => (location.hash = `#/profilesv2/${id}`), MEND_PROFILES.fabric.id);
      const list = page.getByTestId('content-list-Mod');
      await list.getByText('Mod number 1', { exact: true }).waitFor();
      const add = list.locator('.content-toolbar .btn-accent').last();
      await check(code, 'the add button', add);
      await mendShot(page, `../fit/add-mods-${code}`, list.locator('.content-toolbar'), 4);
      // The Mods page: its tabs, "Install into" and the list with the long name chosen.
      await page.keyboard.press('Control+3');
      const browser = page.getByTestId('content-browser');
      await browser.getByText('Project 0', { exact: true }).waitFor();
      const tabs = browser.locator('.segmented[role="tablist"] button');
      for (let i = 0; i < (await tabs.count()); i++) await check(code, `tab ${i + 1}`, tabs.nth(i));
      await browser.getByTestId('target-select').selectOption(long.id);
      const label = browser.locator('label').filter({ has: page.getByTestId('target-select') });
      await check(code, 'the install target\'s label', label);
      const widths = await page.evaluate(() => {
        const select = document.querySelector('[data-testid="target-select"]');
        // Every box that scrolls or clips sideways, the page's own with them.
        const boxes = [document.scrollingElement, ...document.querySelectorAll('body *')].filter((e) => e === document.scrollingElement || getComputedStyle(e).overflowX !== 'visible');
        const wide = boxes.filter((e) => e.scrollWidth > e.clientWidth + 1 && e.getBoundingClientRect().width > 0 && !e.closest('[data-virtuoso-scroller], .rich-text'));
        return { select: select.getBoundingClientRect().width, right: select.getBoundingClientRect().right, wide: wide.map((e) => `${e.className || e.tagName} ${e.scrollWidth} > ${e.clientWidth}`) };
      });
      if (widths.select > 320) faults.push(`${code}: the install target's list is ${Math.round(widths.select)} px wide`);
      if (widths.right > 1280) faults.push(`${code}: the install target's list ends at ${Math.round(widths.right)} px, past the window`);
      if (widths.wide.length) faults.push(`${code}: the Mods page scrolls sideways (${widths.wide.join(', ')})`);
      await mendShot(page, `../fit/mods-page-${code}`, browser.locator('.browser-header'), 4);
      // The settings dialog's search field.
      await page.locator('[data-nav="settings"]').click();
      const search = page.locator('.settings-dialog .search-field input');
      await search.waitFor();
      await check(code, 'the settings search', search, unfitPlaceholder);
      await mendShot(page, `../fit/settings-search-${code}`, page.locator('.settings-nav'), 4);
      await page.keyboard.press('Escape');
      await page.locator('.settings-dialog').waitFor({ state: 'detached' });
    }
    assert.deepEqual(faults, []);
    assert.deepEqual(await violations(page), []);
  } finally {
    // The language is kept for every page of the browser profile: the later tests read English.
    await page.evaluate(() => window.__TDX_TEST_HOOKS__.setLanguage('en'));
    await page.close();
  }
});

// Ages of projects, in each language's own short units: each step of the short relative time on the
// Mods page's result cards, and on the project page one step per language (the six steps over the
// languages). Dates are set back from a fixed clock; counts chosen to need the plural forms.
const AGE_STEPS = [
  ['seconds', 30],
  ['minutes', 5 * 60],
  ['hours', 3 * 3600],
  ['days', 4 * 86400],
  ['months', 95 * 86400],
  ['years', 5 * 365 * 86400 + 10 * 86400],
];
const AGES = {
  en: ['30s', '5m', '3h', '4d', '3mo', '5y'],
  de: ['30 Sek.', '5 Min.', '3 Std.', '4 Tg.', '3 Mon.', '5 J.'],
  pl: ['30 s', '5 min', '3 godz.', '4 d.', '3 mies.', '5 l.'],
  fr: ['30 s', '5 min', '3 h', '4 j', '3 mois', '5 ans'],
  it: ['30 s', '5 min', '3 h', '4 gg', '3 mesi', '5 anni'],
  tr: ['30 sn', '5 dk', '3 sa', '4 g', '3 ay', '5 yıl'],
  pt: ['30 s', '5 min', '3 h', '4 d', '3 meses', '5 anos'],
  es: ['30 s', '5 min', '3 h', '4 d', '3 meses', '5 años'],
  ru: ['30 с', '5 мин', '3 ч', '4 д', '3 мес.', '5 л.'],
  hi: ['30 से', '5 मि', '3 घं', '4 दि', '3 माह', '5 वर्ष'],
};
await test('ages: each step of the time since an update, in every language\'s own short units, on the result cards and the project page', async () => {
  assert.deepEqual(Object.keys(AGES).sort(), [...languageCodes].sort(), 'a row of ages for each language');
  const page = await contentMainPage();
  const now = Date.parse('2026-03-01T12:00:00Z');
  await page.clock.setFixedTime(now);
  await page.evaluate(
    ({ steps, now }) => {
      const hits = window.__TDX_E2E__.handlers.search_mods_unified_command({ params: { offset: 0 } }).results;
      window.__TDX_E2E__.handlers.search_mods_unified_command = () => {
        const results = steps.map(([unit, seconds], i) => ({ ...hits[i], project_id: `age-${unit}`, title: `Aged ${unit}`, date_modified: new Date(now - seconds * 1000).toISOString() }));
        return { results, pagination: { index: 0, page_size: 20, result_count: results.length, total_count: results.length } };
      };
      const details = window.__TDX_E2E__.handlers.get_modrinth_project_details;
      window.__TDX_E2E__.handlers.get_modrinth_project_details = ({ ids }) =>
        details({ ids }).map((p) => ({ ...p, updated: new Date(now - Object.fromEntries(steps)[p.id.replace('age-', '')] * 1000).toISOString() }));
    },
    { steps: AGE_STEPS, now },
  );
  const faults = [];
  try {
    for (const [n, code] of languageCodes.entries()) {
      await page.evaluate((c) => window.__TDX_TEST_HOOKS__.setLanguage(c), code);
      await page.waitForFunction((c) => document.documentElement.lang === c, code);
      await page.evaluate(() => (location.hash = '#/mods'));
      const rows = page.getByTestId('result-row');
      await rows.filter({ hasText: 'Aged years' }).waitFor();
      for (const [i, [unit]] of AGE_STEPS.entries()) {
        const shown = await rows.filter({ hasText: `Aged ${unit}` }).locator('.result-text > .row.small > span').nth(2).textContent();
        if (shown !== AGES[code][i]) faults.push(`${code}, card of ${unit}: "${shown}", not "${AGES[code][i]}"`);
      }
      if (code === 'de' || code === 'ru') await page.screenshot({ path: join(fitDir, `ages-${code}.png`) });
      const [unit] = AGE_STEPS[n % AGE_STEPS.length];
      await page.evaluate((u) => (location.hash = `#/mods/modrinth/age-${u}`), unit);
      const head = page.locator('.project-head');
      await head.getByText(`Project age-${unit}`).waitFor();
      const shown = await head.locator('.row.small > span').nth(2).textContent();
      if (shown !== AGES[code][n % AGE_STEPS.length]) faults.push(`${code}, project page of ${unit}: "${shown}", not "${AGES[code][n % AGE_STEPS.length]}"`);
    }
    assert.deepEqual(faults, [], `\n${faults.join('\n')}`);
    assert.deepEqual(await violations(page), []);
  } finally {
    await page.evaluate(() => window.__TDX_TEST_HOOKS__.setLanguage('en'));
    await page.close();
  }
});

// A long profile name (colour codes, and a word longer than any line) in every language, at the
// window's two sizes: on each page that names the profile the name takes one line, cut with an
// ellipsis, its whole text as the hint; no page scrolls sideways; the profile toolbar's search field
// keeps its 180 px, with the Mods tab's whole placeholder.
const LONG_PROFILE = {
  ...MEND_PROFILES.fabric,
  id: '7d3c1a52-0000-4000-8000-000000000007',
  name: '§6Gold§r Survival with Enchantedforestsmountainsriversoceansandcavesforeveryone and friends, every weekend of the long summer holidays and all the winter ones too',
};
const LONG_SHOWN = 'Gold Survival with Enchantedforestsmountainsriversoceansandcavesforeveryone and friends, every weekend of the long summer holidays and all the winter ones too';
/** Runs in the page: the boxes a player can scroll sideways that are wider than they show. */
function sidewaysScrolls() {
  const boxes = [document.scrollingElement, ...document.querySelectorAll('body *')].filter((e) => e === document.scrollingElement || ['auto', 'scroll'].includes(getComputedStyle(e).overflowX));
  return boxes.filter((e) => e.scrollWidth > e.clientWidth + 1 && e.getBoundingClientRect().width > 0).map((e) => `${e.className || e.tagName} ${e.scrollWidth} > ${e.clientWidth}`);
}
/** Runs in the page: why a name's box is not one line cut with an ellipsis inside the window ('' when it is), and its hint. */
function cutName(el) {
  const s = getComputedStyle(el);
  const out = [];
  // A list shows its chosen entry on one line of its own width.
  if (el.tagName !== 'SELECT') {
    const range = document.createRange();
    range.selectNodeContents(el);
    const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
    if (lines.size !== 1) out.push(`${lines.size} lines`);
    if (s.textOverflow !== 'ellipsis' || el.scrollWidth <= el.clientWidth) out.push(`not cut with an ellipsis (${s.textOverflow}, ${el.scrollWidth} of ${el.clientWidth} px)`);
  }
  const box = el.getBoundingClientRect();
  if (box.top < 0 || box.right > innerWidth) out.push(`its box ${Math.round(box.left)}..${Math.round(box.right)} x ${Math.round(box.top)}.. leaves the window`);
  return { why: out.join('; '), hint: el.getAttribute('title'), text: el.textContent };
}
await test('a long profile name: one line with an ellipsis and its hint, no page scrolling sideways, the search field\'s width, in every language at 1280 × 800 and 1080 × 690', async () => {
  const page = await contentMainPage({ get_all_profiles_and_last_played: { all_profiles: [...Object.values(MEND_PROFILES), LONG_PROFILE], last_played_profile_id: MEND_PROFILES.fabric.id } });
  const id = LONG_PROFILE.id;
  const option = `${LONG_PROFILE.name} (fabric 1.21.1)`;
  // Each page that names the profile: how to reach it, and the boxes of its name with their whole text.
  const pages = [
    {
      name: 'the profile page',
      go: async () => {
        await page.evaluate((p) => (location.hash = `#/profilesv2/${p}`), id);
        await page.getByTestId('content-list-Mod').waitFor();
      },
      names: [
        // The page's name and the profile's as the bar writes them.
        ['the title bar', '[data-testid="header-title"]', (text) => (text.endsWith(` / ${LONG_PROFILE.name}`) ? text : '')],
        ['the way back', '.profile-head-top .profile-name', LONG_SHOWN],
        ['the page title', '.profile-title .profile-name', LONG_SHOWN],
      ],
    },
    {
      name: 'the Mods page with the profile chosen under "Install into"',
      go: async () => {
        await page.keyboard.press('Control+3');
        await page.getByText('Project 0', { exact: true }).waitFor();
        await page.getByTestId('target-select').selectOption(id);
      },
      names: [['the install target', '[data-testid="target-select"]', option]],
    },
    {
      name: 'the profile\'s browse page',
      go: async () => {
        await page.evaluate((p) => (location.hash = `#/profilesv2/${p}/browse/mods`), id);
        await page.getByTestId('browse-page').getByText('Project 0', { exact: true }).waitFor();
      },
      names: [['the page head', '[data-testid="browse-page"] .page-head .profile-name', LONG_SHOWN]],
    },
  ];
  const faults = [];
  const widths = [];
  try {
    for (const [width, height] of [[1280, 800], [1080, 690]]) {
      await page.setViewportSize({ width, height });
      for (const code of languageCodes) {
        await page.evaluate((c) => window.__TDX_TEST_HOOKS__.setLanguage(c), code);
        await page.waitForFunction((c) => document.documentElement.lang === c, code);
        const where = `${code} at ${width}`;
        for (const p of pages) {
          await p.go();
          await page.waitForTimeout(100);
          for (const [what, selector, whole] of p.names) {
            const { why, hint, text } = await page.locator(selector).evaluate(cutName);
            if (why) faults.push(`${where}, ${p.name}, ${what}: ${why}`);
            if (hint !== (typeof whole === 'function' ? whole(text) : whole)) faults.push(`${where}, ${p.name}, ${what}: the hint is ${JSON.stringify(hint)}`);
          }
          const wide = await page.evaluate(sidewaysScrolls);
          if (wide.length) faults.push(`${where}, ${p.name} scrolls sideways (${wide.join(', ')})`);
          if (p === pages[0]) {
            const search = page.getByTestId('content-list-Mod').locator('.content-toolbar input');
            const box = await search.boundingBox();
            widths.push(`${code} ${width}: ${Math.round(box.width)}`);
            if (box.width < 180) faults.push(`${where}: the search field is ${Math.round(box.width)} px wide`);
            const why = await search.evaluate(unfitPlaceholder);
            if (why) faults.push(`${where}, the search field: ${why}`);
          }
          if (code === 'ru' || code === 'en') await page.screenshot({ path: join(fitDir, `long-name-${pages.indexOf(p)}-${code}-${width}.png`) });
          if (p === pages[0] && code === 'ru') {
            // The hint the page shows over the cut title: the whole name, inside the window.
            await page.locator('.profile-title .profile-name').hover();
            const tip = page.locator('.app-tooltip');
            await tip.waitFor();
            const shown = await tip.evaluate((el) => {
              const r = el.getBoundingClientRect();
              return { text: el.textContent, inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight && el.scrollWidth <= el.clientWidth };
            });
            if (shown.text !== LONG_SHOWN || !shown.inside) faults.push(`${where}, the title's hint: ${JSON.stringify(shown)}`);
            await page.screenshot({ path: join(fitDir, `long-name-hint-${width}.png`) });
            await page.mouse.move(width - 10, height - 10);
            await tip.waitFor({ state: 'hidden' });
          }
        }
      }
    }
    console.log(`     the profile toolbar's search field: ${widths.join(', ')} px`);
    assert.deepEqual(faults, [], `\n${faults.join('\n')}`);
    assert.deepEqual(await violations(page), []);
  } finally {
    await page.evaluate(() => window.__TDX_TEST_HOOKS__.setLanguage('en'));
    await page.close();
  }
});

// The start page's profile picker with a name of 91 letters and no space, in every language at
// 1080 × 690 and 1280 × 800: the name takes one line cut with an ellipsis, its whole text as the
// hint, in the button and in its opened list; the Play button stays whole inside the window and
// no page scrolls sideways.
const UNBROKEN_NAME = 'Enchantedforestsmountainsriversoceansandcavesforeveryoneandfriendseveryweekendofthelongsumm';
/** Runs in the page: why the Play button is not whole inside the window and its boxes ('' when it is). */
function playOutside(el) {
  const box = el.getBoundingClientRect();
  const out = [];
  if (box.left < 0 || box.top < 0 || box.right > innerWidth + 0.5 || box.bottom > innerHeight + 0.5) out.push(`its box ${Math.round(box.left)}..${Math.round(box.right)} leaves the window of ${innerWidth}`);
  for (let p = el.parentElement; p; p = p.parentElement) {
    if (getComputedStyle(p).overflowX === 'visible') continue;
    const r = p.getBoundingClientRect();
    if (box.left < r.left - 0.5 || box.right > r.right + 0.5) out.push(`${p.className || p.tagName} (${Math.round(r.left)}..${Math.round(r.right)}) cuts it (${Math.round(box.left)}..${Math.round(box.right)})`);
  }
  if (el.scrollWidth > el.clientWidth + 1) out.push(`its words are cut (${el.scrollWidth} > ${el.clientWidth} px)`);
  return out.join('; ');
}
/** Runs in the page: why a line of text is not one line, cut (if at all) with an ellipsis ('' when it is). */
function oneLine(el) {
  const range = document.createRange();
  range.selectNodeContents(el);
  const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
  if (lines.size !== 1) return `"${el.textContent}" takes ${lines.size} lines`;
  if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).textOverflow !== 'ellipsis') return `"${el.textContent}" is cut without an ellipsis`;
  return '';
}
await test('the start page\'s profile picker: a 91-letter name without spaces on one line with an ellipsis and its hint, the Play button whole, no page scrolling sideways, in every language at 1080 × 690 and 1280 × 800', async () => {
  assert.equal(UNBROKEN_NAME.length, 91);
  const long = { ...MEND_PROFILES.fabric, id: '7d3c1a52-0000-4000-8000-000000000008', name: UNBROKEN_NAME, playtime_seconds: 9000 };
  const page = await mainPage({ get_all_profiles_and_last_played: { all_profiles: [...Object.values(MEND_PROFILES), long], last_played_profile_id: long.id } });
  const faults = [];
  try {
    await page.getByTestId('launch-bar').waitFor();
    for (const [width, height] of [[1080, 690], [1280, 800]]) {
      await page.setViewportSize({ width, height });
      for (const code of languageCodes) {
        await page.evaluate((c) => window.__TDX_TEST_HOOKS__.setLanguage(c), code);
        await page.waitForFunction((c) => document.documentElement.lang === c, code);
        await page.waitForTimeout(100);
        const where = `${code} at ${width} × ${height}`;
        const picker = page.getByTestId('profile-picker');
        const shown = await picker.locator('.picker-name').evaluate(cutName);
        if (shown.why) faults.push(`${where}, the picker's name: ${shown.why}`);
        if (shown.hint !== UNBROKEN_NAME) faults.push(`${where}, the picker's name: the hint is ${JSON.stringify(shown.hint)}`);
        const line = await picker.locator('.picker-text > .small').evaluate(oneLine);
        if (line) faults.push(`${where}, the line under the name: ${line}`);
        const play = await page.getByTestId('play-button').evaluate(playOutside);
        if (play) faults.push(`${where}, the Play button: ${play}`);
        const wide = await page.evaluate(sidewaysScrolls);
        if (wide.length) faults.push(`${where}: the page scrolls sideways (${wide.join(', ')})`);
        if (code === 'en' || code === 'ru') await page.screenshot({ path: join(fitDir, `picker-${code}-${width}.png`) });
        // The opened list names each profile, the long one cut in the same way, inside the window.
        await picker.click();
        const entry = page.locator('.picker-menu .picker-name', { hasText: UNBROKEN_NAME });
        const listed = await entry.evaluate(cutName);
        if (listed.why) faults.push(`${where}, the list's entry: ${listed.why}`);
        if (listed.hint !== UNBROKEN_NAME) faults.push(`${where}, the list's entry: the hint is ${JSON.stringify(listed.hint)}`);
        const menu = await page.locator('.picker-menu').evaluate((m) => {
          const r = m.getBoundingClientRect();
          return r.left >= 0 && r.top >= 0 && r.right <= innerWidth + 0.5 ? '' : `its box ${Math.round(r.left)}..${Math.round(r.right)} x ${Math.round(r.top)}.. leaves the window`;
        });
        if (menu) faults.push(`${where}, the opened list: ${menu}`);
        const wideOpen = await page.evaluate(sidewaysScrolls);
        if (wideOpen.length) faults.push(`${where}, the list open: the page scrolls sideways (${wideOpen.join(', ')})`);
        if (code === 'en') await page.screenshot({ path: join(fitDir, `picker-open-${code}-${width}.png`) });
        await picker.click();
        await page.locator('.picker-menu').waitFor({ state: 'detached' });
        // Off the picker, whose hint the page holds while the pointer is over it.
        await page.mouse.move(width - 10, height - 10);
      }
    }
    assert.deepEqual(faults, [], `\n${faults.join('\n')}`);
    assert.deepEqual(await violations(page), []);
  } finally {
    await page.evaluate(() => window.__TDX_TEST_HOOKS__.setLanguage('en'));
    await page.close();
  }
});

// The Worlds tab's game modes and difficulties in each language's own words, as the game itself
// names them; a number the game does not define, and none at all, read as unknown.
const WORLD_WORDS = {
  en: { modes: ['Survival', 'Creative', 'Adventure', 'Spectator', 'Unknown (7)', 'Unknown'], difficulties: ['Peaceful', 'Easy', 'Normal', 'Hard', 'Unknown (9)', 'Unknown'], hardcore: 'Hardcore' },
  de: { modes: ['Überleben', 'Kreativ', 'Abenteuer', 'Zuschauer', 'Unbekannt (7)', 'Unbekannt'], difficulties: ['Friedlich', 'Einfach', 'Normal', 'Schwer', 'Unbekannt (9)', 'Unbekannt'], hardcore: 'Hardcore' },
  pl: { modes: ['Przetrwanie', 'Kreatywny', 'Przygoda', 'Obserwator', 'Nieznany (7)', 'Nieznany'], difficulties: ['Pokojowy', 'Łatwy', 'Normalny', 'Trudny', 'Nieznany (9)', 'Nieznany'], hardcore: 'Hardcore' },
  fr: { modes: ['Survie', 'Créatif', 'Aventure', 'Spectateur', 'Inconnu (7)', 'Inconnu'], difficulties: ['Paisible', 'Facile', 'Normale', 'Difficile', 'Inconnue (9)', 'Inconnue'], hardcore: 'Hardcore' },
  it: { modes: ['Sopravvivenza', 'Creativa', 'Avventura', 'Spettatore', 'Sconosciuta (7)', 'Sconosciuta'], difficulties: ['Pacifica', 'Facile', 'Normale', 'Difficile', 'Sconosciuta (9)', 'Sconosciuta'], hardcore: 'Hardcore' },
  tr: { modes: ['Hayatta Kalma', 'Yaratıcı', 'Macera', 'İzleyici', 'Bilinmiyor (7)', 'Bilinmiyor'], difficulties: ['Barışçıl', 'Kolay', 'Normal', 'Zor', 'Bilinmiyor (9)', 'Bilinmiyor'], hardcore: 'Zorlu' },
  pt: { modes: ['Sobrevivência', 'Criativo', 'Aventura', 'Espectador', 'Desconhecido (7)', 'Desconhecido'], difficulties: ['Pacífico', 'Fácil', 'Normal', 'Difícil', 'Desconhecida (9)', 'Desconhecida'], hardcore: 'Hardcore' },
  es: { modes: ['Supervivencia', 'Creativo', 'Aventura', 'Espectador', 'Desconocido (7)', 'Desconocido'], difficulties: ['Pacífico', 'Fácil', 'Normal', 'Difícil', 'Desconocida (9)', 'Desconocida'], hardcore: 'Extremo' },
  ru: { modes: ['Выживание', 'Творческий', 'Приключение', 'Наблюдатель', 'Неизвестный (7)', 'Неизвестный'], difficulties: ['Мирная', 'Лёгкая', 'Нормальная', 'Сложная', 'Неизвестная (9)', 'Неизвестная'], hardcore: 'Хардкор' },
  hi: { modes: ['उत्तरजीविता', 'रचनात्मक', 'साहसिक', 'दर्शक', 'अज्ञात (7)', 'अज्ञात'], difficulties: ['शांतिपूर्ण', 'आसान', 'सामान्य', 'कठिन', 'अज्ञात (9)', 'अज्ञात'], hardcore: 'हार्डकोर' },
};
await test('the Worlds tab: each game mode and difficulty, an unknown number and none, in every language\'s own words', async () => {
  assert.deepEqual(Object.keys(WORLD_WORDS).sort(), [...languageCodes].sort(), 'a row of world words for each language');
  const id = MEND_PROFILES.fabric.id;
  // One world per mode, from the newest: modes 0 to 3 with difficulties 0 to 3, then 7 with 9, then neither.
  const worlds = [0, 1, 2, 3, 7, null].map((mode, i) => ({
    folder_name: `w${i}`,
    display_name: `World ${i}`,
    last_played: Date.now() - (i + 1) * 3600e3,
    ...(mode === null ? {} : { game_mode: mode, difficulty: mode === 7 ? 9 : mode }),
    is_hardcore: i === 3,
    difficulty_locked: false,
    version_name: '1.21.1',
    icon_path: null,
  }));
  const page = await mainPage({ ...mendProfiles(), get_worlds_for_profile: worlds, get_servers_for_profile: [], get_profile_disk_size: 0, resolve_loader_version: { version: '0.16.9', reason: 'profile_default' } });
  const faults = [];
  try {
    await page.evaluate((p) => (location.hash = `#/profilesv2/${p}`), id);
    await page.locator('[data-tab="worlds"]').click();
    await page.getByText('World 5').waitFor();
    for (const code of languageCodes) {
      await page.evaluate((c) => window.__TDX_TEST_HOOKS__.setLanguage(c), code);
      await page.waitForFunction((c) => document.documentElement.lang === c, code);
      const { modes, difficulties, hardcore } = WORLD_WORDS[code];
      const want = modes.map((m, i) => `${m} · ${difficulties[i]}`);
      // The rows follow the language once the page has drawn it again; a wait that ends without it is reported below.
      await page
        .waitForFunction((w) => JSON.stringify([...document.querySelectorAll('[data-testid="world-row"] .world-mode')].map((e) => e.textContent)) === JSON.stringify(w), want, { timeout: 15000 })
        .catch(() => {});
      const shown = await page.locator('[data-testid="world-row"] .world-mode').allTextContents();
      if (JSON.stringify(shown) !== JSON.stringify(want)) faults.push(`${code}: ${JSON.stringify(shown)}, not ${JSON.stringify(want)}`);
      const mark = await page.getByTestId('world-row').nth(3).locator('.mark').getAttribute('aria-label');
      if (mark !== hardcore) faults.push(`${code}: the hardcore mark says ${JSON.stringify(mark)}, not ${JSON.stringify(hardcore)}`);
      if (code === 'de' || code === 'hi') await page.screenshot({ path: join(fitDir, `world-words-${code}.png`) });
    }
    assert.deepEqual(faults, [], `\n${faults.join('\n')}`);
    assert.deepEqual(await violations(page), []);
  } finally {
    await page.evaluate(() => window.__TDX_TEST_HOOKS__.setLanguage('en'));
    await page.close();
  }
});

// Clips made here with Debian's ffmpeg: the editor plays them from this page's own origin.
const clipDir = mkdtempSync(join(tmpdir(), 'tdx-clips-'));
function makeClip(name, seconds) {
  const file = join(clipDir, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=size=640x360:rate=30:duration=${seconds}`, '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-c:v', 'libvpx-vp9', '-b:v', '300k', '-c:a', 'libopus', '-shortest', file]);
  return file;
}
const clips = { 'three.webm': makeClip('three.webm', 3), 'short.webm': makeClip('short.webm', 0.4) };
// The separate tracks of a clip as the engine's preview leaves them: Opus files of their own.
function makeTrack(name, frequency) {
  const file = join(clipDir, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${frequency}:duration=3`, '-c:a', 'libopus', file]);
  return file;
}
clips['track1.ogg'] = makeTrack('track1.ogg', 440);
clips['track2.ogg'] = makeTrack('track2.ogg', 660);
writeFileSync(join(clipDir, 'broken.webm'), Buffer.from('this is not a video at all, only some bytes'.repeat(40)));
clips['broken.webm'] = join(clipDir, 'broken.webm');

async function serveClips(page, { hang = false } = {}) {
  await page.route(`${base}/e2e-clips/**`, (route) => {
    if (hang) return; // never answered: the clip neither loads nor fails
    const file = clips[route.request().url().split('/').pop()];
    const body = readFileSync(file);
    const contentType = file.endsWith('.ogg') ? 'audio/ogg' : 'video/webm';
    // Ranges as the shell's asset scheme answers them, so the videos can seek anywhere.
    const range = /^bytes=(\d+)-(\d*)$/.exec(route.request().headers().range ?? '');
    if (!range) return route.fulfill({ status: 200, contentType, headers: { 'Accept-Ranges': 'bytes' }, body });
    const from = Number(range[1]);
    const to = Math.min(body.length - 1, range[2] ? Number(range[2]) : body.length - 1);
    return route.fulfill({ status: 206, contentType, headers: { 'Accept-Ranges': 'bytes', 'Content-Range': `bytes ${from}-${to}/${body.length}` }, body: body.subarray(from, to + 1) });
  });
}

async function editorPage(name, { clock = false, hang = false, tracks = false } = {}) {
  const page = await context.newPage();
  await serveClips(page, { hang });
  await page.addInitScript(
    ({ base, name, tracks }) => {
      const path = `/home/u/clips/${name}`;
      window.__TDX_E2E__.files = { [path]: `${base}/e2e-clips/${name}` };
      window.__TDX_E2E__.answers = { clip_editor_current: { path, name }, clip_details: { audioTracks: [] } };
      if (!tracks) return;
      // Two adjustable tracks; the engine answers the preview request with their files.
      window.__TDX_E2E__.answers.clip_details = {
        audioTracks: [
          { stream: 1, label: 'Game', adjustable: true, peaks: [40, 200, 120] },
          { stream: 2, label: 'Microphone', adjustable: true, peaks: [10, 30, 90] },
        ],
      };
      const files = [1, 2].map((stream) => ({ stream, path: `/home/u/clips/.preview/track${stream}.ogg` }));
      for (const f of files) window.__TDX_E2E__.files[f.path] = `${base}/e2e-clips/track${f.stream}.ogg`;
      window.__TDX_E2E__.handlers = {
        clip_prepare_preview: () => {
          setTimeout(() => window.__TDX_E2E__.emit('clip_audio_preview', { source: path, tracks: files }), 300);
          return null;
        },
      };
      // What the page's preview sets each track's loudness to.
      window.__gains = [];
      const createGain = AudioContext.prototype.createGain;
      AudioContext.prototype.createGain = function () {
        const g = createGain.call(this);
        window.__gains.push(g);
        return g;
      };
    },
    { base, name, tracks },
  );
  if (clock) await page.clock.install();
  await page.goto(`${base}/clip-editor-window.html`);
  return page;
}

await test('clip editor: a 3 s VP9 and Opus clip gets its 14-still strip, a cut and the Linux save answer', async () => {
  const page = await editorPage('three.webm');
  await page.getByTestId('clip-timeline').waitFor();
  await page.waitForFunction(() => document.querySelector('[data-testid="clip-strip"]')?.getAttribute('data-ready') === 'yes', null, { timeout: 20000 });
  const strip = await page.evaluate(async () => {
    const url = getComputedStyle(document.querySelector('[data-testid="clip-strip"]')).backgroundImage.slice(5, -2);
    const img = new Image();
    img.src = url;
    await img.decode();
    return { width: img.naturalWidth, height: img.naturalHeight, jpeg: url.startsWith('data:image/jpeg') };
  });
  assert.deepEqual(strip, { width: 2240, height: 90, jpeg: true });
  assert.equal(await page.getByTestId('clip-kept').textContent(), 'Kept 3.0 s');
  await page.keyboard.press('s');
  await page.getByTestId('clip-piece').waitFor();
  await page.getByRole('button', { name: 'Remove', exact: true }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid="clip-kept"]').textContent !== 'Kept 3.0 s');
  await page.screenshot({ path: join(artifacts, 'clip-editor.png') });
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await page.getByText('The clip could not be saved').waitFor();
  const jobs = await page.evaluate(() => window.__TDX_E2E__.calls.filter((c) => c.cmd === 'clip_trim' || c.cmd === 'clip_export_vertical').length);
  assert.equal(jobs, 0, 'no job is sent where no capture engine runs');
  assert.deepEqual(await violations(page), []);
  await page.close();
});

await test('clip editor: a 0.4 s clip can neither be saved nor cut', async () => {
  const page = await editorPage('short.webm');
  await page.getByTestId('clip-timeline').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Save', exact: true }).isDisabled(), true);
  await page.keyboard.press('s');
  await page.getByText("A little has to stay, so you can't remove more here.").waitFor();
  assert.equal(await page.getByTestId('clip-piece').count(), 0);
  assert.deepEqual(await violations(page), []);
  await page.close();
});

await test('clip editor: a broken file and a clip that never loads show the broken screen (the latter at 15 s)', async () => {
  const broken = await editorPage('broken.webm');
  await broken.getByText("This clip won't open. Maybe it was deleted or is broken.").waitFor();
  await broken.screenshot({ path: join(artifacts, 'clip-editor-broken.png') });
  assert.deepEqual(await violations(broken), []);
  await broken.close();
  const page = await editorPage('three.webm', { clock: true, hang: true });
  await page.getByText('Loading...').waitFor();
  await page.clock.fastForward(14000);
  assert.equal(await page.getByTestId('clip-broken').count(), 0);
  await page.clock.fastForward(1500);
  await page.getByText("This clip won't open. Maybe it was deleted or is broken.").waitFor();
  assert.deepEqual(await violations(page), []);
  await page.close();
});
await test('clip editor: playback jumps a removed piece through the hidden second copy and stops at the end', async () => {
  const page = await editorPage('three.webm');
  await page.getByTestId('clip-timeline').waitFor();
  // The playhead to the middle (1.5 s), a piece cut out around it.
  const lanes = await page.locator('.clip-lanes').boundingBox();
  const lane = await page.getByTestId('clip-lane-clip').boundingBox();
  await page.mouse.click(lanes.x + lanes.width / 2, lane.y + lane.height / 2);
  await page.getByTestId('clip-playhead').filter({ hasText: '0:01.5' }).waitFor();
  await page.keyboard.press('s');
  await page.getByRole('button', { name: 'Remove', exact: true }).click();
  // 0.45 s (15 % of 3 s) around 1.5 s: 1.275 s to 1.725 s.
  await page.waitForFunction(() => document.querySelector('[data-testid="clip-kept"]').textContent !== 'Kept 3.0 s');
  await page.getByRole('button', { name: 'Jump to the start' }).click();
  // Watch what is shown: the main video never plays inside the removed piece.
  await page.evaluate(() => {
    window.__inside = [];
    const v = document.querySelector('[data-testid="clip-video"]');
    const watch = () => {
      if (!v.paused && v.currentTime > 1.3 && v.currentTime < 1.7) window.__inside.push(v.currentTime);
      requestAnimationFrame(watch);
    };
    watch();
  });
  await page.getByRole('button', { name: 'Play', exact: true }).click();
  await page.getByRole('button', { name: 'Pause', exact: true }).waitFor();
  await page.getByRole('button', { name: 'Play', exact: true }).waitFor({ timeout: 15000 });
  assert.equal(await page.getByTestId('clip-video-standby').getAttribute('data-takeovers'), '1');
  assert.equal(await page.getByTestId('clip-video-standby').evaluate((v) => [v.style.visibility, v.paused].join()), 'hidden,true');
  assert.deepEqual(await page.evaluate(() => window.__inside), []);
  assert.equal(await page.getByTestId('clip-playhead').textContent(), '0:03.0');
  assert.deepEqual(await violations(page), []);
  await page.close();
});

await test('clip editor: the preview decodes the two Opus tracks and follows the sliders', async () => {
  const page = await editorPage('three.webm', { tracks: true });
  await page.getByText('The preview follows the sliders: what you hear is what gets saved.').waitFor({ timeout: 20000 });
  assert.equal(await page.getByTestId('clip-video').evaluate((v) => v.muted), true);
  // The slider is set before playing: on a busy machine the 3 s clip can end before a slider
  // moved during playback is reached, and the gains follow the edit only while playing.
  await page.getByRole('slider', { name: 'Microphone' }).fill('50');
  await page.getByRole('button', { name: 'Play', exact: true }).click();
  // The two gains are made as their tracks finish decoding, in either order.
  await page.waitForFunction(() => window.__gains.map((g) => g.gain.value).sort().join() === '0.5,1');
  assert.deepEqual(await violations(page), []);
  await page.close();
});

await test('clips page: a clip without a still gets one drawn from its video and stored', async () => {
  const path = '/home/u/clips/three.webm';
  const main = await mainPage({
    get_launcher_config: { clips: { enabled: true, hotkey_save: 'F8' } },
    clip_list: [{ path, name: 'three', favourite: false, createdAt: 1765000000, sizeBytes: 120000, durationSeconds: 3, game: 'Minecraft', thumbnail: null }],
    clip_storage_usage: { usedBytes: 120000, limitBytes: 0 },
  });
  await serveClips(main);
  await main.evaluate(
    ({ base, path }) => {
      window.__TDX_E2E__.files = { [path]: `${base}/e2e-clips/three.webm`, '/home/u/clips/.meta/three.jpg': `${base}/logo.png` };
      window.__TDX_E2E__.handlers = {
        clip_save_thumbnail: async ({ jpeg }) => {
          // The stored still as a picture: its size tells that it was drawn from the clip.
          const bitmap = await createImageBitmap(new Blob([new Uint8Array(jpeg)], { type: 'image/jpeg' }));
          window.__still = { head: jpeg.slice(0, 2), width: bitmap.width, height: bitmap.height };
          return '/home/u/clips/.meta/three.jpg';
        },
      };
      location.hash = '#/clips';
    },
    { base, path },
  );
  await main.waitForFunction(() => window.__still, null, { timeout: 20000 });
  assert.deepEqual(await main.evaluate(() => window.__still), { head: [255, 216], width: 320, height: 180 });
  await main.waitForFunction((src) => document.querySelector('[data-testid="clip-card"] img')?.getAttribute('src') === src, `${base}/logo.png`);
  assert.equal(await main.evaluate(() => window.__TDX_E2E__.calls.filter((c) => c.cmd === 'clip_save_thumbnail').length), 1);
  await main.screenshot({ path: join(artifacts, 'clips-page-still.png') });
  assert.deepEqual(await violations(main), []);
  await main.close();
});
rmSync(clipDir, { recursive: true, force: true });

await context.close();
server.close();
rmSync(profileDir, { recursive: true, force: true });
if (failures.length) {
  console.error(`${failures.length} page test(s) failed`);
  process.exit(1);
}
console.log('page tests passed');
