import { t } from '../../i18n';
import { formatDiskSize } from '../profile/pageLogic';
import type { PackPreview, UnknownReason } from '../stores/importReview';

/** A text of at most `max` characters; a longer one is cut and ends with "…". */
export function cut(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length <= max ? text : `${chars.slice(0, max - 1).join('')}…`;
}

export const FILE_NAME_MAX = 44;
export const ENTRY_MAX = 120;

/** File name, game version and loader, mod count and size: the present parts. */
export function reviewSubtitle(p: PackPreview): string {
  const parts: string[] = [];
  if (p.fileName) parts.push(cut(p.fileName, FILE_NAME_MAX));
  const game = [p.gameVersion, p.loader].filter((x): x is string => typeof x === 'string' && x !== '').join(' ');
  if (game) parts.push(game);
  if (typeof p.modCount === 'number') parts.push(t('import_review.mods', { count: p.modCount }));
  if (typeof p.fileSize === 'number' && p.fileSize > 0) parts.push(formatDiskSize(p.fileSize));
  return parts.join('  ·  ');
}

/** Every group an existing profile uses plus the pack's suggestion, sorted by name. */
export function groupChoices(profileGroups: (string | null | undefined)[], suggested: string | null | undefined): string[] {
  const all = new Set<string>();
  for (const g of [...profileGroups, suggested]) if (typeof g === 'string' && g.trim()) all.add(g);
  return [...all].sort((a, b) => a.localeCompare(b));
}

const REASONS: Record<UnknownReason, string> = {
  no_hash: 'import_review.reason_no_hash',
  not_on_platform: 'import_review.reason_not_on_platform',
  bundled_file: 'import_review.reason_bundled_file',
  local_source: 'import_review.reason_local_source',
};

export interface ScreeningBlock {
  kind: 'natives' | 'scripts' | 'hosts' | 'unknown';
  title: string;
  text: string;
  entries: string[];
}

const list = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const count = (n: unknown, fallback: number) => (typeof n === 'number' && n >= 0 ? n : fallback);

/** The blocks of the screening panel; none for a clean pack. */
export function screeningBlocks(p: PackPreview): ScreeningBlock[] {
  const blocks: ScreeningBlock[] = [];
  const exe = p.executableContent ?? {};
  const natives = list(exe.natives);
  const nativeCount = count(exe.nativeCount, natives.length);
  if (nativeCount > 0)
    blocks.push({ kind: 'natives', title: t('import_review.natives', { count: nativeCount }), text: t('import_review.natives_text'), entries: natives.map((x) => cut(x, ENTRY_MAX)) });
  const scripts = list(exe.scripts);
  const scriptCount = count(exe.scriptCount, scripts.length);
  if (scriptCount > 0)
    blocks.push({ kind: 'scripts', title: t('import_review.scripts', { count: scriptCount }), text: t('import_review.scripts_text'), entries: scripts.map((x) => cut(x, ENTRY_MAX)) });
  const hosts = list(p.security?.thirdPartyDownloadHosts);
  if (hosts.length > 0)
    blocks.push({ kind: 'hosts', title: t('import_review.hosts', { count: hosts.length }), text: t('import_review.hosts_text'), entries: hosts.map((x) => cut(x, ENTRY_MAX)) });
  const unknown = Array.isArray(p.provenance?.unknown) ? p.provenance.unknown : [];
  if (unknown.length > 0) {
    const text = p.provenance?.incomplete
      ? t('import_review.unknown_incomplete')
      : `${t('import_review.unknown_verified', { count: count(p.provenance?.verifiedCount, 0) })} ${t('import_review.unknown_unmatched', { count: unknown.length })}`;
    const entries = unknown.map((u) => {
      const reason = u.reason && REASONS[u.reason] ? t(REASONS[u.reason]) : String(u.reason ?? '');
      return `${cut(String(u.name ?? ''), ENTRY_MAX)} - ${reason}`;
    });
    blocks.push({ kind: 'unknown', title: t('import_review.unknown', { count: unknown.length }), text, entries });
  }
  return blocks;
}

const FLAGS: Record<string, string> = {
  is_standard_version: 'import_review.flag_is_standard_version',
  use_shared_minecraft_folder: 'import_review.flag_use_shared_minecraft_folder',
  preferred_account_id: 'import_review.flag_preferred_account_id',
  banner: 'import_review.flag_banner',
  background: 'import_review.flag_background',
};

const present = (v: unknown) => v !== undefined && v !== null && v !== false && v !== '';

/** The lines of "removed from this pack:"; none when the screening removed nothing. */
export function removedLines(p: PackPreview): string[] {
  const s = p.security ?? {};
  const lines: string[] = [];
  if (present(s.strippedJavaPath)) lines.push(t('import_review.removed_java'));
  if (present(s.strippedJvmArgs) || list(s.strippedGameArgs).length > 0) lines.push(t('import_review.removed_args'));
  for (const m of Array.isArray(s.rejectedMods) ? s.rejectedMods : [])
    lines.push(t('import_review.removed_mod', { name: cut(String(m?.displayName ?? ''), ENTRY_MAX) }));
  for (const flag of list(s.strippedProfileFlags)) if (FLAGS[flag]) lines.push(t(FLAGS[flag]));
  return lines;
}

/** The arguments of `import_profile` for the reviewed file (without the event id). */
export function importArgs(filePath: string, name: string, group: string, useFeatures: boolean, packId: string | undefined) {
  const args: Record<string, unknown> = {
    filePathStr: filePath,
    nameOverride: name.trim(),
    groupOverride: group.trim(),
    clearTandelPack: !useFeatures,
  };
  if (useFeatures && packId) args.tandelPackId = packId;
  return args;
}
