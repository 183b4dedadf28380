import { errorText, invoke } from '../../shared/bridge';
import { groupEntries, type PackCatalogue, type PackEntry } from '../packs/packPickerLogic';

export type Loader = 'vanilla' | 'fabric' | 'forge' | 'neoforge' | 'quilt';
export const LOADERS: Loader[] = ['vanilla', 'fabric', 'forge', 'neoforge', 'quilt'];
export const LOADER_NAMES: Record<Loader, string> = {
  vanilla: 'Vanilla',
  fabric: 'Fabric',
  forge: 'Forge',
  neoforge: 'NeoForge',
  quilt: 'Quilt',
};
/** A loader's display name; an unknown one as it stands. */
export const loaderName = (l: string) => LOADER_NAMES[l.toLowerCase() as Loader] ?? l;
export const LOADER_ICONS: Record<Loader, string> = {
  vanilla: '/icons/minecraft.png',
  fabric: '/icons/fabric.png',
  forge: '/icons/forge.png',
  neoforge: '/icons/neoforge.png',
  quilt: '/icons/quilt.png',
};
export const LOADER_VERSION_COMMANDS: Record<Exclude<Loader, 'vanilla'>, string> = {
  fabric: 'get_fabric_loader_versions',
  quilt: 'get_quilt_loader_versions',
  forge: 'get_forge_versions',
  neoforge: 'get_neoforge_versions',
};

export interface GameVersion {
  id: string;
  type: string;
}

/** Release view: everything but snapshots; snapshot view: only snapshots. */
export function filterVersions(versions: GameVersion[], kind: 'release' | 'snapshot', search: string): GameVersion[] {
  const q = search.trim().toLowerCase();
  return versions.filter(
    (v) => (kind === 'snapshot' ? v.type === 'snapshot' : v.type !== 'snapshot') && (!q || v.id.toLowerCase().includes(q)),
  );
}

/** A loader that has nothing for the game version answers empty or with status 400/404. */
export function meansUnavailable(e: unknown): boolean {
  const o = (e && typeof e === 'object' ? e : {}) as { kind?: unknown };
  const text = `${errorText(e)} ${typeof o.kind === 'string' ? o.kind : ''}`;
  return text.includes('Status 400') || text.includes('Status 404');
}

export type LoaderVersions = { kind: 'ok'; versions: string[] } | { kind: 'unavailable' } | { kind: 'failed'; error: string };

/** The loader's versions as the select shows them; Fabric and Quilt mark stable builds. */
export async function loaderVersions(loader: Loader, gameVersion: string): Promise<LoaderVersions> {
  if (loader === 'vanilla') return { kind: 'ok', versions: [] };
  try {
    const answer = await invoke<unknown[]>(LOADER_VERSION_COMMANDS[loader], { minecraftVersion: gameVersion });
    const list = Array.isArray(answer) ? answer : [];
    const versions =
      loader === 'fabric' || loader === 'quilt'
        ? list.map((x) => {
            const l = (x as { loader?: { version?: string; stable?: boolean } })?.loader;
            return l?.stable ? `${l.version} (stable)` : String(l?.version ?? '');
          })
        : list.map((x) => String(x));
    if (versions.length === 0) return { kind: 'unavailable' };
    return { kind: 'ok', versions };
  } catch (e) {
    if (meansUnavailable(e)) return { kind: 'unavailable' };
    return { kind: 'failed', error: errorText(e) };
  }
}

/** The four loaders probed at once: those with nothing for the version. */
export async function probeUnavailable(gameVersion: string): Promise<Set<Loader>> {
  const loaders: Loader[] = ['fabric', 'forge', 'neoforge', 'quilt'];
  const answers = await Promise.all(loaders.map((l) => loaderVersions(l, gameVersion)));
  return new Set(loaders.filter((_, i) => answers[i].kind === 'unavailable'));
}

