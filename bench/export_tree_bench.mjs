// The export dialog's file choice on a 20,000-node profile tree (a world of 10,000 region files,
// a 5,000-file mods folder, a config folder): the pre-selection when the tree arrives, "Select
// All", and checking the 10,000-node world folder, each beside one plain walk of the same tree
// (every node visited, its path read) in the same run. Target: each within 3x of the walk. The
// one numbering of the tree when it arrives is printed too.
// Run: node bench/export_tree_bench.mjs   (after `npm ci` in ui/)
import { bundledUiModule } from './game_log.mjs';

const bundle = await bundledUiModule('src/main/profile/exportTree.ts', 'exportTree');
const { indexTree, preselect, selectAll, toggle } = bundle.module;

const ROOT = '/home/player/.local/share/launcher/profiles/Survival';
const file = (rel) => ({ path: `${ROOT}/${rel}`, name: rel.split('/').pop(), is_dir: false, children: [] });
const folder = (rel, children) => ({ path: `${ROOT}/${rel}`, name: rel.split('/').pop(), is_dir: true, children });

// The root; 3 world folders + 9,997 region files = 10,000; 1 + 5,000 mods; 1 + 4,996 config files; options.txt.
const region = Array.from({ length: 9997 }, (_, i) => file(`saves/World/region/r.${i % 100}.${Math.floor(i / 100)}.mca`));
const world = folder('saves', [folder('saves/World', [folder('saves/World/region', region)])]);
const mods = folder('mods', Array.from({ length: 5000 }, (_, i) => file(`mods/mod-${i}.jar`)));
const config = folder('config', Array.from({ length: 4996 }, (_, i) => file(`config/setting-${i}.toml`)));
const tree = { path: ROOT, name: 'Survival', is_dir: true, children: [config, mods, world, file('options.txt')] };

let sink = 0;
function plainWalk(node) {
  sink += node.path.length;
  for (const c of node.children) plainWalk(c);
}
function count(node) {
  let n = 1;
  for (const c of node.children) n += count(c);
  return n;
}

function timeIt(fn, rounds = 40) {
  for (let i = 0; i < 5; i++) fn();
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const start = process.hrtime.bigint();
    fn();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const walk = timeIt(() => plainWalk(tree));
// Numbering the tree happens once when it arrives; every later step uses the numbers.
const indexing = timeIt(() => (sink += indexTree(tree).nodes.length));
const indexed = indexTree(tree);
const worldAt = indexed.nodes.indexOf(world);
const none = new Uint8Array(indexed.nodes.length);
const rows = [
  ['pre-selection', timeIt(() => (sink += preselect(indexed)[1]))],
  ['Select All', timeIt(() => (sink += selectAll(indexed)[1]))],
  ['check the 10,000-node world', timeIt(() => (sink += toggle(indexed, none, worldAt)[worldAt]))],
];
bundle.done();

console.log(`tree: ${count(tree)} nodes (world folder ${count(world)}, mods ${count(mods) - 1} files)${sink > 0 ? '' : ' '}`);
console.log(`plain walk:                   ${walk.toFixed(3)} ms (median)`);
console.log(`numbering the tree (once):    ${indexing.toFixed(3)} ms  ${(indexing / walk).toFixed(2)}x of the walk`);
for (const [name, ms] of rows) {
  const ratio = ms / walk;
  console.log(`${(name + ':').padEnd(30)}${ms.toFixed(3)} ms  ${ratio.toFixed(2)}x of the walk (target within 3x) ${ratio <= 3 ? 'OK' : 'OVER'}`);
}
