// For the real-program check: the block picture a sync pack without a picture of its own shows,
// as the page picks it (32-bit FNV-1a over the pack id's UTF-16 units, absolute value modulo the
// icon picker's list of src/main/profiles/blocks.ts), from the built pages' own pictures.
//   node pack-icons.mjs <pack id>...   prints "<pack id> <picture file>" per id
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
const list = /BLOCK_NAMES = \[([\s\S]*?)\];/.exec(readFileSync(join(ui, 'src/main/profiles/blocks.ts'), 'utf8'))?.[1];
if (!list) throw new Error('BLOCK_NAMES not found in blocks.ts');
const names = [...list.matchAll(/'([a-z_]+)'/g)].map((m) => m[1]);
const fnv1a = (text) => {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619);
  return h | 0;
};
for (const id of process.argv.slice(2)) console.log(`${id} ${join(ui, 'dist', 'blocks', `${names[Math.abs(fnv1a(id)) % names.length]}.png`)}`);
