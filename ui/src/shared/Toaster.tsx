import { Toaster as Sonner } from 'sonner';
import { TOAST_DURATION_MS } from './toast';

/** One toaster per page, bottom right. */
export function GlobalToaster() {
  return (
    <Sonner
      position="bottom-right"
      gap={8}
      duration={TOAST_DURATION_MS}
      theme="dark"
      toastOptions={{ unstyled: true, classNames: { toast: 'tdx-toast', success: 'tdx-toast-success', error: 'tdx-toast-error', loading: 'tdx-toast-loading', warning: 'tdx-toast-warning' } }}
    />
  );
}
