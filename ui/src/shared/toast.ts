import { toast as sonner } from 'sonner';

export interface ToastOptions {
  id?: string | number;
  duration?: number;
  description?: string;
  /** One button on the toast (a running job's "Cancel"). */
  action?: { label: string; onClick: () => void };
}

/** The page's toasts; a shared id makes repeated outcomes of one subject replace each other. */
export const toast = {
  success: (message: string, o?: ToastOptions) => sonner.success(message, o),
  error: (message: string, o?: ToastOptions) => sonner.error(message, o),
  warning: (message: string, o?: ToastOptions) => sonner.warning(message, o),
  info: (message: string, o?: ToastOptions) => sonner.info(message, o),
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
