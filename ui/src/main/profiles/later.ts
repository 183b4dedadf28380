import { toast } from '../../shared/toast';
import { log } from '../../shared/log';

/**
 * Views that open later in the launcher's build-up (the import from other launchers): the
 * request is made as usual, and until the view exists the user sees the same answer a missing
 * backend command gives.
 */
export function showNotYetAvailable(view: string, toastId?: string): void {
  log.info(`${view} is not implemented yet`);
  toast.error(`Other error: ${view} is not implemented yet`, toastId ? { id: toastId } : undefined);
}
