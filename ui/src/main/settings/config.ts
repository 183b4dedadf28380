import { invoke } from '../../shared/bridge';

/** The launcher configuration as the settings dialog edits it; unknown fields pass through. */
export interface LauncherConfig {
  auto_check_updates?: boolean;
  enable_discord_presence?: boolean;
  is_experimental?: boolean;
  open_logs_after_starting?: boolean;
  hide_on_process_start?: boolean;
  concurrent_downloads?: number;
  concurrent_io_limit?: number;
  use_browser_based_login?: boolean;
  cache_natives_extraction?: boolean;
  custom_game_directory?: string | null;
  hooks?: Hooks;
  log_level?: string;
  [k: string]: unknown;
}

export interface Hooks {
  pre_launch: string | null;
  wrapper: string | null;
  post_exit: string | null;
  [k: string]: unknown;
}

/** A configuration read for editing: missing hooks become three empty ones. */
export function withHooks(config: LauncherConfig): LauncherConfig {
  if (config.hooks && typeof config.hooks === 'object') return config;
  return { ...config, hooks: { pre_launch: null, wrapper: null, post_exit: null } };
}

export type ConfigUpdate = (patch: Partial<LauncherConfig>) => void;

let pendingSaves: Promise<unknown> = Promise.resolve();

/**
 * Sends the whole configuration with `set_launcher_config`, after every save asked for before
 * it has ended: saves land in the order they were made, so an older copy never overwrites a
 * newer one, also when the dialog closes while one is still running.
 */
export function queueConfigSave(config: LauncherConfig): Promise<LauncherConfig | null> {
  const run = pendingSaves.then(() => invoke<LauncherConfig | null>('set_launcher_config', { config }));
  pendingSaves = run.catch(() => undefined);
  return run;
}

/** Settles once every save asked for so far has ended (reads wait for it, so they see it). */
export function savesSettled(): Promise<void> {
  return pendingSaves.then(() => undefined);
}
