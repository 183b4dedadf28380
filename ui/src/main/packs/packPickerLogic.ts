import { invoke } from '../../shared/bridge';
import { log } from '../../shared/log';

/** What the picker reads of one pack of the resolved catalogue. */
export interface PackDefinition {
  displayName?: string;
  description?: string;
  mods?: { id?: string; compatibility?: unknown }[];
  listing?: { category?: unknown; weight?: unknown; hidden?: unknown } | null;
}
export interface PackCatalogue {
  packs?: Record<string, PackDefinition | undefined>;
}

export interface PackEntry {
  id: string;
  label: string;
  description: string;
  category: string;
  weight: number;
  hidden: boolean;
}

export interface PackGroup {
  category: string;
  entries: PackEntry[];
}

export const STAFF_NODE = 'tandel.staff';
export const isDevPack = (id: string) => id.startsWith('dev-');
export const devPackNode = (id: string) => `tandel.pack.dev.${id.slice('dev-'.length)}`;

let catalogueRequest: Promise<PackCatalogue> | null = null;
/**
 * One catalogue per window: the first caller asks, callers meanwhile share the same answer, and
 * the answer serves every later picker. A failure is logged and reads as an empty catalogue.
 */
export function loadPackCatalogue(): Promise<PackCatalogue> {
  catalogueRequest ??= invoke<PackCatalogue>('get_tandel_packs_resolved').then(
    (a) => (a && typeof a === 'object' && a.packs && typeof a.packs === 'object' ? a : { packs: {} }),
    (e) => {
      log.error('Failed to load Tandel packs: ', e);
      return { packs: {} };
    },
  );
  return catalogueRequest;
}
export const resetPackCatalogueForTests = () => (catalogueRequest = null);

/** The permission nodes that decide which development packs the account sees. */
export function permissionNodes(catalogue: PackCatalogue): string[] {
  return [STAFF_NODE, ...Object.keys(catalogue.packs ?? {}).filter(isDevPack).map(devPackNode)];
}

/** Every pack the account may see: all but development packs, those only with staff or their node. */
export function visiblePackIds(catalogue: PackCatalogue, granted: ReadonlySet<string>): string[] {
  return Object.keys(catalogue.packs ?? {}).filter((id) => !isDevPack(id) || granted.has(STAFF_NODE) || granted.has(devPackNode(id)));
}

export function packEntry(id: string, def: PackDefinition | undefined): PackEntry {
  const listing = def?.listing && typeof def.listing === 'object' ? def.listing : {};
  const dev = isDevPack(id);
  const category = typeof listing.category === 'string' ? listing.category.trim() : '';
  const weight = typeof listing.weight === 'number' && Number.isFinite(listing.weight) ? listing.weight : 0;
  return {
    id,
    label: typeof def?.displayName === 'string' && def.displayName ? def.displayName : id,
    description: typeof def?.description === 'string' ? def.description : '',
    category: dev ? 'development' : category,
    weight,
    hidden: dev || listing.hidden === true,
  };
}

export function visibleEntries(catalogue: PackCatalogue, granted: ReadonlySet<string>): PackEntry[] {
  return visiblePackIds(catalogue, granted).map((id) => packEntry(id, catalogue.packs?.[id]));
}

/**
 * The menu's groups: hidden entries only when expanded (the selected one always), sorted by
 * weight then label; the uncategorised group first, then by the weight of each group's first
 * entry, then by name. `hasHidden` tells whether "Show more" has anything to show.
 */
export function groupEntries(entries: PackEntry[], selectedId: string | null, showMore: boolean): { groups: PackGroup[]; hasHidden: boolean } {
  const hasHidden = entries.some((e) => e.hidden && e.id !== selectedId);
  const shown = entries
    .filter((e) => showMore || !e.hidden || e.id === selectedId)
    .sort((a, b) => b.weight - a.weight || a.label.localeCompare(b.label));
  const byCategory = new Map<string, PackEntry[]>();
  for (const e of shown) {
    if (!byCategory.has(e.category)) byCategory.set(e.category, []);
    byCategory.get(e.category)!.push(e);
  }
  const groups = [...byCategory].map(([category, list]) => ({ category, entries: list }));
  groups.sort((a, b) => {
    if (a.category === '' || b.category === '') return a.category === '' ? (b.category === '' ? 0 : -1) : 1;
    return b.entries[0].weight - a.entries[0].weight || a.category.localeCompare(b.category);
  });
  return { groups, hasHidden };
}

/** The button's text: the pack's label, its id when it is not listed, or nothing chosen. */
export function buttonLabel(entries: PackEntry[], selectedId: string | null): string | null {
  if (!selectedId) return null;
  return entries.find((e) => e.id === selectedId)?.label ?? selectedId;
}
