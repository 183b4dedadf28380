import { assetUrl } from '../../shared/bridge';
import { t } from '../../i18n';
import { formatDecimal } from '../../shared/numbers';
import { BLOCK_NAMES, blockPicture, shownPicture } from '../profiles/blocks';

export type TargetKind = { type: 'dir_link' | 'file_merge' | 'file_copy' | 'mods' | string; [k: string]: unknown };

export interface SyncTarget {
  id: string;
  path: string;
  kind: TargetKind;
  external_path?: string | null;
}

export type VersionOverride = { type: 'pin'; version_id: string } | { type: 'disabled' };

export interface SyncPackMod {
  id: string;
  display_name?: string | null;
  source: { type: string; project_id?: string | null };
  enabled?: boolean | null;
  version_overrides?: Record<string, VersionOverride> | null;
}

export interface SyncPack {
  id: string;
  name: string;
  description?: string | null;
  icon?: string | null;
  /** A pack switched off runs for no profile (absent: on). */
  enabled?: boolean | null;
  targets: SyncTarget[];
  mods: SyncPackMod[];
}

/**
 * The pack the launcher makes itself: the game's settings of every profile, kept per Microsoft
 * account. The engine runs it for every profile whatever the profile's own list holds.
 */
export const ACCOUNT_PACK_ID = '6c1f3e2a-7b4d-4c8e-9a51-3d2e8f0b7c11';
/** The name the launcher stores for it; a name the user gave it instead is shown as it stands. */
const ACCOUNT_PACK_STORED_NAME = 'Konto-Einstellungen';

const isBuiltInAccountPack = (id: string | null | undefined, name: string | null | undefined) =>
  id === ACCOUNT_PACK_ID && (name ?? ACCOUNT_PACK_STORED_NAME) === ACCOUNT_PACK_STORED_NAME;

/** A pack's name as the page shows it: the account pack's in the UI's language. */
export function packLabel(id: string | null | undefined, name: string | null | undefined): string {
  return isBuiltInAccountPack(id, name) ? t('sync.account_pack.name') : (name ?? '');
}

/** A pack's description as the page shows it: the account pack's in the UI's language. */
export function packDescription(pack: Pick<SyncPack, 'id' | 'name' | 'description'>): string | null {
  if (isBuiltInAccountPack(pack.id, pack.name)) return t('sync.account_pack.description');
  return pack.description?.trim() || null;
}

/** Why a deleted pack's folder stays where it is: its kind, and what the page needs to say it. */
export interface FolderLeftWhy {
  kind: string;
  /** made_elsewhere, no_identity: the launcher folder its mark names. */
  named?: string;
  /** linked_from: the first few folders that link into it, and how many more do. */
  paths?: string[];
  more?: number;
  /**
   * not_looked_through: the folder (or link) that could not be looked through, and what stopped
   * the look there: the system ("system", its own text in `detail`), a link behind more linked
   * folders than one look goes through ("too_deep", that number in `limit`), the most entries one
   * look lists ("entry_limit", in `limit`), a real path too long to name ("real_path_unnamed",
   * the system's text in `detail` when it gave one), or a folder moved away while the look went
   * through it ("moved_away").
   */
  path?: string;
  cause?: string;
  limit?: number;
  /** not_looked_through (system, real_path_unnamed), not_moved_to_trash: the system's own text. */
  detail?: string;
}

/** A deletion's answer when the pack's folder was left where it is. */
export interface DeletedPack {
  folder_left: string;
  /** The core's own sentence, for a reason the page has no words for. */
  reason: string;
  why?: FolderLeftWhy | null;
}

