import { compareVersionsDesc, type TagGameVersion } from './searchLogic';
import { EMPTY_STATUS, type ContentStatus, type UnifiedVersion } from './installLogic';

// What the version list of a search hit computes without showing anything: the game versions
// its list offers, and the statuses after a delete.

/** The game-version list's own state of one hit: kept while the hit is shown, forgotten by every new search. */
export interface HitDropdown {
  showAllGameVersions: boolean;
  gameVersionSearchTerm: string;
}
export const START_DROPDOWN: HitDropdown = { showAllGameVersions: false, gameVersionSearchTerm: '' };

/** "1.21.1", "1.8", "1.20": the form of a release number, for game versions the tag list does not name. */
const RELEASE_FORM = /^\d+\.\d+(\.\d+)?$/;

/** A game version counts as a release when the tag list says so; one it does not name, by its form. */
export function isRelease(version: string, tags: TagGameVersion[]): boolean {
  const tag = tags.find((t) => t.version === version);
  return tag ? tag.version_type === 'release' : RELEASE_FORM.test(version);
}

/**
 * The entries of a hit's game-version list: the game versions of its loaded versions, newest
 * first. Unless "Show All Versions" is ticked, only those ticked in the sidebar (when any are)
 * and, unless the sidebar shows snapshots, only releases; then those containing the typed text
 * (case-insensitive).
 */
export function gameVersionOptions(
  versions: Pick<UnifiedVersion, 'game_versions'>[],
  o: { sidebarVersions: string[]; sidebarSnapshots: boolean; tags: TagGameVersion[]; dropdown: HitDropdown },
): string[] {
  let all = [...new Set(versions.flatMap((v) => v.game_versions))].sort(compareVersionsDesc);
  if (!o.dropdown.showAllGameVersions) {
    if (o.sidebarVersions.length > 0) all = all.filter((g) => o.sidebarVersions.includes(g));
    if (!o.sidebarSnapshots) all = all.filter((g) => isRelease(g, o.tags));
  }
  const q = o.dropdown.gameVersionSearchTerm.trim().toLowerCase();
  return q ? all.filter((g) => g.toLowerCase().includes(q)) : all;
}

type Statuses = Record<string, ContentStatus>;
const notInstalled = (s: ContentStatus | undefined): ContentStatus => ({ ...(s ?? EMPTY_STATUS), is_installed: false, is_enabled: null });

/**
 * After one version left a profile: that version is not installed (its curated-pack flags kept);
 * the project is not either once no other loaded version of it is still installed there.
 */
export function afterVersionRemoved(old: Statuses, projectId: string, versions: Pick<UnifiedVersion, 'id'>[], removed: string): Statuses {
  const next = { ...old, [removed]: notInstalled(old[removed]) };
  const still = versions.some((x) => x.id !== removed && next[x.id]?.is_installed);
  if (!still && next[projectId]) next[projectId] = { ...next[projectId], is_installed: false };
  return next;
}

/** After the project left a sync pack: neither it nor any of its loaded versions is in the pack. */
export function afterProjectRemoved(old: Statuses, projectId: string, versions: Pick<UnifiedVersion, 'id'>[]): Statuses {
  const next = { ...old, [projectId]: notInstalled(old[projectId]) };
  for (const v of versions) next[v.id] = notInstalled(old[v.id]);
  return next;
}
