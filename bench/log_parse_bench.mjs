// 512 KiB of game log parsed into the log windows' store, against merely splitting it into
// lines. Prints MB/s of both and their ratio (target: parsing within 10x of splitting).
// Run: node bench/log_parse_bench.mjs   (after `npm ci` in ui/)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', 'ui');
const require = createRequire(join(ui, 'package.json'));
const { build } = await import(pathToFileURL(require.resolve('vite')).href);

// The store as the pages ship it, bundled once into a temporary module.
const out = mkdtempSync(join(tmpdir(), 'tdx-bench-'));
await build({
  root: ui,
  logLevel: 'silent',
  configFile: false,
  build: {
    outDir: out,
    emptyOutDir: true,
    minify: false,
    lib: { entry: join(ui, 'src/logs/logStore.ts'), formats: ['es'], fileName: 'logStore' },
  },
});
const { useLogStore } = await import(pathToFileURL(join(out, 'logStore.js')).href);

function gameLog(bytes) {
  const threads = ['Render thread', 'Worker-Main-3', 'Server thread', 'IO-Worker-12'];
  const levels = ['INFO', 'INFO', 'INFO', 'WARN', 'DEBUG', 'ERROR'];
  const lines = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const t = `${String(10 + (i % 12)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}:${String((i * 7) % 60).padStart(2, '0')}`;
    let line =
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

const text = gameLog(512 * 1024);
const mb = Buffer.byteLength(text) / (1024 * 1024);
const READ = 64 * 1024; // what one reader tick typically brings

function timeIt(fn, rounds = 30) {
  for (let i = 0; i < 5; i++) fn();
  const start = process.hrtime.bigint();
  for (let i = 0; i < rounds; i++) fn();
  return Number(process.hrtime.bigint() - start) / 1e9 / rounds;
}

let sink = 0;
const split = timeIt(() => {
  for (let at = 0; at < text.length; at += READ) sink += text.slice(at, at + READ).split(/\r?\n/).filter((l) => l.trim() !== '').length;
});
const parse = timeIt(() => {
  useLogStore.setState({ entries: {}, parsers: {} });
  const store = useLogStore.getState();
  for (let at = 0; at < text.length; at += READ) store.appendOutput('bench', text.slice(at, at + READ));
  sink += useLogStore.getState().entries.bench.length;
});

rmSync(out, { recursive: true, force: true });
const ratio = parse / split;
console.log(`input: ${mb.toFixed(2)} MB of game log (${sink > 0 ? 'checked' : ''})`);
console.log(`split into lines:   ${(mb / split).toFixed(1)} MB/s`);
console.log(`parsed into store:  ${(mb / parse).toFixed(1)} MB/s`);
console.log(`ratio parse/split:  ${ratio.toFixed(2)}x (target within 10x) ${ratio <= 10 ? 'OK' : 'OVER'}`);
