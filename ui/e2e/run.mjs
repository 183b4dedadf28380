// Page tests: ui/dist served on 127.0.0.1 under the shell's security policy, driven in
// headless Debian chromium. Any policy violation fails; screenshots go to e2e-artifacts/.
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { shellPolicy, STAND_IN_POLICY } from './csp.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = join(here, '..');
const dist = join(uiRoot, 'dist');
const artifacts = join(uiRoot, 'e2e-artifacts');
mkdirSync(artifacts, { recursive: true });

let policy = shellPolicy(process.env.TDX_SHELL_SOURCES ?? join(uiRoot, '..'));
if (!policy) {
  console.warn('e2e: the shell sources are not here; using the strict stand-in policy');
  policy = STAND_IN_POLICY;
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.json': 'application/json', '.svg': 'image/svg+xml' };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
  let file = join(dist, path === '/' ? 'index.html' : path);
  if (!existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
  const headers = { 'Content-Type': types[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' };
  if (file.endsWith('.html')) headers['Content-Security-Policy'] = policy;
  res.writeHead(200, headers);
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

const profileDir = mkdtempSync(join(tmpdir(), 'tdx-e2e-'));
const context = await chromium.launchPersistentContext(profileDir, {
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  viewport: { width: 1280, height: 800 },
});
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
  try {
    await fn();
    console.log(`ok   ${name}`);
  } catch (e) {
    failures.push(name);
    console.error(`FAIL ${name}\n${e.stack ?? e}`);
  }
}
async function violations(page) {
  return page.evaluate(() => window.__TDX_E2E__.violations);
}
const cssVar = (page, name) => page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);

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

await context.close();
server.close();
rmSync(profileDir, { recursive: true, force: true });
if (failures.length) {
  console.error(`${failures.length} page test(s) failed`);
  process.exit(1);
}
console.log('page tests passed');
