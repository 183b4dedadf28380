// Keeps every locale table holding the English keys: keys missing in a language are copied
// from English, and a table that still has copied texts is marked needsTranslation.
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const dir = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'i18n');
const en = JSON.parse(readFileSync(join(dir, 'en.json'), 'utf8'));
for (const code of ['de', 'pl', 'fr', 'it', 'tr', 'pt', 'es', 'ru', 'hi']) {
  const file = join(dir, 'locales', `${code}.json`);
  const old = existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : { table: {}, untranslated: [] };
  const untranslated = new Set(old.untranslated ?? []);
  const table = {};
  for (const [key, text] of Object.entries(en)) {
    if (key in (old.table ?? {}) && !untranslated.has(key)) table[key] = old.table[key];
    else {
      table[key] = text;
      untranslated.add(key);
    }
  }
  const still = [...untranslated].filter((k) => k in en).sort();
  const out = { needsTranslation: still.length > 0, untranslated: still, table };
  writeFileSync(file, JSON.stringify(out, null, 2) + '\n');
}
