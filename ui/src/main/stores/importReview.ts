import { create } from 'zustand';
import { errorText, invoke } from '../../shared/bridge';
import { log } from '../../shared/log';
import { toast } from '../../shared/toast';
import { t } from '../../i18n';

export type UnknownReason = 'no_hash' | 'not_on_platform' | 'bundled_file' | 'local_source';

/** What the core found in a pack file (keys as the core sends them; every part may be missing). */
export interface PackPreview {
  fileName?: string;
  filePath?: string;
  profileName?: string | null;
  group?: string | null;
  gameVersion?: string | null;
  loader?: string | null;
  modCount?: number;
  fileSize?: number;
  tandelPack?: { packId?: string; preselected?: boolean } | null;
  security?: {
    rejectedMods?: { displayName?: string }[];
    thirdPartyDownloadHosts?: string[];
    strippedJavaPath?: unknown;
    strippedJvmArgs?: unknown;
    strippedGameArgs?: string[];
    strippedProfileFlags?: string[];
  } | null;
  provenance?: { unknown?: { name?: string; reason?: UnknownReason }[]; verifiedCount?: number; incomplete?: boolean } | null;
  executableContent?: { scripts?: string[]; natives?: string[]; scriptCount?: number; nativeCount?: number } | null;
  [k: string]: unknown;
}

interface ImportReview {
  isOpen: boolean;
  isLoading: boolean;
  preview: PackPreview | null;
  filePath: string | null;
  close(): void;
}

/** The pack-file import review of this window (one at a time). */
export const useImportReview = create<ImportReview>()((set) => ({
  isOpen: false,
  isLoading: false,
  preview: null,
  filePath: null,
  close: () => set({ isOpen: false, isLoading: false, preview: null, filePath: null }),
}));

const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;

/**
 * Opens the review for a pack file: loading at once, then the core's preview of the file. An
 * answer for a path the review no longer shows is dropped.
 */
export async function requestImportReview(path: string): Promise<void> {
  useImportReview.setState({ isOpen: true, isLoading: true, preview: null, filePath: path });
  let preview: PackPreview;
  try {
    preview = (await invoke<PackPreview>('preview_import_pack', { filePathStr: path })) ?? {};
  } catch (e) {
    if (useImportReview.getState().filePath !== path) return;
    log.error(`[PackImport] Failed to preview '${path}': ${errorText(e)}`);
    useImportReview.getState().close();
    toast.error(t('import_review.read_failed', { error: errorText(e) }));
    return;
  }
  if (useImportReview.getState().filePath !== path) return;
  const rejected = Array.isArray(preview.security?.rejectedMods) ? preview.security.rejectedMods.length : 0;
  log.info(`[PackImport] Preview for '${preview.fileName ?? fileName(path)}': ${preview.modCount ?? 0} mods, ${rejected} rejected entries`);
  useImportReview.setState({ preview, isLoading: false });
}
