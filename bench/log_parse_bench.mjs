// 512 KiB of game log parsed into the log windows' store, against merely splitting it into
// lines. Prints MB/s of both and their ratio (target: parsing within 10x of splitting).
// Run: node bench/log_parse_bench.mjs   (after `npm ci` in ui/)
import { bundledUiModule, gameLog } from './game_log.mjs';

// The store as the pages ship it.
const bundle = await bundledUiModule('src/logs/logStore.ts', 'logStore');
const { useLogStore } = bundle.module;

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

bundle.done();
const ratio = parse / split;
console.log(`input: ${mb.toFixed(2)} MB of game log (${sink > 0 ? 'checked' : ''})`);
console.log(`split into lines:   ${(mb / split).toFixed(1)} MB/s`);
console.log(`parsed into store:  ${(mb / parse).toFixed(1)} MB/s`);
console.log(`ratio parse/split:  ${ratio.toFixed(2)}x (target within 10x) ${ratio <= 10 ? 'OK' : 'OVER'}`);
