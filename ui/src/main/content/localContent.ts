import { create } from 'zustand';
import { t } from '../../i18n';
import type { UnifiedVersion } from './installLogic';
import { primaryFile } from './installLogic';
import { formatFileSize } from '../../shared/numbers';

// The content lists' items, their payloads and the window-wide caches of what was loaded.

export type LocalContentType = 'Mod' | 'ResourcePack' | 'ShaderPack' | 'DataPack' | 'TandelMod';

export interface LocalContentItem {
  filename: string;
  path_str?: string | null;
  sha1_hash?: string | null;
  file_size?: number | null;
  is_disabled: boolean;
  is_directory?: boolean;
  content_type?: string;
  id?: string | null;
  source_type?: string | null;
  platform?: 'Modrinth' | 'CurseForge' | null;
  modrinth_info?: { project_id: string; version_id: string; version_number: string; name: string; icon_url?: string | null; download_url?: string | null } | null;
  curseforge_info?: {
    project_id: string;
    file_id: string;
    name: string;
    version_number: string;
    fingerprint?: number | null;
    icon_url?: string | null;
    download_url?: string | null;
  } | null;
  tandel_info?: unknown;
  modpack_origin?: string | null;
  updates_enabled?: boolean | null;
  fallback_version?: string | null;
  display_name?: string | null;
  [k: string]: unknown;
}

export const itemName = (i: LocalContentItem) => i.modrinth_info?.name || i.curseforge_info?.name || i.display_name || i.filename;
const TYPE_WORDS: Record<LocalContentType, [one: string, many: string]> = {
  Mod: ['content.item_mod', 'content.item_mods'],
  ResourcePack: ['content.item_resourcepack', 'content.item_resourcepacks'],
  ShaderPack: ['content.item_shaderpack', 'content.item_shaderpacks'],
  DataPack: ['content.item_datapack', 'content.item_datapacks'],
  TandelMod: ['content.item_tandelmod', 'content.item_tandelmods'],
};
/** The word of a content type in the chosen language: one item's ("Resource Pack") or the list's ("Resource Packs"). */
export const contentWord = (type: LocalContentType, plural = false): string => t(TYPE_WORDS[type][plural ? 1 : 0]);

type Built = { ok: true; payload: Record<string, unknown> } | { ok: false; error: string };

/** The toggle payload of one item, or why it cannot be toggled. */
export function togglePayload(profileId: string, type: LocalContentType, item: LocalContentItem, enabled: boolean): Built {
  const p: Record<string, unknown> = { profile_id: profileId, enabled, content_type: type };
  const filename = item.filename;
  if (type === 'TandelMod') {
    if (item.tandel_info === undefined || item.tandel_info === null) return { ok: false, error: t('content.toggle_pack_missing', { filename }) };
    p.tandel_mod_identifier = item.tandel_info;
  } else if (type === 'Mod' && item.source_type === 'custom') {
    if (!item.path_str) return { ok: false, error: t('content.toggle_custom_no_path', { filename }) };
    p.file_path = item.path_str;
    if (item.sha1_hash) p.sha1_hash = item.sha1_hash;
  } else if (type === 'Mod') {
    if (item.sha1_hash) p.sha1_hash = item.sha1_hash;
    else if (item.path_str) p.file_path = item.path_str;
    else return { ok: false, error: t('content.toggle_mod_no_ids', { filename }) };
  } else {
    if (!item.path_str) return { ok: false, error: t('content.toggle_pack_no_path', { type: contentWord(type), filename }) };
    p.file_path = item.path_str;
  }
  return { ok: true, payload: p };
}

/** The uninstall payload of one item, or why it cannot be deleted here. */
export function uninstallPayload(profileId: string, type: LocalContentType, item: LocalContentItem): Built {
  const filename = item.filename;
  if (type === 'TandelMod') return { ok: false, error: t('content.uninstall_pack_mod') };
  if (type === 'Mod' && item.source_type === 'custom') {
    if (!item.path_str) return { ok: false, error: t('content.uninstall_custom_no_path', { filename }) };
    return { ok: true, payload: { profile_id: profileId, file_path: item.path_str } };
  }
  if (type === 'Mod') {
    if (!item.sha1_hash) return { ok: false, error: t('content.uninstall_mod_no_sha1', { filename }) };
    return { ok: true, payload: { profile_id: profileId, sha1_hash: item.sha1_hash, content_type: 'Mod' } };
  }
  if (!item.path_str) return { ok: false, error: t('content.uninstall_pack_no_path', { type: contentWord(type), filename }) };
  return { ok: true, payload: { profile_id: profileId, file_path: item.path_str } };
}

