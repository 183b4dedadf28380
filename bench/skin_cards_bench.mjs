// The skins page with 30 skins in the built pages (ui/dist) in headless chromium, the bridge
// answering at once: milliseconds per card until every card's picture is shown, cold (rendered
// in WebGL and stored) and again after a reload (served from the render cache), beside a page
// that shows the same 30 PNG pictures as plain images in the same run (the cached and plain
// figures are the medians of five rounds; the machine's load is printed beside them). Target: a
// cached card within 1.5x of a plain image.
// Run: node bench/skin_cards_bench.mjs   (after `scripts/test-ui build`)
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { loadavg, cpus, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '..', 'ui');
if (!existsSync(join(ui, 'dist', 'index.html'))) {
  console.error('ui/dist is missing: run scripts/test-ui build first');
  process.exit(2);
}
const { chromium } = createRequire(join(ui, 'package.json'))('playwright-core');
const { serveDist } = await import(join(ui, 'e2e', 'serve-dist.mjs'));
const { skinLibraryInit, skinTextures } = await import(join(ui, 'e2e', 'skin-fixtures.mjs'));

const CARDS = Number(process.env.CARDS ?? 30);
// The machine's load beside the figures: they are only comparable at a like load.
const load = () => `load average ${loadavg().map((l) => l.toFixed(2)).join(', ')} on ${cpus().length} cores`;
const loadBefore = load();
const server = await serveDist();
const profileDir = mkdtempSync(join(tmpdir(), 'tdx-bench-'));
const context = await chromium.launchPersistentContext(profileDir, {
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--no-first-run'],
  viewport: { width: 1280, height: 2400 },
});
await context.addInitScript({ path: join(ui, 'e2e', 'mock-bridge.js') });
await context.route(/^https?:\/\//, (route) => (route.request().url().startsWith(server.base) ? route.continue() : route.abort()));

// Milliseconds from the first card on screen until `count` pictures matching `selector` are decoded.
const shown = (page, selector, count) =>
  page.evaluate(
    async ([sel, n]) => {
      while (!document.querySelector('[data-testid="skin-card"]')) await new Promise((r) => setTimeout(r, 1));
      const start = performance.now();
      const ready = () => {
        const imgs = [...document.querySelectorAll(sel)];
        return imgs.length >= n && imgs.every((i) => i.complete && i.naturalWidth > 0);
      };
      while (!ready()) await new Promise((r) => requestAnimationFrame(r));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return performance.now() - start;
    },
    [selector, count],
  );

const page = await context.newPage();
await page.addInitScript(skinLibraryInit, [skinTextures(CARDS), false]);
await page.goto(`${server.base}/index.html#/skins`);
const cold = await shown(page, '[data-testid="skin-still"]', CARDS);
const stored = await page.evaluate(() => Object.values(JSON.parse(sessionStorage.getItem('e2e-files') ?? '{}')));

// The same pictures as plain images on a page of the same origin.
const plainImages = async () => {
  const plain = await context.newPage();
  await plain.goto(`${server.base}/index.html#/nothing`);
  const ms = await plain.evaluate(async (urls) => {
    document.body.innerHTML = '';
    const start = performance.now();
    for (const u of urls) {
      const img = new Image(176, 280);
      img.src = u;
      document.body.append(img);
    }
    await Promise.all([...document.images].map((i) => i.decode().catch(() => undefined)));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return performance.now() - start;
  }, stored);
  await plain.close();
  return ms;
};

// Five rounds, each a reload of the skins page (from the render cache) beside the plain page.
const ROUNDS = Number(process.env.ROUNDS ?? 5);
const cachedRuns = [];
const plainRuns = [];
for (let i = 0; i < ROUNDS; i++) {
  await page.reload();
  cachedRuns.push(await shown(page, '[data-testid="skin-still"]', CARDS));
  plainRuns.push(await plainImages());
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const cached = median(cachedRuns);
const plainMs = median(plainRuns);

const per = (ms) => (ms / CARDS).toFixed(1);
const each = (xs) => xs.map(per).join(', ');
console.log(`skin cards: ${CARDS} cards, ${stored.length} renders stored (${loadBefore} before, ${load()} after)`);
console.log(`  cold (WebGL render + store):  ${cold.toFixed(0)} ms after the first card, ${per(cold)} ms per card`);
console.log(`  cached (render cache):        median ${per(cached)} ms per card (rounds: ${each(cachedRuns)})`);
console.log(`  plain images, same PNGs:      median ${per(plainMs)} ms per picture (rounds: ${each(plainRuns)})`);
console.log(`  cached card / plain image:    ${(cached / plainMs).toFixed(2)}x (target: within 1.5x)`);

await context.close();
server.close();
rmSync(profileDir, { recursive: true, force: true });