/** Why the folder stayed, in the page's language; the core's sentence for a kind the page does not know. */
export function folderLeftReason(left: DeletedPack): string {
  const why = left.why;
  const quoted = (path: string) => t('sync.left.path', { path });
  switch (why?.kind) {
    case 'made_elsewhere':
    case 'no_identity':
      if (typeof why.named === 'string') return t(`sync.left.${why.kind}`, { named: why.named });
      break;
    case 'unmarked':
      return t('sync.left.unmarked');
    case 'linked_from': {
      const paths = Array.isArray(why.paths) ? why.paths.filter((p): p is string => typeof p === 'string') : [];
      const more = typeof why.more === 'number' && Number.isInteger(why.more) && why.more > 0 ? why.more : 0;
      if (!paths.length) break;
      const listed = paths.map(quoted).join(', ');
      const all = more ? t('sync.left.and_more', { paths: listed, count: more }) : listed;
      // Said without the number: one folder, or several whatever a language's plural rule calls the count.
      return t(paths.length + more === 1 ? 'sync.left.linked_from' : 'sync.left.linked_from_several', { paths: all });
    }
    case 'not_looked_through': {
      if (typeof why.path !== 'string') break;
      const path = quoted(why.path);
      const detail = typeof why.detail === 'string' && why.detail ? why.detail : null;
      const limit = typeof why.limit === 'number' && Number.isInteger(why.limit) && why.limit > 0 ? why.limit : null;
      switch (why.cause) {
        case 'system':
          if (detail) return t('sync.left.not_looked_through', { path, detail });
          break;
        case 'too_deep':
        case 'entry_limit':
          // The number as the page's language writes it; its plural form by the number itself.
          if (limit) return t(`sync.left.${why.cause}`, { path, count: limit, number: formatDecimal(limit, 0) });
          break;
        case 'real_path_unnamed':
          return detail ? t('sync.left.real_path_unnamed_detail', { path, detail }) : t('sync.left.real_path_unnamed', { path });
        case 'moved_away':
          return t('sync.left.moved_away', { path });
      }
      break;
    }
    case 'not_moved_to_trash':
      if (typeof why.detail === 'string' && why.detail) return t('sync.left.not_moved_to_trash', { detail: why.detail });
      break;
  }
  return left.reason;
}

/** Whether the pack works in the profile: the account pack in every one while it is on, another when subscribed. */
export const packInEffect = (pack: Pick<SyncPack, 'id' | 'enabled'>, profilePackIds: string[]) =>
  pack.id === ACCOUNT_PACK_ID ? pack.enabled !== false : profilePackIds.includes(pack.id);

export interface MatrixRow {
  mc_version: string;
  loader: string;
  status: 'unresolved' | 'auto_resolved' | 'override_pinned' | 'disabled' | string;
  resolved_version_name?: string | null;
  resolved_filename?: string | null;
  resolved_version_id?: string | null;
}

export interface ModMatrix {
  mod_id: string;
  rows: MatrixRow[];
}

export interface SeedCandidate {
  profile_id: string;
  profile_name: string;
  path: string;
  exists: boolean;
  entries: number;
  last_played?: string | null;
  /** The pack that holds it (the profile's link into that pack's own folder): no other pack can share it. */
  linked_pack_id?: string | null;
  linked_pack_name?: string | null;
}

/**
 * The core refuses a folder or file that a pack already holds (reached through a profile's link
 * into that pack's own folder) with "'<path>' cannot be used as <use>: it belongs to the sync pack
 * '<name>' (<id>)". That refusal in the UI's language, naming the pack as the page shows it; any
 * other failure as the core says it.
 */
const HELD_BY_PACK =
  /^(?:Other error: )?'([\s\S]*)' cannot be used as (?:a shared folder|the seed of a sync pack target|content of a sync pack): it belongs to the sync pack '([\s\S]*)' \(([0-9a-f-]{36})\)$/;

export function addErrorText(message: string): string {
  const m = HELD_BY_PACK.exec(message);
  return m ? t('sync.seed.held_refused', { path: m[1], pack: packLabel(m[3], m[2]) }) : message;
}

export interface PreviewEntry {
  pack_id: string;
  target_path: string;
  action: string;
  moves: number;
  collisions: number;
}

export interface SyncConflict {
  path: string;
  winner_pack_id?: string;
  winner_pack_name: string;
  loser_pack_name: string;
  loser_pack_id: string;
}

export const KINDS = {
  dir_link: { type: 'dir_link', adopt: 'backup_local' },
  file_merge: { type: 'file_merge', format: 'minecraft_options', local_keys: ['resourcePacks', 'incompatibleResourcePacks'] },
  file_copy: { type: 'file_copy' },
  mods: { type: 'mods' },
} as const;

