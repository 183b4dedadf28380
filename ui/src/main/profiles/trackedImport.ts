import { errorText, listen, type UnlistenFn } from '../../shared/bridge';
import { log } from '../../shared/log';
import { toast } from '../../shared/toast';
import { t } from '../../i18n';
import { useProfileStore } from '../stores/profiles';
import type { EventPayload } from '../stores/types';

/** Texts of one kind of import; each has the pack-file wording as its default. */
export interface TrackedImportTexts {
  progress?: string;
  success?: string;
  error?: (error: string) => string;
  cancelled?: string;
  alreadyRunning?: string;
}

export interface TrackedImport<T> {
  /** What must not be imported twice at once: the file path or the instance folder. */
  key: string;
  /** The file or instance name the toasts and log lines show. */
  label: string;
  /** The import itself, given its fresh event id. */
  job(eventId: string): Promise<T>;
  /** Asks the core to stop the job with this event id; without it the toast has no Cancel. */
  cancel?(eventId: string): Promise<unknown>;
  texts?: TrackedImportTexts;
  onProgress?(progress: number, message: string): void;
  onSuccess?(answer: T): void;
  onError?(error: string): void;
  onCancelled?(): void;
  /** Reload the profile list after a success (default yes). */
  reloadProfiles?: boolean;
  toastId?: string;
}

const DISK_SPACE = 'insufficient disk space';

/**
 * Runs one long import with a progress toast fed by its own `task_progress` events; the answer
 * of the job, or nothing when it failed or was cancelled. In every case the key is free again
 * and the event listener gone when this returns.
 */
export async function runTrackedImport<T>(o: TrackedImport<T>): Promise<T | undefined> {
  const store = useProfileStore.getState();
  const texts = o.texts ?? {};
  if (store.isImporting(o.key)) {
    toast.error(texts.alreadyRunning ?? t('import_review.already_importing'));
    return undefined;
  }
  const eventId = crypto.randomUUID();
  const toastId = o.toastId ?? `tracked-import-${eventId}`;
  const progressText = texts.progress ?? t('import_review.importing', { fileName: o.label });
  store.addImportingPath(o.key);

  let cancelRequested = false;
  let percent = 0;
  const showProgress = () =>
    toast.loading(progressText, {
      id: toastId,
      description: `${percent}%`,
      action: o.cancel && !cancelRequested ? { label: t('import_review.cancel'), onClick: () => void requestCancel() } : undefined,
    });
  const requestCancel = async () => {
    if (cancelRequested || !o.cancel) return;
    cancelRequested = true;
    showProgress();
    log.info(`[TrackedImport] Cancelling '${o.label}'`);
    try {
      await o.cancel(eventId);
    } catch (e) {
      log.error(`[TrackedImport] Cancel failed: ${errorText(e)}`);
    }
  };

  let stop: UnlistenFn | null = null;
  try {
    showProgress();
    stop = await listen<EventPayload>('state_event', (e) => {
      const p = e.payload;
      if (p?.event_type !== 'task_progress' || p.event_id !== eventId) return;
      const fraction = typeof p.progress === 'number' && Number.isFinite(p.progress) ? p.progress : 0;
      percent = Math.round(Math.min(1, Math.max(0, fraction)) * 100);
      o.onProgress?.(fraction, p.message ?? '');
      showProgress();
    });
    const answer = await o.job(eventId);
    log.info(`[TrackedImport] Finished '${o.label}'`);
    toast.success(texts.success ?? t('import_review.imported', { fileName: o.label }), { id: toastId, duration: 3000 });
    if (o.reloadProfiles !== false) await useProfileStore.getState().fetchProfiles();
    o.onSuccess?.(answer);
    return answer;
  } catch (e) {
    const error = errorText(e);
    if (cancelRequested || error.toLowerCase().includes('cancelled')) {
      log.info(`[TrackedImport] Cancelled '${o.label}'`);
      toast.info(texts.cancelled ?? t('import_review.cancelled', { name: o.label }), { id: toastId, duration: 3000 });
      o.onCancelled?.();
      return undefined;
    }
    log.error(`[TrackedImport] Failed '${o.label}': ${error}`);
    if (error.toLowerCase().includes(DISK_SPACE))
      toast.error(`${error}\n\n${t('import_review.disk_space_tip')}`, { id: toastId, duration: 8000 });
    else toast.error(texts.error ? texts.error(error) : t('import_review.import_failed', { error }), { id: toastId });
    o.onError?.(error);
    return undefined;
  } finally {
    stop?.();
    useProfileStore.getState().removeImportingPath(o.key);
  }
}
