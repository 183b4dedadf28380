// A 20 MB "latest.log" parsed and filtered the way the profile page's logs tab does it (all
// levels, ERROR only, a search), against merely splitting it into lines. Prints MB/s of each
// and the ratio to splitting (target: within 10x of splitting).
// Run: node bench/logs_tab_bench.mjs   (after `npm ci` in ui/)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', 'ui');
const require = createRequire(join(ui, 'package.json'));
const { build } = await import(pathToFileURL(require.resolve('vite')).href);

// The tab's line rules as the pages ship them, bundled once into a temporary module.
const out = mkdtempSync(join(tmpdir(), 'tdx-bench-'));
await build({
  root: ui,
  logLevel: 'silent',
  configFile: false,
  build: {
    outDir: out,
    emptyOutDir: true,
    minify: false,
    lib: { entry: join(ui, 'src/main/profile/logLines.ts'), formats: ['es'], fileName: 'logLines' },
  },
});
const { parseLogFile, filterLogLines, DEFAULT_LEVELS } = await import(pathToFileURL(join(out, 'logLines.js')).href);

function gameLog(bytes) {
  const threads = ['Render thread', 'Worker-Main-3', 'Server thread', 'IO-Worker-12'];
  const levels = ['INFO', 'INFO', 'INFO', 'WARN', 'DEBUG', 'ERROR'];
  const lines = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const t = `${String(10 + (i % 12)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}:${String((i * 7) % 60).padStart(2, '0')}`;
    const line =
      i % 17 === 0
        ? `\tat net.minecraft.client.renderer.GameRenderer.render(GameRenderer.java:${800 + (i % 99)})`
        : i % 11 === 0
          ? `[${t}] [${threads[i % 4]}/${levels[i % 6]}] [net.minecraft.server.Main]: Preparing spawn area: ${i % 100}%`
          : `[${t}] [${threads[i % 4]}/${levels[i % 6]}]: Loaded ${i} recipes, reloading resource pack ${i % 13}`;
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join('\n') + '\n';
}

const text = gameLog(20 * 1024 * 1024);
const mb = Buffer.byteLength(text) / (1024 * 1024);

function timeIt(fn, rounds = 5) {
  fn();
  const start = process.hrtime.bigint();
  for (let i = 0; i < rounds; i++) fn();
  return Number(process.hrtime.bigint() - start) / 1e9 / rounds;
}

let sink = 0;
const split = timeIt(() => (sink += text.split(/\r?\n/).length));
const lines = parseLogFile(text);
const cases = [
  ['parse', () => (sink += parseLogFile(text).length)],
  ['parse + all levels', () => (sink += filterLogLines(parseLogFile(text), new Set(['ERROR', 'WARN', 'INFO', 'DEBUG', 'TRACE']), '').length)],
  ['parse + ERROR only', () => (sink += filterLogLines(parseLogFile(text), new Set(['ERROR']), '').length)],
  ['parse + search "resource pack 7"', () => (sink += filterLogLines(parseLogFile(text), new Set(DEFAULT_LEVELS), 'resource pack 7').length)],
  ['filter only, search', () => (sink += filterLogLines(lines, new Set(DEFAULT_LEVELS), 'resource pack 7').length)],
];
console.log(`log: ${mb.toFixed(1)} MB, ${lines.length} lines`);
console.log(`split into lines: ${(mb / split).toFixed(1)} MB/s`);
for (const [name, fn] of cases) {
  const s = timeIt(fn);
  console.log(`${name}: ${(mb / s).toFixed(1)} MB/s, ${(s / split).toFixed(1)}x the splitting time`);
}
if (sink < 0) console.log(sink);
rmSync(out, { recursive: true, force: true });
