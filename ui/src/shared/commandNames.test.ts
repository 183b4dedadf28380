// Every command a page invokes must be one the launcher's dispatcher routes: the shell refuses
// any other name, so a misspelt name would only surface in the real program. The names are
// read from the dispatcher's own table in the C++ sources.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { LOADER_VERSION_COMMANDS } from '../main/profiles/newProfileLogic';

const uiSrc = resolve(import.meta.dirname, '..');
const tableFile = resolve(uiSrc, '../../src/main/command_table.cpp');

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === 'test' ? [] : sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

/** Command names given literally to `invoke`, with the file they stand in. */
function invokedCommands(): Map<string, string> {
  const found = new Map<string, string>();
  for (const file of sources(uiSrc))
    for (const m of readFileSync(file, 'utf8').matchAll(/\binvoke(?:<[^>]*>)?\(\s*'([^']+)'/g))
      if (!m[1].startsWith('plugin:')) found.set(m[1], file.slice(uiSrc.length + 1));
  for (const name of Object.values(LOADER_VERSION_COMMANDS)) found.set(name, 'main/profiles/newProfileLogic.ts');
  return found;
}

describe.skipIf(!existsSync(tableFile))('command names', () => {
  it('every invoked command is in the dispatcher table', () => {
    const table = new Set([...readFileSync(tableFile, 'utf8').matchAll(/\{\s*"([a-z0-9_]+)"\s*,\s*[A-Za-z:]+\s*,/g)].map((m) => m[1]));
    expect(table.size).toBeGreaterThan(200);
    const used = invokedCommands();
    expect(used.size).toBeGreaterThan(50);
    const unknown = [...used].filter(([name]) => !table.has(name)).map(([name, file]) => `${name} (${file})`);
    expect(unknown).toEqual([]);
  });
});
