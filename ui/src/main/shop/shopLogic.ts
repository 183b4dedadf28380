// Pure parts of the shop: reading the store's answers, the grid's tabs, search and sort, what
// an account can afford, and the daily bonus texts.

export const SLOTS = ['wings', 'head', 'back', 'cape', 'pet', 'aura', 'totem', 'shield', 'mace'] as const;
export type Slot = (typeof SLOTS)[number];

export const TABS: { id: string; slots: readonly string[] | null }[] = [
  { id: 'all', slots: null },
  { id: 'wings', slots: ['wings'] },
  { id: 'head', slots: ['head'] },
  { id: 'back', slots: ['back'] },
  { id: 'cape', slots: ['cape'] },
  { id: 'pet', slots: ['pet'] },
  { id: 'aura', slots: ['aura'] },
  { id: 'totem', slots: ['totem'] },
  { id: 'weapons', slots: ['shield', 'mace'] },
];

export interface ShopEntry {
  id: string;
  name: string;
  slot: string;
  price: number;
}

export interface StoreAccount {
  shards: number;
  infinite: boolean;
  rank: string | null;
  factor: number;
  owned: string[];
  streak: { day: number; claimed: boolean; rewards: number[]; next: number } | null;
}

export interface Wardrobe {
  worn: Record<string, string>;
  custom_cape: boolean;
}

/** A store answer that is not what the shop expects. */
export class ShapeError extends Error {}

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

/** Catalogue entries that the store sells, with the store's price; highest price first, then name. */
export function shopEntries(store: unknown, catalogue: unknown): ShopEntry[] {
  const items = isObj(store) ? store.items : undefined;
  if (!Array.isArray(items)) throw new ShapeError('store answer without items');
  const list = Array.isArray(catalogue) ? catalogue : isObj(catalogue) && Array.isArray(catalogue.items) ? catalogue.items : null;
  if (!list) throw new ShapeError('catalogue is not a list');
  const prices = new Map<string, number>();
  for (const i of items) if (isObj(i) && typeof i.id === 'string' && typeof i.price === 'number' && Number.isFinite(i.price)) prices.set(i.id, i.price);
  const out: ShopEntry[] = [];
  for (const c of list) {
    if (!isObj(c) || typeof c.id !== 'string' || !prices.has(c.id)) continue;
    out.push({ id: c.id, name: typeof c.name === 'string' ? c.name : c.id, slot: typeof c.slot === 'string' ? c.slot : '', price: prices.get(c.id)! });
  }
  return out.sort((a, b) => b.price - a.price || a.name.localeCompare(b.name));
}

export function readAccount(v: unknown): StoreAccount {
  if (!isObj(v) || (typeof v.shards !== 'number' && v.infinite !== true)) throw new ShapeError('account answer of the wrong shape');
  const s = isObj(v.streak) ? v.streak : null;
  return {
    shards: typeof v.shards === 'number' ? v.shards : 0,
    infinite: v.infinite === true,
    rank: typeof v.rank === 'string' ? v.rank : null,
    factor: typeof v.factor === 'number' ? v.factor : 1,
    owned: Array.isArray(v.owned) ? v.owned.filter((x): x is string => typeof x === 'string') : [],
    streak: s
      ? {
          day: Math.min(7, Math.max(1, Math.floor(Number(s.day) || 1))),
          claimed: s.claimed === true,
          rewards: Array.isArray(s.rewards) ? s.rewards.map((x) => Number(x) || 0) : [],
          next: Number(s.next) || 0,
        }
      : null,
  };
}

export function readWardrobe(v: unknown): Wardrobe {
  if (!isObj(v)) throw new ShapeError('wardrobe answer of the wrong shape');
  const worn: Record<string, string> = {};
  if (isObj(v.worn)) for (const [k, id] of Object.entries(v.worn)) if (typeof id === 'string') worn[k] = id;
  return { worn, custom_cape: v.custom_cape === true };
}

export type SortKey = 'price_desc' | 'price_asc' | 'name';

export function visibleEntries(entries: ShopEntry[], o: { tab: string; search: string; sort: SortKey; hideOwned: boolean; owned: readonly string[] }): ShopEntry[] {
  const slots = TABS.find((t) => t.id === o.tab)?.slots ?? null;
  const q = o.search.trim().toLowerCase();
  const owned = new Set(o.owned);
  const out = entries.filter((e) => (!slots || slots.includes(e.slot)) && (!q || e.name.toLowerCase().includes(q) || e.id.includes(q)) && !(o.hideOwned && owned.has(e.id)));
  if (o.sort === 'price_asc') return [...out].sort((a, b) => a.price - b.price || a.name.localeCompare(b.name));
  if (o.sort === 'name') return [...out].sort((a, b) => a.name.localeCompare(b.name));
  return out;
}

export const tabCount = (entries: ShopEntry[], tab: string) => {
  const slots = TABS.find((t) => t.id === tab)?.slots ?? null;
  return slots ? entries.filter((e) => slots.includes(e.slot)).length : entries.length;
};

export const canAfford = (a: StoreAccount | null, price: number) => !!a && (a.infinite || a.shards >= price);
export const shortfall = (a: StoreAccount | null, price: number) => (a && !a.infinite && a.shards < price ? price - a.shards : 0);

/** "< 1 min", "42 min" or "1 h 02 min" for the seconds until the next bonus. */
export function formatNext(seconds: number): string {
  const m = Math.floor(Math.max(0, seconds) / 60);
  if (m < 1) return '< 1 min';
  if (m < 60) return `${m} min`;
  return `${Math.floor(m / 60)} h ${String(m % 60).padStart(2, '0')} min`;
}

/** Each of the seven marks: filled (done), half (today, unclaimed) or empty. */
export function streakMarks(s: StoreAccount['streak']): ('full' | 'half' | 'empty')[] {
  return Array.from({ length: 7 }, (_, i) => {
    const day = i + 1;
    if (!s) return 'empty';
    if (day < s.day || (day === s.day && s.claimed)) return 'full';
    return day === s.day ? 'half' : 'empty';
  });
}

export const todaysReward = (s: StoreAccount['streak']) => (s ? (s.rewards[s.day - 1] ?? 0) : 0);

/** An amount of shards (a price, a reward, a balance) as the interface language writes numbers (German when none is known). */
export const formatAmount = (n: number, language: string | undefined) => new Intl.NumberFormat(language || 'de').format(n);

/** The account's shards: its amount, "∞" for an infinite account, "…" while unknown. */
export function formatShards(a: StoreAccount | null, language: string | undefined): string {
  if (!a) return '…';
  if (a.infinite) return '∞';
  return formatAmount(a.shards, language);
}

export const SLOT_LABEL: Record<string, string> = {
  wings: 'shop.slot_wings',
  head: 'shop.slot_head',
  back: 'shop.slot_back',
  cape: 'shop.slot_cape',
  pet: 'shop.slot_pet',
  aura: 'shop.slot_aura',
  totem: 'shop.slot_totem',
  shield: 'shop.slot_shield',
  mace: 'shop.slot_mace',
};