/**
 * A mod a Modrinth pack brought that the platform did not know by its hash when the pack was
 * imported ("modrinth:manifest"): the core kept the two ids it read from the download address,
 * which name no version the platform has (the version id shows as its version number, since
 * the file has none of its own). Such an item is shown as the pack's own file: no platform, no
 * project link, no version picker. Once the platform answers for its hash, the core gives it
 * that version's data (a version number of its own), and the item is a platform mod again.
 */
export function isUnknownPackFile(i: LocalContentItem): boolean {
  if (i.modpack_origin !== 'modrinth:manifest') return false;
  const mr = i.modrinth_info;
  return !mr || !mr.version_number || mr.version_number === mr.version_id;
}

/** The item as the list shows it: an unknown pack file without the platform data guessed for it. */
export function asListed(i: LocalContentItem): LocalContentItem {
  if (!isUnknownPackFile(i) || (!i.modrinth_info && !i.platform)) return i;
  return { ...i, modrinth_info: null, platform: null };
}

/** The key updates are known by: the CurseForge fingerprint as text, else the SHA-1. */
export function updateKey(i: LocalContentItem): string | null {
  const fp = i.curseforge_info?.fingerprint;
  if (typeof fp === 'number') return String(fp);
  return i.sha1_hash || null;
}

export const updatePlatform = (i: LocalContentItem): 'Modrinth' | 'CurseForge' =>
  typeof i.curseforge_info?.fingerprint === 'number' || i.platform === 'CurseForge' ? 'CurseForge' : 'Modrinth';

export function displayPlatform(i: LocalContentItem): 'Modrinth' | 'CurseForge' | 'Local' {
  if (i.platform) return i.platform;
  if (i.modrinth_info) return 'Modrinth';
  if (i.curseforge_info) return 'CurseForge';
  return 'Local';
}

const currentVersionId = (i: LocalContentItem) => i.modrinth_info?.version_id ?? i.curseforge_info?.file_id ?? i.id ?? null;

export function updateCheckRequest(items: LocalContentItem[], type: LocalContentType, profile: { loader: string; game_version: string }) {
  const hashes: string[] = [];
  const hash_platforms: Record<string, string> = {};
  const hash_fingerprints: Record<string, number> = {};
  for (const i of items) {
    const key = updateKey(i);
    if (!key || hashes.includes(key)) continue;
    hashes.push(key);
    hash_platforms[key] = updatePlatform(i);
    if (typeof i.curseforge_info?.fingerprint === 'number') hash_fingerprints[key] = i.curseforge_info.fingerprint;
  }
  const request: Record<string, unknown> = {
    hashes,
    algorithm: 'sha1',
    loaders: type === 'Mod' || type === 'TandelMod' ? [profile.loader] : [],
    game_versions: [profile.game_version],
    hash_platforms,
  };
  if (Object.keys(hash_fingerprints).length) request.hash_fingerprints = hash_fingerprints;
  return request;
}

/** Updates by key, without those equal to the item's current version. */
export function usableUpdates(items: LocalContentItem[], updates: Record<string, UnifiedVersion>): Record<string, UnifiedVersion> {
  const out: Record<string, UnifiedVersion> = {};
  for (const i of items) {
    const key = updateKey(i);
    const u = key ? updates[key] : undefined;
    if (u && currentVersionId(i) !== u.id) out[key!] = u;
  }
  return out;
}

const fromModpack = (i: LocalContentItem) => !!i.modpack_origin;
export const checksPaused = (i: LocalContentItem) => i.updates_enabled === false;

/** A modpack's mod is updated by itself only after its checks were switched on explicitly. */
export const canUpdateAlone = (i: LocalContentItem) => !checksPaused(i) && (!fromModpack(i) || i.updates_enabled === true);

