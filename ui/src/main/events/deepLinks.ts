import { invoke, listen, type UnlistenFn } from '../../shared/bridge';
import { log } from '../../shared/log';

type Handler = (payload: unknown) => void | Promise<void>;

const handlers = new Map<string, Handler>();
const live = new Map<string, Promise<UnlistenFn | null>>();
let pendingTaken = false;

/** Registers the handler of one deep-link event; the answer removes it if it is still this one. */
export function registerDeepLinkHandler(event: string, handler: Handler): () => void {
  handlers.set(event, handler);
  if (!live.has(event)) {
    live.set(
      event,
      listen(event, (e) => void runHandler(event, e.payload)).catch((err) => {
        log.error(`[deep-link] Failed to listen for ${event}:`, err);
        return null;
      }),
    );
  }
  return () => {
    if (handlers.get(event) === handler) handlers.delete(event);
  };
}

async function runHandler(event: string, payload: unknown) {
  const h = handlers.get(event);
  if (!h) {
    log.warn('[deep-link] No handler for pending deep link:', event);
    return;
  }
  try {
    await h(payload);
  } catch (e) {
    log.error(`[deep-link] Handler for ${event} failed:`, e);
  }
}

/** Links queued before the page was ready; fetched once per page load. */
export async function takePendingDeepLinks(): Promise<void> {
  if (pendingTaken) return;
  pendingTaken = true;
  try {
    const links = await invoke<{ event: string; payload: unknown }[]>('take_pending_deep_links');
    for (const link of links ?? []) await runHandler(link.event, link.payload);
  } catch (e) {
    log.error('[deep-link] Failed to take pending deep links:', e);
  }
}

/** For tests: a fresh page load. */
export function resetDeepLinksForTests() {
  pendingTaken = false;
  handlers.clear();
  live.clear();
}
