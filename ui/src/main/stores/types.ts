export interface ImageSource {
  type: 'absolutePath' | 'relativePath' | 'relativeProfile' | 'url' | 'base64';
  [k: string]: unknown;
}

export interface Profile {
  id: string;
  name: string;
  game_version: string;
  loader: string;
  loader_version?: string | null;
  mods?: unknown[];
  mod_count?: number | null;
  playtime_seconds?: number | null;
  selected_tandel_pack_id?: string | null;
  sync_pack_ids?: string[] | null;
  banner?: { source?: ImageSource } | null;
  group?: string | null;
  [k: string]: unknown;
}

/** The "state_event" payload. */
export interface EventPayload {
  event_id: string;
  event_type: string;
  target_id: string | null;
  message: string;
  progress: number | null;
  error: string | null;
}

export interface ProcessMetadata {
  id?: string;
  profile_id: string;
  profile_name?: string;
  minecraft_version?: string;
  modloader?: string | null;
  modloader_version?: string | null;
  state?: unknown;
  start_time?: string;
  memory_max_mb?: number | null;
  profile_image_url?: string | null;
  account_uuid?: string | null;
  account_name?: string | null;
  log_session_id?: string | null;
  [k: string]: unknown;
}

export interface ExitRecord {
  profile_id: string;
  process_id: string;
  exit_code?: number | null;
  success: boolean;
  process_metadata?: ProcessMetadata | null;
  crash_report_content?: string | null;
}
