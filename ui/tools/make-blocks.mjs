// Writes the launcher's own block pictures (16 x 16 PNG) into public/blocks: the icon picker's
// list and the default sync pack icons, drawn by the UI from its own bundle so that no page needs
// the internet for them. Each is a plain pattern in the block's usual colours, not the game's art.
import { png } from './png.mjs';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'public', 'blocks');
mkdirSync(out, { recursive: true });

const hex = (h) => [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16)];
const shade = (c, f) => c.map((v) => Math.max(0, Math.min(255, Math.round(v * f))));

/** A small deterministic noise per block and pixel, 0 … 1. */
function noise(seed, x, y) {
  let h = (seed ^ Math.imul(x + 1, 374761393) ^ Math.imul(y + 1, 668265263)) >>> 0;
  h = Math.imul(h ^ (h >>> 13), 1274126177) >>> 0;
  return ((h ^ (h >>> 16)) >>> 0) / 4294967295;
}
const seedOf = (name) => [...name].reduce((h, ch) => Math.imul(h ^ ch.charCodeAt(0), 16777619) >>> 0, 2166136261);

// Pattern kinds: each takes the two colours and answers a pixel's colour.
const kinds = {
  // Speckled natural blocks (stone, dirt, sand, ...).
  rough: (a, b, s, x, y) => (noise(s, x, y) < 0.22 ? b : shade(a, 0.9 + 0.2 * noise(s + 7, x, y))),
  // Fine, even grain (wool, concrete, snow, ...).
  fine: (a, b, s, x, y) => shade(a, 0.94 + 0.12 * noise(s, x, y)),
  // A block of metal or gem: a light rim, a darker inner edge, a lit face.
  metal: (a, b, s, x, y) => {
    if (x === 0 || y === 0) return shade(a, 1.2);
    if (x === 15 || y === 15) return b;
    if ((x + y) % 7 === 0 && x > 2 && y > 2) return shade(a, 1.25);
    return shade(a, 0.95 + 0.1 * noise(s, x, y));
  },
  // Boards of wood with their seams and nails.
  planks: (a, b, s, x, y) => {
    if (y % 4 === 3) return b;
    if ((y >> 2) % 2 === 0 ? x === 11 : x === 4) return b;
    return shade(a, 0.92 + 0.16 * noise(s, x >> 1, y));
  },
  // Bark: vertical streaks.
  log: (a, b, s, x, y) => (noise(s, x, y >> 2) < 0.35 ? b : shade(a, 0.9 + 0.2 * noise(s + 3, x, y))),
  // Bricks in their bond, mortar in the second colour.
  bricks: (a, b, s, x, y) => {
    if (y % 4 === 3) return b;
    if (((y >> 2) % 2 === 0 ? x : x + 4) % 8 === 7) return b;
    return shade(a, 0.9 + 0.2 * noise(s, x, y));
  },
  // Stone blocks in big squares.
  tiles: (a, b, s, x, y) => (x % 8 === 7 || y % 8 === 7 ? b : shade(a, 0.92 + 0.16 * noise(s, x, y))),
  // Leaves and moss: dense clumps of two greens.
  leaves: (a, b, s, x, y) => (noise(s, x >> 1, y >> 1) < 0.4 ? b : shade(a, 0.85 + 0.3 * noise(s + 5, x, y))),
  // A side with a band on top (grass, hay, melon, ...).
  topband: (a, b, s, x, y) => (y < 4 + (noise(s, x, 0) < 0.5 ? 1 : 0) ? shade(b, 0.9 + 0.2 * noise(s, x, y)) : shade(a, 0.9 + 0.2 * noise(s + 1, x, y))),
  // Stripes across (sandstone, basalt, bone, kelp).
  stripes: (a, b, s, x, y) => (y % 5 === 0 ? b : shade(a, 0.93 + 0.14 * noise(s, x, y))),
  // A glowing block: bright cells in a darker net.
  glow: (a, b, s, x, y) => (noise(s, x >> 2, y >> 2) < 0.5 === ((x + y) % 4 < 2) ? a : b),
  // A front with a framed face (furnace, crafting table, jukebox, ...).
  framed: (a, b, s, x, y) => {
    if (x === 0 || y === 0 || x === 15 || y === 15) return shade(b, 0.8);
    if (x > 3 && x < 12 && y > 5 && y < 12) return b;
    return shade(a, 0.92 + 0.16 * noise(s, x, y));
  },
  // A face with two eyes and a mouth (pumpkins).
  face: (a, b, s, x, y) => {
    if (y > 4 && y < 7 && (x === 4 || x === 5 || x === 10 || x === 11)) return b;
    if (y > 9 && y < 12 && x > 3 && x < 12) return b;
    return shade(a, 0.9 + 0.2 * (x % 3 === 0 ? 0.2 : noise(s, x, y)));
  },
  // A band across the middle (TNT, target).
  band: (a, b, s, x, y) => (y > 5 && y < 10 ? b : shade(a, 0.9 + 0.2 * noise(s, x, y))),
  // A shelf of books.
  shelf: (a, b, s, x, y) => {
    if (y < 2 || y > 13 || y === 7 || y === 8) return a;
    const book = [[150, 40, 40], [50, 70, 150], [60, 120, 60], [170, 140, 60]][Math.floor(noise(s, x >> 1, y >> 3) * 4)];
    return x % 2 === 0 ? shade(book, 0.8) : book;
  },
  // Ice and glass-like blocks: light diagonals.
  ice: (a, b, s, x, y) => ((x + 2 * y) % 9 === 0 ? b : shade(a, 0.95 + 0.1 * noise(s, x, y))),
};

