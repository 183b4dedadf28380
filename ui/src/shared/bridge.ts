// The one module that talks to the window shell. Every command, event and own-window
// operation of every page goes through here; tests put a recording mock in place of the shell.

export type EventTarget = { kind: 'Any' } | { kind: 'AnyLabel'; label: string } | string;

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

/** What the shell's bootstrap script puts on the page as `window.__TDX__`. */
export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>;
  listen<T>(
    event: string,
    fn: (e: ShellEvent<T>) => void,
    options?: { target?: EventTarget },
  ): Promise<() => unknown>;
  unlisten?(event: string, eventId: number): Promise<unknown>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  emitTo(target: EventTarget, event: string, payload?: unknown): Promise<unknown>;
  convertFileSrc(path: string, protocol?: string): string;
  label: string;
  inShell: boolean;
}

declare global {
  interface Window {
    __TDX__?: ShellBridge;
  }
}

let replacement: ShellBridge | null = null;

// Outside the shell (a plain browser) every command fails plainly instead of hanging.
const outside: ShellBridge = {
  invoke: (cmd) => Promise.reject({ message: `${cmd} is not available outside the launcher`, kind: 'Other' }),
  listen: () => Promise.resolve(() => undefined),
  emit: () => Promise.resolve(),
  emitTo: () => Promise.resolve(),
  convertFileSrc: (path, protocol = 'asset') => `${protocol}://localhost/${encodeURIComponent(path)}`,
  label: 'main',
  inShell: false,
};

function shell(): ShellBridge {
  if (replacement) return replacement;
  if (typeof window !== 'undefined' && window.__TDX__) return window.__TDX__;
  return outside;
}

/** Tests swap the shell for a mock (null restores the page's own). */
export function setBridgeImplementation(bridge: ShellBridge | null): void {
  replacement = bridge;
}

/** What the launcher would refuse in a call, or null; the answer to a refused call. */
export type CallCheck = (cmd: string, args: Record<string, unknown>) => string | null;
let callCheck: CallCheck | null = null;

/**
 * Tests hold every command call against the launcher's command contract: a call its handler
 * would refuse is refused with the dispatcher's text before it reaches the test's bridge.
 */
export function setCallCheck(check: CallCheck | null): void {
  callCheck = check;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    const refused = callCheck?.(cmd, args ?? {});
    if (refused) return Promise.reject(refused);
    return shell().invoke(cmd, args ?? {}) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Subscribes for the life of the caller; the answer removes the subscription. */
export async function listen<T = unknown>(
  event: string,
  handler: (e: ShellEvent<T>) => void,
  options?: { target?: EventTarget },
): Promise<UnlistenFn> {
  const remove = await shell().listen(event, handler, options);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    try {
      Promise.resolve(remove()).catch((e) => console.warn(`Failed to unlisten ${event}:`, e));
    } catch (e) {
      console.warn(`Failed to unlisten ${event}:`, e);
    }
  };
}

export function emit(event: string, payload?: unknown): Promise<unknown> {
  return shell().emit(event, payload);
}

export function emitTo(target: EventTarget, event: string, payload?: unknown): Promise<unknown> {
  return shell().emitTo(target, event, payload);
}

export function windowLabel(): string {
  return shell().label;
}

export function isInShell(): boolean {
  return shell().inShell === true;
}

/** A local file path as a URL the page may load (the shell's asset scheme). */
export function assetUrl(path: string): string {
  return shell().convertFileSrc(path);
}

/** Operations on the page's own window. */
export const ownWindow = {
  show: () => invoke<void>('plugin:window|show'),
  close: () => invoke<void>('plugin:window|close'),
  minimize: () => invoke<void>('plugin:window|minimize'),
  unminimize: () => invoke<void>('plugin:window|unminimize'),
  toggleMaximize: () => invoke<void>('plugin:window|toggle_maximize'),
  setFocus: () => invoke<void>('plugin:window|set_focus'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  startDragging: () => invoke<void>('plugin:window|start_dragging'),
  startResizeDragging: (direction: string) => invoke<void>('plugin:window|start_resize_dragging', { value: direction }),
  allWindows: () => invoke<string[]>('plugin:window|get_all_windows'),
};

export function exitProcess(code = 0): Promise<void> {
  return invoke<void>('plugin:process|exit', { code });
}

export function writeClipboardText(text: string): Promise<void> {
  return invoke<void>('plugin:clipboard-manager|write_text', { text });
}

export function openUrl(url: string): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url });
}

/** Opens a local file or folder with the system's handler. */
export function openPath(path: string): Promise<void> {
  return invoke<void>('plugin:opener|open_path', { path });
}

/** Shows a file or folder selected in the system's file manager. */
export function revealItemInDir(path: string): Promise<void> {
  return invoke<void>('plugin:opener|reveal_item_in_dir', { path });
}

/** Puts a PNG picture on the clipboard (the file's bytes). */
export function writeClipboardImage(png: Uint8Array): Promise<void> {
  return invoke<void>('plugin:clipboard-manager|write_image', { image: Array.from(png) });
}

export interface FileDialogOptions {
  title?: string;
  /** The folder (or file) the dialog starts at. */
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: { name: string; extensions: string[] }[];
}

/** The native open dialog: the chosen path, or null when the user cancelled. */
export async function openFileDialog(options: FileDialogOptions): Promise<string | null> {
  const answer = await invoke<string | string[] | null>('plugin:dialog|open', { options });
  if (Array.isArray(answer)) return answer[0] ?? null;
  return typeof answer === 'string' ? answer : null;
}

/**
 * The text the UI shows for a failed command: the message of an error or error-like object,
 * an "error" text field, else the JSON text of the object, else the value as text.
 */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (e !== null && typeof e === 'object') {
    const o = e as Record<string, unknown>;
    if (typeof o.message === 'string') return o.message;
    if (typeof o.error === 'string') return o.error;
    try {
      const text = JSON.stringify(e);
      if (text === undefined) return '[Unable to parse error object]';
      return text;
    } catch {
      return '[Unable to parse error object]';
    }
  }
  return String(e);
}

/** The native open dialog for several files or folders: the chosen paths (none when cancelled). */
export async function openFileDialogMany(options: Omit<FileDialogOptions, 'multiple'>): Promise<string[]> {
  const answer = await invoke<string | string[] | null>('plugin:dialog|open', { options: { ...options, multiple: true } });
  if (Array.isArray(answer)) return answer.filter((p) => typeof p === 'string');
  return typeof answer === 'string' ? [answer] : [];
}
