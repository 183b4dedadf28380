import { useEffect } from 'react';
import { errorText, invoke } from '../shared/bridge';
import { log } from '../shared/log';
import { useLogStore } from './logStore';

export const READ_INTERVAL_MS = 700;

/**
 * Reads a session log at once and then every 700 ms; a tick that finds a read in flight is
 * skipped, so reads never overlap. Answers a stop function.
 */
export function startLogReader(sessionId: string, processId: string): () => void {
  let cursor = 0;
  let inFlight = false;
  let stopped = false;
  const tick = async () => {
    if (inFlight || stopped) return;
    inFlight = true;
    try {
      const r = await invoke<{ cursor: number; output: string; new_file: boolean }>('get_process_log_cursor', {
        sessionId,
        cursor,
        follow: true,
      });
      if (stopped) return;
      const store = useLogStore.getState();
      if (r.new_file) store.clearProcess(processId);
      store.appendOutput(processId, r.output ?? '');
      cursor = r.cursor;
    } catch (e) {
      log.error(`[useProcessLogCursor] poll for session ${sessionId} failed: ${errorText(e)}`);
    } finally {
      inFlight = false;
    }
  };
  void tick();
  const timer = setInterval(() => void tick(), READ_INTERVAL_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

export function useProcessLogCursor(sessionId: string | null | undefined, processId: string | null | undefined) {
  useEffect(() => {
    if (!sessionId || !processId) return;
    return startLogReader(sessionId, processId);
  }, [sessionId, processId]);
}