/** The item after a version switch: new file, name, hash and platform data. */
export function itemAfterUpdate(i: LocalContentItem, v: UnifiedVersion): LocalContentItem {
  const file = primaryFile(v);
  if (!file) return i;
  const folder = (i.path_str ?? '').replace(/[^/\\]*$/, '');
  const next: LocalContentItem = {
    ...i,
    filename: file.filename,
    path_str: `${folder}${file.filename}`,
    is_disabled: false,
    sha1_hash: file.hashes?.sha1 ?? null,
    fallback_version: v.version_number,
  };
  if (v.source === 'CurseForge')
    next.curseforge_info = {
      ...(i.curseforge_info ?? { name: v.name }),
      project_id: v.project_id,
      file_id: v.id,
      name: i.curseforge_info?.name ?? v.name,
      version_number: v.version_number,
      download_url: file.url,
      fingerprint: file.fingerprint ?? null,
    };
  else
    next.modrinth_info = {
      ...(i.modrinth_info ?? { name: v.name }),
      project_id: v.project_id,
      version_id: v.id,
      name: i.modrinth_info?.name ?? v.name,
      version_number: v.version_number,
      download_url: file.url,
    };
  return next;
}

/** The item after its switch flipped: ".jar" <-> ".jar.disabled". */
export function itemAfterToggle(i: LocalContentItem, enabled: boolean): LocalContentItem {
  const flip = (s: string | null | undefined) => (s ? (enabled ? s.replace(/\.disabled$/, '') : s.endsWith('.disabled') ? s : `${s}.disabled`) : s);
  return { ...i, is_disabled: !enabled, path_str: flip(i.path_str) };
}

export const formatSize = (bytes: number | null | undefined): string => formatFileSize(bytes, '—');

export function batchUpdateMessage(applied: number, failed: number, type: LocalContentType): { ok: boolean; text: string } {
  if (failed === 0) return { ok: true, text: t('content.updated_all', { count: applied, type: contentWord(type, true) }) };
  return { ok: applied > 0, text: t('content.update_finished', { succeeded: applied, failed }) };
}

export interface CacheEntry {
  items: LocalContentItem[];
  contentUpdates: Record<string, UnifiedVersion>;
  cachedAt: number;
}
const MAX_ENTRIES = 50;
const MAX_ICONS = 500;

interface ContentCacheStore {
  entries: Record<string, CacheEntry>;
  icons: Record<string, string>;
  put(key: string, e: Omit<CacheEntry, 'cachedAt'>): void;
  drop(key: string): void;
  putIcons(batch: Record<string, string>): void;
  clear(): void;
}

let clock = 0;
/** Strictly increasing store times, so two stores in one millisecond still have an order. */
const stamp = () => (clock = Math.max(clock + 1, Date.now()));

/** What the content lists loaded, per profile and type, for the window; at most 50 entries. */
export const useContentCache = create<ContentCacheStore>()((set) => ({
  entries: {},
  icons: {},
  put: (key, e) =>
    set((s) => {
      const entries = { ...s.entries, [key]: { ...e, cachedAt: stamp() } };
      const keys = Object.keys(entries);
      if (keys.length > MAX_ENTRIES) {
        const oldest = keys.reduce((a, b) => (entries[a].cachedAt <= entries[b].cachedAt ? a : b));
        delete entries[oldest];
      }
      return { entries };
    }),
  drop: (key) =>
    set((s) => {
      const entries = { ...s.entries };
      delete entries[key];
      return { entries };
    }),
  putIcons: (batch) =>
    set((s) => {
      const icons = { ...s.icons };
      for (const k of Object.keys(batch)) delete icons[k];
      Object.assign(icons, batch);
      const keys = Object.keys(icons);
      if (keys.length > MAX_ICONS) {
        const keep = new Set(Object.keys(batch));
        let excess = keys.length - MAX_ICONS;
        for (const k of keys) {
          if (excess <= 0) break;
          if (keep.has(k)) continue;
          delete icons[k];
          excess--;
        }
      }
      return { icons };
    }),
  clear: () => set({ entries: {}, icons: {} }),
}));

/** Duplicate keys of a load as the launcher log's warning text, or null when there are none. */
export function duplicateWarning(type: string, items: LocalContentItem[]): string | null {
  const counts = new Map<string, number>();
  for (const i of items) counts.set(i.filename, (counts.get(i.filename) ?? 0) + 1);
  const offenders = [...counts].filter(([, c]) => c > 1);
  if (offenders.length === 0) return null;
  const dupes = offenders.reduce((n, [, c]) => n + c - 1, 0);
  return `[${type}] ${dupes} duplicate item keys across ${items.length} items. Offenders: ${offenders
    .slice(0, 5)
    .map(([k, c]) => `${k} x${c}`)
    .join(', ')}`;
}