const FORBIDDEN = /[<>:"/\\|?*]/g;

/** Drops the characters a folder name may not hold; says whether any were dropped. */
export function cleanName(text: string): { name: string; removed: boolean } {
  const name = text.replace(FORBIDDEN, '');
  return { name, removed: name !== text };
}

export function nameProblem(name: string): 'required' | 'trailing' | null {
  if (name.trim() === '') return 'required';
  if (/[. ]$/.test(name)) return 'trailing';
  return null;
}

export const defaultName = (loader: Loader, version: string) => `${LOADER_NAMES[loader]} ${version}`;

/** Shared game files are on for a given default group, except the modpacks group. */
export const defaultSharedFolder = (group: string | null | undefined) => !!group && group.toLowerCase() !== 'modpacks';

const CLIENT_MODS = new Set(['tandelclient-client', 'tdx-client']);

interface PackMod {
  id?: string;
  compatibility?: unknown;
}
export type { PackCatalogue };

/** The loaders one `compatibility` entry lists for a game version. */
function compatibleLoaders(compatibility: unknown, version: string): string[] {
  if (!compatibility || typeof compatibility !== 'object') return [];
  const entry = (compatibility as Record<string, unknown>)[version];
  if (Array.isArray(entry)) return entry.map((x) => String(x).toLowerCase());
  if (entry && typeof entry === 'object') return Object.keys(entry).map((x) => x.toLowerCase());
  return [];
}

function clientMods(pack: { mods?: PackMod[] } | undefined): PackMod[] {
  return Array.isArray(pack?.mods) ? pack!.mods!.filter((m) => m && CLIENT_MODS.has(String(m.id))) : [];
}

/** Game version → loaders for which some pack's client mod is compatible. */
export function compatibilityTable(catalogue: PackCatalogue | null): Map<string, Set<string>> {
  const table = new Map<string, Set<string>>();
  for (const pack of Object.values(catalogue?.packs ?? {}))
    for (const mod of clientMods(pack)) {
      const c = mod.compatibility;
      if (!c || typeof c !== 'object') continue;
      for (const version of Object.keys(c)) {
        const set = table.get(version) ?? new Set<string>();
        compatibleLoaders(c, version).forEach((l) => set.add(l));
        table.set(version, set);
      }
    }
  return table;
}

export function packCompatible(catalogue: PackCatalogue | null, packId: string, version: string, loader: string): boolean {
  const pack = catalogue?.packs?.[packId];
  if (!pack) return false;
  return clientMods(pack).some((m) => compatibleLoaders(m.compatibility, version).includes(loader.toLowerCase()));
}

/**
 * The pack "Use RivedOvuzod features" selects among those the account sees in the picker's menu
 * (development packs it may not see and packs listed as hidden left out): "tandel-prod" when
 * there, else the menu's first; none when the account sees none.
 */
export function defaultPackId(entries: PackEntry[] | null): string | null {
  const shown = groupEntries(entries ?? [], null, false).groups.flatMap((g) => g.entries);
  return shown.find((e) => e.id === 'tandel-prod')?.id ?? shown[0]?.id ?? null;
}

// The catalogue is loaded once per window by the pack picker's loader; the dialog shares it.
export { loadPackCatalogue, resetPackCatalogueForTests } from '../packs/packPickerLogic';

export interface CreateForm {
  name: string;
  gameVersion: string;
  loader: Loader;
  loaderVersion: string;
  packId: string | null;
  sharedFolder: boolean;
  group: string;
  memory: number;
}

export function createParams(f: CreateForm): Record<string, unknown> {
  const params: Record<string, unknown> = {
    name: f.name.trim(),
    game_version: f.gameVersion,
    loader: f.loader,
    use_shared_minecraft_folder: f.sharedFolder,
  };
  if (f.loaderVersion) params.loader_version = f.loaderVersion;
  if (f.packId) params.selected_tandel_pack_id = f.packId;
  return params;
}

export function updateParams(f: CreateForm): Record<string, unknown> {
  const params: Record<string, unknown> = { settings: { memory: { min: 1024, max: f.memory } } };
  if (f.group.trim()) params.group = f.group.trim();
  return params;
}