// Name → [kind, main colour, second colour]. The names are the icon picker's list (blocks.ts).
const blocks = {
  diamond_block: ['metal', '62dbd5', '2a9d97'], gold_block: ['metal', 'f6d23c', 'c2961c'],
  iron_block: ['metal', 'dcdcdc', 'a8a8a8'], emerald_block: ['metal', '3dd672', '1a9a48'],
  lapis_block: ['metal', '2855b0', '163378'], redstone_block: ['metal', 'c42010', '7a1208'],
  coal_block: ['metal', '2a2a2a', '101010'], netherite_block: ['metal', '4a4448', '2a2628'],
  copper_block: ['metal', 'c46e4c', '8e4a32'], amethyst_block: ['leaves', '8a62c6', 'b48ce8'],
  quartz_block_side: ['fine', 'ece6de', 'd4ccc2'], grass_block_side: ['topband', '8a6040', '5f9f35'],
  dirt: ['rough', '8a6040', '6a4a30'], stone: ['rough', '7e7e7e', '6a6a6a'],
  cobblestone: ['tiles', '828282', '5a5a5a'], mossy_cobblestone: ['leaves', '7a7a7a', '5a7a3a'],
  deepslate: ['stripes', '505058', '3a3a42'], cobbled_deepslate: ['tiles', '4a4a50', '2e2e34'],
  andesite: ['rough', '888888', '707070'], diorite: ['rough', 'c8c8c8', '8e8e8e'],
  granite: ['rough', '9a6a56', 'b88a74'], tuff: ['rough', '6c6c64', '58584e'],
  calcite: ['fine', 'e0e0dc', 'c8c8c4'], sand: ['rough', 'dccf9e', 'c8b888'],
  red_sand: ['rough', 'be6828', 'a05420'], gravel: ['rough', '837e7c', '5e5a58'],
  clay: ['fine', 'a0a6b4', '8e94a2'], sandstone: ['stripes', 'd8cc9a', 'c0b282'],
  red_sandstone: ['stripes', 'b85e22', '9a4c1a'], oak_planks: ['planks', 'a2824e', '7a6038'],
  spruce_planks: ['planks', '735434', '553e26'], birch_planks: ['planks', 'c4b078', 'a08e5a'],
  jungle_planks: ['planks', 'a07350', '7c583c'], acacia_planks: ['planks', 'a85a32', '844426'],
  dark_oak_planks: ['planks', '4a3018', '342210'], mangrove_planks: ['planks', '763630', '582622'],
  cherry_planks: ['planks', 'e2b2ac', 'c08e88'], bamboo_planks: ['planks', 'c4b050', 'a08e3a'],
  crimson_planks: ['planks', '6a3448', '4e2434'], warped_planks: ['planks', '2b6963', '1e4c48'],
  oak_log: ['log', '6d5533', '4e3c22'], spruce_log: ['log', '3a2810', '2a1c0a'],
  birch_log: ['log', 'd8d6cc', '3a3a36'], jungle_log: ['log', '56441c', '3e3014'],
  acacia_log: ['log', '686058', '4c4640'], dark_oak_log: ['log', '3c2e1a', '281e10'],
  cherry_log: ['log', '3a2030', '5c3648'], oak_leaves: ['leaves', '4a7a28', '2e5a18'],
  bricks: ['bricks', '965444', 'b4a49a'], stone_bricks: ['tiles', '7a7a7a', '5a5a5a'],
  mossy_stone_bricks: ['tiles', '6e7a5a', '4e5a3a'], nether_bricks: ['bricks', '2e161a', '18080c'],
  red_nether_bricks: ['bricks', '460808', '260404'], end_stone_bricks: ['tiles', 'dadca0', 'b8b884'],
  prismarine: ['rough', '63a297', '4c8a7e'], dark_prismarine: ['tiles', '335c4c', '22443a'],
  prismarine_bricks: ['tiles', '63ac9e', '4a9080'], sea_lantern: ['glow', 'd4e6de', 'a6c8be'],
  glowstone: ['glow', 'f0c870', 'a87a3a'], shroomlight: ['glow', 'f09446', 'c8642a'],
  netherrack: ['rough', '6e3030', '502020'], soul_sand: ['rough', '50402c', '3a2e20'],
  soul_soil: ['rough', '4c3a2e', '362a20'], basalt_side: ['stripes', '4c4c52', '36363c'],
  blackstone: ['rough', '2a2428', '1c181c'], obsidian: ['rough', '140f1e', '3a2a52'],
  crying_obsidian: ['rough', '20102e', '8a36d8'], end_stone: ['rough', 'dbde9e', 'c4c68a'],
  purpur_block: ['tiles', 'a67aa6', '865a86'], snow: ['fine', 'f4fafa', 'e0ecec'],
  ice: ['ice', '8eb4fa', 'c6dafc'], packed_ice: ['ice', '8aaee8', 'b0caf4'],
  blue_ice: ['ice', '74a6f4', 'a6c6fa'], mud: ['rough', '3c3838', '2c2a2a'],
  moss_block: ['leaves', '5a7a2c', '46621e'], hay_block_side: ['stripes', 'a68c14', '7c6a0c'],
  melon_side: ['topband', '728c1c', '8ea82e'], pumpkin_side: ['stripes', 'c6761a', 'a45e12'],
  carved_pumpkin: ['face', 'c6761a', '3a2008'], jack_o_lantern: ['face', 'c6761a', 'f8d04a'],
  tnt_side: ['band', 'c83c24', 'e8e8e8'], bookshelf: ['shelf', 'a2824e', '7a6038'],
  crafting_table_front: ['framed', 'a2824e', '6a4a2a'], furnace_front: ['framed', '7a7a7a', '2a2a2a'],
  smithing_table_front: ['framed', '3a3a44', '6a4a2a'], barrel_side: ['planks', '7a5a32', '3a3a3a'],
  note_block: ['framed', '6a4430', '3a2418'], jukebox_side: ['framed', '6a4430', '4a2e20'],
  beacon: ['glow', '9af2ec', '4ab4b4'], sponge: ['leaves', 'c8c04a', 'a09a30'],
  honeycomb_block: ['glow', 'e4a030', 'b87818'], slime_block: ['fine', '74be62', '5aa04a'],
  target_side: ['band', 'e4d8c8', 'c83a3a'], sculk: ['leaves', '0c2a32', '1e5a6a'],
  bone_block_side: ['stripes', 'e2dcc4', 'c6bea4'], dried_kelp_side: ['stripes', '3a4a28', '2a361c'],
  magma: ['glow', 'c85a1a', '5a2010'], white_wool: ['fine', 'eaeced', 'd4d6d8'],
  red_wool: ['fine', 'a02722', '861e1a'], blue_wool: ['fine', '35399d', '2a2e84'],
  black_concrete: ['fine', '1a1c22', '0e1014'], lime_concrete: ['fine', '5ea818', '4e9012'],
  cyan_terracotta: ['rough', '565b5b', '4a4e4e'], budding_amethyst: ['tiles', '8a62c6', 'c8a8f0'],
};

for (const [name, [kind, a, b]] of Object.entries(blocks)) {
  const seed = seedOf(name);
  const [ca, cb] = [hex(a), hex(b)];
  writeFileSync(join(out, `${name}.png`), png(16, 16, (x, y) => [...kinds[kind](ca, cb, seed, x, y), 255]));
}
console.log(`${Object.keys(blocks).length} block pictures in ${out}`);
