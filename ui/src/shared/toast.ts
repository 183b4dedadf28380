import { toast as sonner, type ExternalToast } from 'sonner';
import { log } from './log';

export interface ToastOptions {
  id?: string | number;
  duration?: number;
  description?: string;
  /** One button on the toast (a running job's "Cancel"); pressing it leaves the toast open. */
  action?: { label: string; onClick: () => void };
}

/** How long an outcome toast stays when its caller names no time. */
export const TOAST_DURATION_MS = 3000;

// What the launcher log keeps of the toasts: each one shown (a running job's once, not every
// progress figure) and each one closed, by id, at debug level. What a player saw and for how
// long can be read there afterwards.
const shown = new Map<string | number, string>();
const closed = (t: { id: string | number }) => {
  if (!shown.delete(t.id)) return;
  log.debug(`[toast] closed ${t.id}`);
};
// The button leaves its toast open. The toast library closes a toast whose button is pressed,
// and whatever replaces it by id in the 200 ms before it is gone (a cancelled job's outcome,
// answered at once) goes with it: the player would see the outcome flash. The job's own next
// state (its progress without the button, then its outcome) replaces the toast instead.
const keepOpen = (a: ToastOptions['action']) =>
  a && {
    label: a.label,
    onClick: (e: { preventDefault(): void }) => {
      e.preventDefault();
      a.onClick();
    },
  };

type Kind = 'success' | 'error' | 'warning' | 'info' | 'loading';
function show(kind: Kind, message: string, o: ToastOptions & ExternalToast): string | number {
  const options = 'action' in o ? { ...o, action: keepOpen(o.action) } : o;
  const id = sonner[kind](message, { ...options, onAutoClose: closed, onDismiss: closed });
  if (!(kind === 'loading' && shown.get(id) === 'loading')) {
    const time = o.duration !== Infinity ? `${o.duration} ms` : o.closeButton ? 'until closed' : 'until replaced';
    log.debug(`[toast] ${kind} ${id} (${time}): ${message}`);
  }
  shown.set(id, kind);
  return id;
}

// An outcome that replaces a running job's toast (same id) replaces it whole: the toast library
// keeps every option the new call leaves out, so the job's progress figure, its "Cancel" (or a
// close button) and its endless time would stay under "...imported successfully!" and the toast
// would never close.
const outcome = (o?: ToastOptions): ToastOptions & ExternalToast => ({
  description: undefined,
  action: undefined,
  closeButton: undefined,
  ...o,
  duration: o?.duration ?? TOAST_DURATION_MS,
});

// A warning that carries a reason is read, not glanced at: whatever its length, it stays until
// the player closes it with its close button (unless its caller names a time). Every other
// toast closes after its time.
const read = (o?: ToastOptions): ToastOptions & ExternalToast =>
  o?.description && o.duration === undefined ? { ...outcome(o), duration: Infinity, closeButton: true } : outcome(o);

/** The page's toasts; a shared id makes repeated outcomes of one subject replace each other. */
export const toast = {
  success: (message: string, o?: ToastOptions) => show('success', message, outcome(o)),
  error: (message: string, o?: ToastOptions) => show('error', message, outcome(o)),
  /** A warning with a description stays until the player closes it. */
  warning: (message: string, o?: ToastOptions) => show('warning', message, read(o)),
  info: (message: string, o?: ToastOptions) => show('info', message, outcome(o)),
  /** A running job: stays until an outcome with the same id replaces it (or it is dismissed). */
  loading: (message: string, o?: ToastOptions) => show('loading', message, { duration: Infinity, ...o }),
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
