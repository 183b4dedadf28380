import { t } from '../../../i18n';
import { loaderName } from '../newProfileLogic';

export interface DetectedLauncher {
  launcher: string;
  root: string;
  displayName: string;
  instancesDir: string;
  instanceCount: number;
  autoDetected: boolean;
}

export type UnsupportedReason = 'no_game_version' | 'unknown_loader' | 'unreadable' | 'no_game_directory';

export interface ExternalInstance {
  launcher: string;
  root: string;
  instanceDir: string;
  name: string;
  gameVersion?: string | null;
  loader: string;
  modCount?: number | null;
  lastPlayed?: string | null;
  iconPath?: string | null;
  unsupported?: UnsupportedReason | null;
  /** The loader as the other launcher names it, when this launcher does not know it. */
  unknownLoader?: string | null;
}

export interface Bucket {
  key: string;
  entryCount: number;
  bytes: number;
  defaultSelected: boolean;
}

export type CopySelection = Record<string, boolean>;

export const launcherKey = (l: { launcher: string; root: string }) => `${l.launcher}::${l.root}`;

/** The copy selection of an import without review. */
export const startSelection = (): CopySelection => ({
  mods: true,
  config: true,
  options: true,
  saves: true,
  resourcepacks: true,
  shaderpacks: true,
  screenshots: false,
  allowExecutableContent: false,
});

/** The copy selection of a reviewed instance: each bucket on when chosen by default and not empty. */
export function reviewSelection(buckets: Bucket[]): CopySelection {
  const s: CopySelection = { allowExecutableContent: false };
  for (const b of buckets) s[b.key] = b.defaultSelected && b.entryCount > 0;
  return s;
}

export const selectedBytes = (buckets: Bucket[], s: CopySelection) => buckets.reduce((sum, b) => sum + (s[b.key] ? b.bytes : 0), 0);

/** Few launchers or few instances: all open; otherwise only the first. */
export function foldedAtStart(launchers: DetectedLauncher[]): Set<string> {
  const total = launchers.reduce((n, l) => n + (l.instanceCount || 0), 0);
  if (launchers.length <= 2 || total <= 8) return new Set();
  return new Set(launchers.slice(1).map(launcherKey));
}

const REASONS: Record<UnsupportedReason, string> = {
  no_game_version: 'launcher_import.unsupported_no_version',
  unknown_loader: 'launcher_import.unsupported_loader',
  unreadable: 'launcher_import.unsupported_unreadable',
  no_game_directory: 'launcher_import.unsupported_no_dir',
};
export const unsupportedText = (r: UnsupportedReason) => t(REASONS[r] ?? 'launcher_import.unsupported_unreadable');

/** The loader of a listed instance: an unknown one by the name its launcher gives it, never as vanilla. */
export const instanceLoader = (i: Pick<ExternalInstance, 'loader' | 'unknownLoader'>) => i.unknownLoader?.trim() || loaderName(i.loader);

/** What can be picked: supported and not imported in this window already. */
export const selectable = (i: ExternalInstance, imported: Record<string, string>) => !i.unsupported && !imported[i.instanceDir];

/** A warning of the core in the user's words; other texts unchanged. */
export function warningText(w: string): string {
  if (w.startsWith('unknown_loader:')) return t('launcher_import.warning_unknown_loader', { loader: w.slice('unknown_loader:'.length) });
  if (w.startsWith('skipped_symlink:')) return t('launcher_import.warning_symlink', { path: w.slice('skipped_symlink:'.length) });
  if (w === 'copy_plan_truncated') return t('launcher_import.warning_truncated');
  if (w.startsWith('left_out_name:')) return t('launcher_import.warning_left_out_name', { path: w.slice('left_out_name:'.length) });
  const folder = /^left_out_folder:(\d+):(.*)$/s.exec(w);
  if (folder) return t('launcher_import.warning_left_out_folder', { count: Number(folder[1]), path: folder[2] });
  if (w.startsWith('left_out_more:')) return t('launcher_import.warning_left_out_more', { count: Number(w.slice('left_out_more:'.length)) });
  return w;
}

export const matches = (i: ExternalInstance, needle: string) =>
  !needle || i.name.toLowerCase().includes(needle) || (i.gameVersion ?? '').toLowerCase().includes(needle);

export const BUCKET_LABELS: Record<string, string> = {
  mods: 'launcher_import.bucket_mods',
  config: 'launcher_import.bucket_config',
  options: 'launcher_import.bucket_options',
  saves: 'launcher_import.bucket_saves',
  resourcepacks: 'launcher_import.bucket_resourcepacks',
  shaderpacks: 'launcher_import.bucket_shaderpacks',
  screenshots: 'launcher_import.bucket_screenshots',
};

/** The outcome line of a queue of imports. */
export function queueResult(done: number, failed: number, stopped: boolean): string {
  if (stopped) return t('launcher_import.queue_stopped', { done });
  if (failed > 0) return t('launcher_import.queue_mixed', { done, failed });
  if (done === 0) return t('launcher_import.queue_nothing');
  return t('launcher_import.queue_done', { count: done });
}