export interface Preset {
  path: string;
  kind: keyof typeof KINDS;
  hintKey: string;
}

const PRESETS: Preset[] = [
  { path: 'saves', kind: 'dir_link', hintKey: 'sync.preset.saves' },
  { path: 'config', kind: 'dir_link', hintKey: 'sync.preset.config' },
  { path: 'TandelClient', kind: 'dir_link', hintKey: 'sync.preset.client' },
  { path: 'screenshots', kind: 'dir_link', hintKey: 'sync.preset.screenshots' },
  { path: 'shaderpacks', kind: 'dir_link', hintKey: 'sync.preset.shaderpacks' },
  { path: 'resourcepacks', kind: 'dir_link', hintKey: 'sync.preset.resourcepacks' },
  { path: 'options.txt', kind: 'file_merge', hintKey: 'sync.preset.options' },
  { path: 'optionsof.txt', kind: 'file_copy', hintKey: 'sync.preset.optionsof' },
  { path: 'servers.dat', kind: 'file_copy', hintKey: 'sync.preset.servers' },
  { path: 'command_history.txt', kind: 'file_copy', hintKey: 'sync.preset.history' },
  { path: 'mods', kind: 'mods', hintKey: 'sync.preset.mods' },
];

/** The presets offered as quick-add chips: not yet in the pack (any letter case), never the mods one. */
export function missingPresets(pack: SyncPack): Preset[] {
  const have = new Set(pack.targets.map((x) => x.path.toLowerCase()));
  return PRESETS.filter((p) => p.kind !== 'mods' && !have.has(p.path.toLowerCase()));
}

/** 32-bit FNV-1a over the UTF-16 code units, as a signed number. */
export function fnv1a(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return h | 0;
}

export const defaultIconIndex = (packId: string, count = BLOCK_NAMES.length) => Math.abs(fnv1a(packId)) % count;
export const defaultIconName = (packId: string) => BLOCK_NAMES[defaultIconIndex(packId)];

/** The block a pack without a picture shows, from the UI's own pictures. */
export const defaultPackIcon = (packId: string) => blockPicture(defaultIconName(packId));

/** A pack's picture: its web address (a block's drawn from the UI's own), its stored file, or the block its id picks. */
export function packIconSrc(icon: string | null | undefined, packId: string): string {
  if (!icon) return defaultPackIcon(packId);
  return /^https?:\/\//i.test(icon) ? shownPicture(icon, defaultPackIcon(packId)) : assetUrl(icon);
}

/** More than three parts: "..." and the last three joined by "\". */
export function shortPath(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  if (parts.length <= 3) return path;
  return ['...', ...parts.slice(-3)].join('\\');
}

export const withoutVerbatim = (p: string) => (p.startsWith('\\\\?\\') ? p.slice(4) : p);

export const selectionKey = (packId: string, kind: 'target' | 'mod' | 'jar', id: string) => `${packId}|${kind}|${id}`;

export function parseSelectionKey(key: string): { packId: string; kind: 'target' | 'mod' | 'jar'; id: string } {
  const [packId, kind, ...rest] = key.split('|');
  return { packId, kind: kind as 'target' | 'mod' | 'jar', id: rest.join('|') };
}

/** Every selection key that the packs (and the open card's jars) still have. */
export function liveKeys(packs: SyncPack[], jars: Record<string, string[]>): Set<string> {
  const keys = new Set<string>();
  for (const p of packs) {
    // The account pack's targets are the launcher's own: they are never selected for removal.
    if (p.id !== ACCOUNT_PACK_ID) for (const x of p.targets) keys.add(selectionKey(p.id, 'target', x.path));
    for (const m of p.mods) keys.add(selectionKey(p.id, 'mod', m.id));
    for (const j of jars[p.id] ?? []) keys.add(selectionKey(p.id, 'jar', j));
  }
  return keys;
}

/** The pack ids after switching one pack on or off: no duplicates. */
export function nextPackIds(current: string[], packId: string, on: boolean): string[] {
  const rest = current.filter((id) => id !== packId);
  return on ? [...rest, packId] : rest;
}

