// A 20 MB "latest.log" parsed and filtered the way the profile page's logs tab does it (all
// levels, ERROR only, a search), against merely splitting it into lines. Prints MB/s of each
// and the ratio to splitting (target: within 10x of splitting).
// Run: node bench/logs_tab_bench.mjs   (after `npm ci` in ui/)
import { bundledUiModule, gameLog } from './game_log.mjs';

// The tab's line rules as the pages ship them.
const bundle = await bundledUiModule('src/main/profile/logLines.ts', 'logLines');
const { parseLogFile, filterLogLines, DEFAULT_LEVELS } = bundle.module;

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
bundle.done();
