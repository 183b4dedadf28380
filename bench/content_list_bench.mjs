// A profile's Mods tab of 1,000 items in the built pages (ui/dist) in headless chromium, the
// bridge answering at once: time to the first rows cold and from the content cache, and the
// time of one keystroke in the list search, against one re-render of the unfiltered list (the
// sort switched) in the same run. Target: a keystroke within 1.5x of that re-render.
// Run: node bench/content_list_bench.mjs   (after `scripts/test-ui build`)
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '..', 'ui');
const dist = join(ui, 'dist');
if (!existsSync(join(dist, 'index.html'))) {
  console.error('ui/dist is missing: run scripts/test-ui build first');
  process.exit(2);
}
const { chromium } = createRequire(join(ui, 'package.json'))('playwright-core');
const { serveDist } = await import(join(ui, 'e2e', 'serve-dist.mjs'));

const server = await serveDist();
const base = server.base;

const ITEMS = Number(process.env.ITEMS ?? 1000);
function handlers(count) {
  const items = Array.from({ length: count }, (_, i) => ({
    filename: `mod-${i}.jar`,
    path_str: `/g/mods/mod-${i}.jar`,
    sha1_hash: String(i).padStart(40, '0'),
    file_size: 1000 + i * 37,
    is_disabled: i % 11 === 0,
    is_directory: false,
    content_type: 'Mod',
    id: `id-${i}`,
    modrinth_info: { project_id: `p${i}`, version_id: `v${i}`, version_number: `1.${i}`, name: `Mod ${i} ${['Sodium', 'Lithium', 'Iris', 'Fabric API'][i % 4]}`, icon_url: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==' },
  }));
  window.__TDX_E2E__.handlers = {
    get_local_content: ({ params }) => (params.content_type === 'Mod' ? items : []),
    check_mod_updates_unified_command: () => ({ updates: {}, failed_platforms: [] }),
    resolve_loader_version: () => ({ version: '0.16.9', reason: 'latest' }),
    get_profile_disk_size: () => 1,
    get_worlds_for_profile: () => [],
    get_servers_for_profile: () => [],
  };
}

const profileDir = mkdtempSync(join(tmpdir(), 'tdx-bench-'));
const context = await chromium.launchPersistentContext(profileDir, {
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
  viewport: { width: 1280, height: 800 },
});
await context.addInitScript({ path: join(ui, 'e2e', 'mock-bridge.js') });
await context.addInitScript(`(${handlers.toString()})(${ITEMS});`);
await context.route(/^https?:\/\//, (route) => (route.request().url().startsWith(base) ? route.continue() : route.abort()));
const page = await context.newPage();
await page.goto(`${base}/index.html`);
await page.getByText('Continue without an account').click();
await page.evaluate(() => (location.hash = '#/profilesv2/7d3c1a52-0000-4000-8000-000000000001'));
await page.getByTestId('profile-page').waitFor();

// Milliseconds from `act` in the page until a row matching `rowText` has been painted.
async function untilPainted(act, rowText) {
  return page.evaluate(
    async ([actText, text]) => {
      const start = performance.now();
      new Function(actText)();
      const seen = () => [...document.querySelectorAll('[data-testid="content-row"]')].some((r) => r.textContent.includes(text));
      while (!seen()) await new Promise((r) => requestAnimationFrame(r));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return performance.now() - start;
    },
    [act, rowText],
  );
}
const clickTab = (name) => `document.querySelector('[data-tab="${name}"]').click()`;
const setValue = (selector, value) =>
  `const el = document.querySelector('${selector}'); const proto = Object.getPrototypeOf(el); Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, ${JSON.stringify(value)}); el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));`;

await page.evaluate(clickTab('worlds'));
await page.waitForTimeout(300);
const cold = await untilPainted(clickTab('mods'), 'Mod 0 ');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// Back to the tab: the content cache shows the items at once while they are read again.
const fromCache = [];
for (let i = 0; i < 7; i++) {
  await page.evaluate(clickTab('worlds'));
  await page.waitForTimeout(300);
  fromCache.push(await untilPainted(clickTab('mods'), 'Mod 0 '));
}
const cached = median(fromCache);

const search = '[data-testid="content-list-Mod"] input[placeholder^="Search"]';
const sort = '[data-testid="content-list-Mod"] select[aria-label="Sort"]';
const rerenders = [];
const keystrokes = [];
for (let round = 0; round < 15; round++) {
  // One re-render of the whole unfiltered list: the sort switched to size and back to name.
  rerenders.push(await untilPainted(setValue(sort, 'size'), 'Mod 999 '));
  await untilPainted(setValue(sort, 'name'), 'Mod 0 ');
  // One keystroke: "iri" -> "iris" narrows the list; then the search is emptied again.
  await untilPainted(setValue(search, 'iri'), 'Iris');
  keystrokes.push(await untilPainted(setValue(search, 'iris'), 'Iris'));
  await untilPainted(setValue(search, ''), 'Mod 0 ');
}
const rerender = median(rerenders);
const keystroke = median(keystrokes);
console.log(`Mods tab of ${ITEMS} items`);
console.log(`first rows, cold (first display): ${cold.toFixed(1)} ms`);
console.log(`first rows, from the content cache, median of 7: ${cached.toFixed(1)} ms`);
console.log(`re-render of the unfiltered list (sort switched), median of 15: ${rerender.toFixed(1)} ms`);
console.log(`one keystroke of the list search, median of 15: ${keystroke.toFixed(1)} ms = ${(keystroke / rerender).toFixed(2)}x the re-render (target 1.5x)`);
await context.close();
server.close();
rmSync(profileDir, { recursive: true, force: true });
