// Page-test stand-in for the window shell's bridge, installed before any page script runs.
// Answers a few commands with fixtures; every other command fails the way a backend command
// that is not built yet does. Records calls and security-policy violations for the test. A call
// whose arguments the launcher's handler would refuse (the command contract run.mjs puts in
// window.__TDX_CONTRACT__) is refused with the dispatcher's kind of text and reported.
(() => {
  const label = (() => {
    const page = location.pathname.split('/').pop() || 'index.html';
    return { 'index.html': 'main', 'minecraft-log-window.html': 'minecraft_log_window', 'updater.html': 'updater', 'clip-editor-window.html': 'clip_editor' }[page] ?? 'single_log_window_t';
  })();
  const profiles = [
    { id: '7d3c1a52-0000-4000-8000-000000000001', name: 'Survival 1.21', game_version: '1.21.1', loader: 'fabric', mod_count: 14, playtime_seconds: 9000 },
  ];
  const answers = {
    get_accounts: [],
    get_active_account: null,
    get_app_version: '0.1.0',
    get_launcher_api: window.__TDX_E2E_LAUNCHER_API__ ?? 'https://api.rivedovuzod.com/mod/api/launcher',
    get_processes: [],
    take_pending_deep_links: [],
    get_all_profiles_and_last_played: { all_profiles: profiles, last_played_profile_id: profiles[0].id },
    log_message_command: null,
  };
  window.__TDX_E2E__ = { calls: [], violations: [] };
  window.__TDX_TEST_HOOKS__ = {};
  document.addEventListener('securitypolicyviolation', (e) =>
    window.__TDX_E2E__.violations.push(`${e.violatedDirective} ${e.blockedURI}`),
  );
  const listeners = new Map();
  const contract = window.__TDX_CONTRACT__;
  const invoke = async (cmd, args = {}) => {
    window.__TDX_E2E__.calls.push({ cmd, args });
    const refused = contract ? contract.check(contract.table, cmd, args) : null;
    if (refused) {
      window.__tdxRefusedCall?.(refused);
      throw refused;
    }
    // A test may put answering functions in place before the page loads.
    const handler = window.__TDX_E2E__.handlers?.[cmd];
    if (typeof handler === 'function') return structuredClone(await handler(args));
    // A test may script more answers (or {__fail: error}) before the page loads, the file
    // dialog's among them.
    const scripted = window.__TDX_E2E__.answers ?? {};
    if (cmd.startsWith('plugin:') && !Object.prototype.hasOwnProperty.call(scripted, cmd)) return cmd === 'plugin:window|get_all_windows' ? [label] : null;
    if (Object.prototype.hasOwnProperty.call(scripted, cmd)) {
      const v = scripted[cmd];
      if (v && typeof v === 'object' && '__fail' in v) throw structuredClone(v.__fail);
      return structuredClone(v);
    }
    if (Object.prototype.hasOwnProperty.call(answers, cmd)) return structuredClone(answers[cmd]);
    throw { message: `Other error: ${cmd} is not implemented yet`, kind: 'Other' };
  };
  const listen = async (event, fn) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(fn);
    return () => listeners.get(event)?.delete(fn);
  };
  window.__TDX_E2E__.emit = (event, payload) => {
    for (const fn of listeners.get(event) ?? []) fn({ event, id: 1, payload });
  };
  Object.defineProperty(window, '__TDX__', {
    value: Object.freeze({
      invoke,
      listen,
      unlisten: async () => null,
      emit: async (event, payload) => invoke('plugin:event|emit', { event, payload }),
      emitTo: async (target, event, payload) => invoke('plugin:event|emit_to', { target, event, payload }),
      // A test may map file paths it answered to pictures the page can load.
      convertFileSrc: (p) => window.__TDX_E2E__.files?.[p] ?? `asset://localhost/${encodeURIComponent(p)}`,
      label,
      inShell: true,
    }),
  });
})();
