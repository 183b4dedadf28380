// Shared by the Node benchmarks of the UI's log code: a UI module bundled as the pages ship it,
// and a made-up game log of a given size.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', 'ui');

/** Bundles one module of ui/src into a temporary folder and imports it; `done()` removes it. */
export async function bundledUiModule(entry, fileName) {
  const require = createRequire(join(ui, 'package.json'));
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  const out = mkdtempSync(join(tmpdir(), 'tdx-bench-'));
  await build({
    root: ui,
    logLevel: 'silent',
    configFile: false,
    build: { outDir: out, emptyOutDir: true, minify: false, lib: { entry: join(ui, entry), formats: ['es'], fileName } },
  });
  const module = await import(pathToFileURL(join(out, `${fileName}.js`)).href);
  return { module, done: () => rmSync(out, { recursive: true, force: true }) };
}

/** Game output of about `bytes` bytes: the three line forms and stack-trace lines. */
export function gameLog(bytes) {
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
