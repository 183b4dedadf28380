// The blocks the icon picker offers. A chosen block is stored under its address in a public
// mirror of the game's textures (what the launcher stored for it ever since, and what the core
// fetches for a profile's picture); the pages draw the picture of the same name that the UI
// carries itself (public/blocks, made by tools/make-blocks.mjs), so no page needs the internet.
export const BLOCK_TEXTURE_BASE = 'https://raw.githubusercontent.com/InventivetalentDev/minecraft-assets/1.21.4/assets/minecraft/textures/block';

export const BLOCK_NAMES = [
  'diamond_block', 'gold_block', 'iron_block', 'emerald_block', 'lapis_block', 'redstone_block', 'coal_block',
  'netherite_block', 'copper_block', 'amethyst_block', 'quartz_block_side', 'grass_block_side', 'dirt', 'stone',
  'cobblestone', 'mossy_cobblestone', 'deepslate', 'cobbled_deepslate', 'andesite', 'diorite', 'granite', 'tuff',
  'calcite', 'sand', 'red_sand', 'gravel', 'clay', 'sandstone', 'red_sandstone', 'oak_planks', 'spruce_planks',
  'birch_planks', 'jungle_planks', 'acacia_planks', 'dark_oak_planks', 'mangrove_planks', 'cherry_planks',
  'bamboo_planks', 'crimson_planks', 'warped_planks', 'oak_log', 'spruce_log', 'birch_log', 'jungle_log',
  'acacia_log', 'dark_oak_log', 'cherry_log', 'oak_leaves', 'bricks', 'stone_bricks', 'mossy_stone_bricks',
  'nether_bricks', 'red_nether_bricks', 'end_stone_bricks', 'prismarine', 'dark_prismarine', 'prismarine_bricks',
  'sea_lantern', 'glowstone', 'shroomlight', 'netherrack', 'soul_sand', 'soul_soil', 'basalt_side', 'blackstone',
  'obsidian', 'crying_obsidian', 'end_stone', 'purpur_block', 'snow', 'ice', 'packed_ice', 'blue_ice', 'mud',
  'moss_block', 'hay_block_side', 'melon_side', 'pumpkin_side', 'carved_pumpkin', 'jack_o_lantern', 'tnt_side',
  'bookshelf', 'crafting_table_front', 'furnace_front', 'smithing_table_front', 'barrel_side', 'note_block',
  'jukebox_side', 'beacon', 'sponge', 'honeycomb_block', 'slime_block', 'target_side', 'sculk', 'bone_block_side',
  'dried_kelp_side', 'magma', 'white_wool', 'red_wool', 'blue_wool', 'black_concrete', 'lime_concrete',
  'cyan_terracotta', 'budding_amethyst',
];

/** The address a chosen block is stored under. */
export const blockUrl = (name: string) => `${BLOCK_TEXTURE_BASE}/${name}.png`;

/** The block's picture in the UI's own bundle. */
export const blockPicture = (name: string) => `/blocks/${name}.png`;

const KNOWN = new Set(BLOCK_NAMES);

/** What a page draws for a stored picture address: a block's own picture for a block's address. */
export function shownPicture(url: string): string {
  if (url.startsWith(`${BLOCK_TEXTURE_BASE}/`)) {
    const name = url.slice(BLOCK_TEXTURE_BASE.length + 1).replace(/\.png$/, '');
    if (KNOWN.has(name)) return blockPicture(name);
  }
  return url;
}

/** "grass_block_side" → "Grass Block", "tnt_side" → "TNT". */
export function blockLabel(name: string): string {
  return name
    .replace(/_(side|top|front|bottom)$/, '')
    .split('_')
    .map((w) => (w === 'tnt' ? 'TNT' : w.charAt(0).toUpperCase() + w.slice(1)))
    .join(' ');
}