/** The preview entries that make turning a pack on a question. */
export const adoptEntries = (preview: PreviewEntry[]) => preview.filter((e) => e.action === 'adopt' && e.moves + e.collisions > 0);

/**
 * A busy marker that stays hidden for short actions: shown once an action has run longer than
 * `delay`, and then for at least `minimum`, so it neither flickers nor flashes.
 */
export function createBusyMarker(show: (shown: boolean) => void, delay = 200, minimum = 400, now: () => number = Date.now) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let shownAt: number | null = null;
  return {
    start() {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        shownAt = now();
        show(true);
      }, delay);
    },
    end() {
      if (timer) {
        clearTimeout(timer);
        timer = null;
      }
      if (shownAt === null) return;
      const left = minimum - (now() - shownAt);
      const hide = () => {
        shownAt = null;
        timer = null;
        show(false);
      };
      if (left > 0) timer = setTimeout(hide, left);
      else hide();
    },
    dispose() {
      if (timer) clearTimeout(timer);
      timer = null;
    },
  };
}

export const modEnabled = (m: SyncPackMod) => m.enabled !== false;
export const modName = (m: SyncPackMod) => m.display_name || m.id;
export const lastPart = (p: string) => p.split(/[\\/]/).filter(Boolean).pop() ?? p;

/** Profile sync mod (the Mods tab's pack groups). */
export interface ProfileSyncMod {
  pack_id: string;
  pack_name: string;
  pack_icon?: string | null;
  mod_key: string;
  mod_id?: string | null;
  display_name: string;
  filename?: string | null;
  platform?: 'modrinth' | 'curseforge' | string | null;
  project_id?: string | null;
  version_name?: string | null;
  version_id?: string | null;
  pinned?: boolean;
  status: 'active' | 'pending' | 'disabled' | 'excluded_here' | 'disabled_for_version' | 'shadowed' | string;
  shadowed_by_pack?: string | null;
}

export const enabledForFilters = (m: ProfileSyncMod) => m.status === 'active' || m.status === 'pending';
export const locked = (m: ProfileSyncMod) => m.status === 'disabled' || m.status === 'disabled_for_version';
export const onHere = (m: ProfileSyncMod) => !locked(m) && m.status !== 'excluded_here';
export const syncRowKey = (m: ProfileSyncMod) => `sync:${m.pack_id}:${m.mod_key}`;

/** The chip label and hint keys of a status (with their values); none for an active mod. */
export function statusTexts(m: ProfileSyncMod, gameVersion: string): { label: [string, Record<string, unknown>]; hint: [string, Record<string, unknown>] } | null {
  const v = { version: gameVersion };
  switch (m.status) {
    case 'pending':
      return { label: ['sync.status.pending', {}], hint: ['sync.status.pending_hint', {}] };
    case 'disabled':
      return { label: ['sync.status.disabled', {}], hint: ['sync.status.disabled_hint', {}] };
    case 'excluded_here':
      return { label: ['sync.status.excluded_here', {}], hint: ['sync.status.excluded_here_hint', {}] };
    case 'disabled_for_version':
      return { label: ['sync.status.disabled_for_version', v], hint: ['sync.status.disabled_for_version_hint', v] };
    case 'shadowed':
      return {
        label: ['sync.status.shadowed', {}],
        hint: m.shadowed_by_pack ? ['sync.status.shadowed_pack_hint', { pack: m.shadowed_by_pack }] : ['sync.status.shadowed_local_hint', {}],
      };
    default:
      return null;
  }
}

/** The sync mods of a batch switch: unlocked entries whose on-here state differs from the wanted one. */
export const batchChanges = (mods: ProfileSyncMod[], wantOn: boolean) => mods.filter((m) => !locked(m) && onHere(m) !== wantOn);

/** The sync-pack filter of the Mods tab: "all"/"sync" show all, "enabled"/"disabled" split, others none. */
export function syncModsForFilter(mods: ProfileSyncMod[], filter: string): ProfileSyncMod[] {
  if (filter === 'all' || filter === 'sync') return mods;
  if (filter === 'enabled') return mods.filter(enabledForFilters);
  if (filter === 'disabled') return mods.filter((m) => !enabledForFilters(m));
  return [];
}
