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

/** Runs `work` after everything queued before it has ended; a failure does not stop the queue. */
function enqueue<T>(work: () => Promise<T>): Promise<T> {
  const run = pendingSaves.then(work);
  pendingSaves = run.catch(() => undefined);
  return run;
}

/**
 * Sends the whole configuration with `set_launcher_config`, after every save asked for before
 * it has ended: saves land in the order they were made, so an older copy never overwrites a
 * newer one, also when the dialog closes while one is still running.
 */
export function queueConfigSave(config: LauncherConfig): Promise<LauncherConfig | null> {
  return enqueue(() => invoke<LauncherConfig | null>('set_launcher_config', { config }));
}

/**
 * Reads the configuration, changes it and writes it back as one step of the save queue: the
 * read happens after every earlier save has landed, so two quick changes of different fields
 * both stay (each reads what the one before it wrote).
 */
export function queueConfigPatch(patch: (config: LauncherConfig) => LauncherConfig): Promise<LauncherConfig | null> {
  return enqueue(async () => {
    const config = await invoke<LauncherConfig | null>('get_launcher_config');
    return invoke<LauncherConfig | null>('set_launcher_config', { config: patch(config ?? {}) });
  });
}

/** Reads the configuration once every save asked for so far has ended, so it sees them. */
export function queueConfigRead(): Promise<LauncherConfig | null> {
  return enqueue(() => invoke<LauncherConfig | null>('get_launcher_config'));
}
