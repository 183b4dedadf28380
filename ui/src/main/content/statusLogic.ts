import { invoke } from '../../shared/bridge';
import { EMPTY_STATUS, primaryFile, type ContentStatus, type UnifiedVersion } from './installLogic';

export interface CheckRequest {
  project_id: string;
  project_type: string;
  request_id: string;
  version_id?: string;
  file_hash_sha1?: string;
  file_name?: string;
  game_version?: string;
  loader?: string;
  pack_version_number?: string;
}

export const projectRequest = (projectId: string, projectType: string, requestId = projectId): CheckRequest => ({
  project_id: projectId,
  project_type: projectType,
  request_id: requestId,
});

export function versionRequest(projectId: string, projectType: string, v: UnifiedVersion): CheckRequest {
  const file = primaryFile(v);
  const r: CheckRequest = { project_id: projectId, version_id: v.id, project_type: projectType, request_id: v.id };
  if (file?.hashes?.sha1) r.file_hash_sha1 = file.hashes.sha1;
  if (file) r.file_name = file.filename;
  if (v.game_versions[0]) r.game_version = v.game_versions[0];
  if (v.loaders[0]) r.loader = v.loaders[0];
  r.pack_version_number = v.version_number;
  return r;
}

/**
 * Statuses by request id: one batch query; when it fails, one query per request, and a failing
 * one counts as the empty status. Never fails.
 */
export async function checkStatuses(profileId: string, requests: CheckRequest[]): Promise<Record<string, ContentStatus>> {
  if (requests.length === 0) return {};
  try {
    const a = await invoke<{ results?: { request_id?: string; status: ContentStatus }[] }>('batch_check_content_installed', {
      params: { profile_id: profileId, requests },
    });
    const out: Record<string, ContentStatus> = {};
    for (const r of a?.results ?? []) if (r.request_id) out[r.request_id] = { ...EMPTY_STATUS, ...r.status };
    return out;
  } catch {
    const each = await Promise.all(
      requests.map(({ request_id: _id, ...params }) =>
        invoke<ContentStatus>('is_content_installed', { params: { profile_id: profileId, ...params } }).then(
          (s) => ({ ...EMPTY_STATUS, ...s }),
          () => EMPTY_STATUS,
        ),
      ),
    );
    return Object.fromEntries(requests.map((r, i) => [r.request_id, each[i]]));
  }
}
