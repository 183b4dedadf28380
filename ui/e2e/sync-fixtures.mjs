// For the real-program sync pack check: writes a fresh launcher folder whose legacy
// "profiles.json" holds two Fabric 1.21.1 profiles, "A" with the worlds "w1" and "w2" and "B" with
// "w2" and "w3" (each world a folder with a "level.dat" naming its profile), so turning a shared
// "saves" folder taken from A on in B moves one world ("w3") and finds one already there ("w2").
//
//   node sync-fixtures.mjs <launcher folder>
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [launcherRoot] = process.argv.slice(2);
if (!launcherRoot) {
  console.error('usage: sync-fixtures.mjs <launcher folder>');
  process.exit(2);
}

export const SYNC_PROFILES = [
  { id: '6a1f0c2d-0000-4000-8000-00000000000a', name: 'A', worlds: ['w1', 'w2'] },
  { id: '6a1f0c2d-0000-4000-8000-00000000000b', name: 'B', worlds: ['w2', 'w3'] },
];

for (const p of SYNC_PROFILES)
  for (const w of p.worlds) {
    const dir = join(launcherRoot, 'profiles', p.name, 'saves', w);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'level.dat'), `${p.name}/${w}\n`);
  }
writeFileSync(
  join(launcherRoot, 'profiles.json'),
  JSON.stringify(
    SYNC_PROFILES.map((p, i) => ({
      id: p.id,
      name: p.name,
      path: p.name,
      game_version: '1.21.1',
      loader: 'fabric',
      loader_version: '0.16.9',
      playtime_seconds: 60 * (i + 1),
      last_played: new Date(Date.UTC(2026, 11, 1 + i)).toISOString(),
      mods: [],
    })),
  ),
);
console.log('ready');
