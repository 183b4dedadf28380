// The blocks the icon picker offers, each a picture the UI carries itself (public/blocks, made by
// tools/make-blocks.mjs): the pages draw it, and a block picked for a profile is stored by the
// core from the same picture, so no page and no profile needs the internet for a block.
//
// A block picked for a sync pack is stored, as the launcher always stored it, under its address
// in a public mirror of the game's textures. That address only names the block: nothing fetches
// it; a page draws the block's own picture for it, and the pack's default block for a name it
// does not carry.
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

/** The address a block picked for a sync pack is stored under. */
export const blockUrl = (name: string) => `${BLOCK_TEXTURE_BASE}/${name}.png`;

/** The block's picture in the UI's own bundle. */
export const blockPicture = (name: string) => `/blocks/${name}.png`;

const KNOWN = new Set(BLOCK_NAMES);

/** Whether the UI carries the block's picture. */
export const isBlock = (name: string) => KNOWN.has(name);

/**
 * What a page draws for a stored picture address: for a block's address the block's own picture,
 * or `unknownBlock` when the UI does not carry it (the address is never fetched); any other
 * address as it is.
 */
export function shownPicture(url: string, unknownBlock = ''): string {
  if (url.startsWith(`${BLOCK_TEXTURE_BASE}/`)) {
    const name = url.slice(BLOCK_TEXTURE_BASE.length + 1).replace(/\.png$/, '');
    return KNOWN.has(name) ? blockPicture(name) : unknownBlock;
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
