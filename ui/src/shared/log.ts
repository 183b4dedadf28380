import { invoke } from './bridge';

type Level = 'debug' | 'info' | 'warn' | 'error';

function send(level: Level, message: string) {
  invoke('log_message_command', { level, message }).catch(() => undefined);
}

function text(parts: unknown[]): string {
  return parts
    .map((p) => {
      if (typeof p === 'string') return p;
      if (p instanceof Error) return p.message;
      try {
        return JSON.stringify(p);
      } catch {
        return String(p);
      }
    })
    .join(' ');
}

/** Writes to the page console and to the launcher's log; a failing send is ignored. */
export const log = {
  debug(...parts: unknown[]) {
    console.debug(...parts);
    send('debug', text(parts));
  },
  info(...parts: unknown[]) {
    console.info(...parts);
    send('info', text(parts));
  },
  warn(...parts: unknown[]) {
    console.warn(...parts);
    send('warn', text(parts));
  },
  error(...parts: unknown[]) {
    console.error(...parts);
    send('error', text(parts));
  },
};

/** Every page reports blocked loads of its security policy to the launcher log. */
export function reportPolicyViolations(doc: Document = document): void {
  doc.addEventListener('securitypolicyviolation', (e) => {
    log.error(`CSP violation: ${e.violatedDirective} blocked ${e.blockedURI || 'inline'} (${e.sourceFile || 'page'})`);
  });
}
