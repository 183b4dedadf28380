// Writes the launcher's simple built-in pictures (logo, default figure) as PNG files.
import { png } from './png.mjs';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'public');
const save = (name, data) => {
  mkdirSync(dirname(join(out, name)), { recursive: true });
  writeFileSync(join(out, name), data);
};

// Logo: a crimson rounded square with a light diamond.
save('logo.png', png(128, 128, (x, y) => {
  const r = 24, cx = Math.min(Math.max(x, r), 127 - r), cy = Math.min(Math.max(y, r), 127 - r);
  if ((x - cx) ** 2 + (y - cy) ** 2 > r * r) return [0, 0, 0, 0];
  const d = Math.abs(x - 64) + Math.abs(y - 64);
  return d < 34 ? [255, 240, 242, 255] : [232, 49, 74, 255];
}));

// Default figure: a blocky full-body player, 225 x 450.
const parts = [
  [72, 20, 153, 101, [170, 125, 102]], // head
  [72, 20, 153, 44, [59, 40, 20]], // hair
  [62, 101, 163, 252, [0, 168, 168]], // body
  [22, 101, 62, 252, [170, 125, 102]], // right arm
  [163, 101, 203, 252, [170, 125, 102]], // left arm
  [22, 101, 62, 140, [0, 168, 168]],
  [163, 101, 203, 140, [0, 168, 168]],
  [62, 252, 112, 420, [70, 60, 160]], // legs
  [112, 252, 163, 420, [60, 50, 150]],
  [62, 400, 112, 430, [90, 90, 90]],
  [112, 400, 163, 430, [90, 90, 90]],
];
save('skins/default_steve_full.png', png(225, 450, (x, y) => {
  if (y > 58 && y < 68 && ((x > 88 && x < 102) || (x > 123 && x < 137))) return [255, 255, 255, 255];
  for (let i = parts.length - 1; i >= 0; i--) {
    const [x0, y0, x1, y1, c] = parts[i];
    if (x >= x0 && x < x1 && y >= y0 && y < y1) return [...c, 255];
  }
  return [0, 0, 0, 0];
}));

// Loader tiles: one plain 32 x 32 mark per loader in its usual colours.
const loaderMarks = {
  minecraft: [[95, 159, 53], [134, 96, 67]],
  fabric: [[219, 209, 180], [56, 52, 42]],
  forge: [[60, 64, 72], [223, 120, 48]],
  neoforge: [[215, 116, 47], [40, 40, 40]],
  quilt: [[151, 71, 255], [39, 162, 253]],
};
for (const [name, [top, bottom]] of Object.entries(loaderMarks))
  save(`icons/${name}.png`, png(32, 32, (x, y) => {
    if (x < 3 || x > 28 || y < 3 || y > 28) return [0, 0, 0, 0];
    return y < 12 ? [...top, 255] : [...bottom, 255];
  }));

// Start-page image of the Christmas theme: a night-blue sky with snow and a white ground.
save('themes/christmas_theme.png', png(640, 360, (x, y) => {
  if (y > 300 - Math.round(8 * Math.sin(x / 40))) return [236, 242, 250, 255];
  const h = (x * 7919 + y * 104729) % 997;
  if (h < 3) return [255, 255, 255, 255];
  const t = y / 300;
  return [Math.round(20 + 30 * t), Math.round(40 + 60 * t), Math.round(90 + 90 * t), 255];
}));

// Default skin texture: a 64 x 64 player in the launcher's own colours (face, shirt, trousers, shoes).
const skinAreas = [
  // [x0, y0, x1, y1, colour] of the base layer, later entries drawn over earlier ones
  [0, 0, 32, 16, [170, 125, 102]], // head
  [8, 0, 24, 8, [59, 40, 20]], // hair on top
  [0, 8, 32, 10, [59, 40, 20]], // hair line
  [16, 16, 40, 32, [0, 168, 168]], // body
  [40, 16, 56, 32, [170, 125, 102]], // right arm
  [40, 16, 56, 21, [0, 168, 168]], // right sleeve
  [0, 16, 16, 32, [70, 60, 160]], // right leg
  [0, 28, 16, 32, [90, 90, 90]], // right shoe
  [16, 48, 32, 64, [60, 50, 150]], // left leg
  [16, 60, 32, 64, [90, 90, 90]], // left shoe
  [32, 48, 48, 64, [170, 125, 102]], // left arm
  [32, 48, 48, 53, [0, 168, 168]], // left sleeve
];
save('skins/steve.png', png(64, 64, (x, y) => {
  if (y >= 12 && y < 13 && (x === 10 || x === 13)) return [255, 255, 255, 255]; // eyes
  if (y >= 12 && y < 13 && (x === 11 || x === 12)) return [60, 60, 160, 255];
  for (let i = skinAreas.length - 1; i >= 0; i--) {
    const [x0, y0, x1, y1, c] = skinAreas[i];
    if (x >= x0 && x < x1 && y >= y0 && y < y1) return [...c, 255];
  }
  return [0, 0, 0, 0];
}));
