// Writes the launcher's own idle animations (Bedrock animation format, catmullrom key frames)
// into public/emotes, and their SHA-1s into src/main/model/emoteHashes.ts: the stills' keys name
// an emote by the hash of its text, and the page need not fetch its own files to know it.
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'public', 'emotes');
mkdirSync(out, { recursive: true });

const r = (v) => Math.round(v * 100) / 100;
/** Key frames every `step` seconds from f(t) → [x, y, z]; the last equals the first so it loops. */
function channel(length, step, f) {
  const keys = {};
  for (let t = 0; t <= length + 1e-9; t += step) {
    const v = f(t % length).map(r);
    keys[String(r(t))] = { post: { vector: v }, lerp_mode: 'catmullrom' };
  }
  return keys;
}
const wave = (t, period, amp, phase = 0) => amp * Math.sin(((t / period) * 2 + phase) * Math.PI);

const hashes = {};
function write(file, name, length, bones) {
  const json = { format_version: '1.8.0', animations: { [name]: { loop: true, animation_length: length, bones } } };
  const text = JSON.stringify(json, null, 2) + '\n';
  writeFileSync(join(out, file), text);
  hashes[`/emotes/${file}`] = createHash('sha1').update(text).digest('hex');
}

// Calm: breathing arms, a slow look to each side.
write('launcheridle.animation.json', 'idleeee', 12, {
  bipedHead: { rotation: channel(12, 1, (t) => [wave(t, 12, 4), wave(t, 12, 14, 0.5), 0]) },
  bipedRightArm: { rotation: channel(12, 1, (t) => [wave(t, 4, 3), 0, 4 + wave(t, 4, 2)]) },
  bipedLeftArm: { rotation: channel(12, 1, (t) => [-wave(t, 4, 3), 0, -4 - wave(t, 4, 2)]) },
  bipedBody: { rotation: channel(12, 2, (t) => [0, wave(t, 12, 3), 0]) },
});

// Calm, longer: weight shifts from leg to leg, the head follows.
write('launcheridle2.animation.json', 'launcheridle', 18, {
  bipedHead: { rotation: channel(18, 1.5, (t) => [wave(t, 9, 5), wave(t, 18, 18), wave(t, 18, 3)]) },
  bipedBody: { rotation: channel(18, 1.5, (t) => [0, wave(t, 18, 5), wave(t, 9, 1.5)]) },
  bipedRightArm: { rotation: channel(18, 1.5, (t) => [wave(t, 6, 4), 0, 5 + wave(t, 6, 2)]) },
  bipedLeftArm: { rotation: channel(18, 1.5, (t) => [-wave(t, 6, 4), 0, -5 - wave(t, 6, 2)]) },
  bipedRightLeg: { rotation: channel(18, 1.5, (t) => [wave(t, 9, 3), 0, 0]) },
  bipedLeftLeg: { rotation: channel(18, 1.5, (t) => [-wave(t, 9, 3), 0, 0]) },
});

// Special: a short wave of the right hand, held out to the side.
write('launcheridle3.animation.json', 'launcheridle2', 5, {
  bipedHead: { rotation: channel(5, 0.5, (t) => [wave(t, 5, 4), -6 + wave(t, 5, 6), 0]) },
  bipedRightArm: { rotation: channel(5, 0.25, (t) => (t > 0.75 && t < 4.25 ? [-20, 0, 40 + wave(t, 0.7, 12)] : [0, 0, 5])) },
  bipedLeftArm: { rotation: channel(5, 0.5, (t) => [wave(t, 5, 3), 0, -5]) },
});

const entries = Object.entries(hashes).map(([url, hash]) => `  '${url}': '${hash}',\n`);
writeFileSync(
  join(out, '..', '..', 'src', 'main', 'model', 'emoteHashes.ts'),
  `// Written by tools/make-emotes.mjs with the files in public/emotes: the SHA-1 of each file's text.\nexport const EMOTE_HASHES: Record<string, string> = {\n${entries.join('')}};\n`,
);
