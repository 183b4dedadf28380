import { toast as sonner } from 'sonner';

export interface ToastOptions {
  id?: string | number;
  duration?: number;
  description?: string;
  /** One button on the toast (a running job's "Cancel"). */
  action?: { label: string; onClick: () => void };
}

/** How long an outcome toast stays when its caller names no time. */
export const TOAST_DURATION_MS = 3000;

// An outcome that replaces a running job's toast (same id) replaces it whole: the toast library
// keeps every option the new call leaves out, so the job's progress figure, its "Cancel" and its
// endless time would stay under "...imported successfully!" and the toast would never close.
const outcome = (o?: ToastOptions): ToastOptions => ({
  description: undefined,
  action: undefined,
  ...o,
  duration: o?.duration ?? TOAST_DURATION_MS,
});

/** The page's toasts; a shared id makes repeated outcomes of one subject replace each other. */
export const toast = {
  success: (message: string, o?: ToastOptions) => sonner.success(message, outcome(o)),
  error: (message: string, o?: ToastOptions) => sonner.error(message, outcome(o)),
  warning: (message: string, o?: ToastOptions) => sonner.warning(message, outcome(o)),
  info: (message: string, o?: ToastOptions) => sonner.info(message, outcome(o)),
  /** A running job: stays until an outcome with the same id replaces it (or it is dismissed). */
  loading: (message: string, o?: ToastOptions) => sonner.loading(message, { duration: Infinity, ...o }),
  promise: <T>(
    work: Promise<T>,
    texts: { loading: string; success: string | ((v: T) => string); error: string | ((e: unknown) => string) },
    o?: ToastOptions,
  ) => {
    sonner.promise(work, { ...texts, ...o });
    return work;
  },
  dismiss: (id?: string | number) => sonner.dismiss(id),
};
