import type { ShellBridge, ShellEvent } from '../shared/bridge';
import { setBridgeImplementation } from '../shared/bridge';

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

/**
 * A recording stand-in for the window shell: scripted answers or errors per command; a command
 * without a script fails like one the backend does not have yet.
 */
export function createMockBridge(label = 'main') {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const answers = new Map<string, { ok: boolean; value: Answer }>();
  const listeners = new Map<string, Set<(e: ShellEvent) => void>>();
  let nextId = 1;
  const bridge: ShellBridge = {
    invoke: async (cmd, args = {}) => {
      calls.push({ cmd, args });
      const a = answers.get(cmd);
      if (!a) {
        if (cmd.startsWith('plugin:') || cmd === 'log_message_command') return null;
        throw { message: `Other error: ${cmd} is not implemented yet`, kind: 'Other' };
      }
      const value = typeof a.value === 'function' ? await (a.value as (x: Record<string, unknown>) => unknown)(args) : a.value;
      if (!a.ok) throw value;
      return value;
    },
    listen: async (event, fn) => {
      // The recorder hands each listener whatever payload a test emits.
      const listener = fn as (e: ShellEvent) => void;
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(listener);
      return () => listeners.get(event)?.delete(listener);
    },
    emit: async (event, payload) => {
      calls.push({ cmd: 'plugin:event|emit', args: { event, payload } });
    },
    emitTo: async (target, event, payload) => {
      calls.push({ cmd: 'plugin:event|emit_to', args: { target, event, payload } });
    },
    convertFileSrc: (path) => `asset://localhost/${encodeURIComponent(path)}`,
    label,
    inShell: true,
  };
  const mock = {
    bridge,
    calls,
    answer(cmd: string, value: Answer) {
      answers.set(cmd, { ok: true, value });
      return mock;
    },
    fail(cmd: string, error: unknown) {
      answers.set(cmd, { ok: false, value: error });
      return mock;
    },
    /** Delivers an event to the page's listeners. */
    emit(event: string, payload: unknown) {
      for (const fn of [...(listeners.get(event) ?? [])]) fn({ event, id: nextId++, payload });
    },
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    callsOf: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    install() {
      setBridgeImplementation(bridge);
      return mock;
    },
  };
  return mock;
}

export type MockBridge = ReturnType<typeof createMockBridge>;

export const stateEvent = (p: Partial<{ event_id: string; event_type: string; target_id: string | null; message: string; progress: number | null; error: string | null }>) => ({
  event_id: 'e',
  event_type: 'task_progress',
  target_id: null,
  message: '',
  progress: null,
  error: null,
  ...p,
});
