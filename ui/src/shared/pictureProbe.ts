/**
 * Whether the window shows a picture at a web address. The window's picture policy (the
 * `img-src` hosts of its content policy, set by the core) decides which hosts a page may load
 * pictures from; a picture from any other host is blocked without a word. The engine itself is
 * asked: the picture is loaded as a page would load it, and a blocked load reports the policy
 * (a `securitypolicyviolation` event) as well as its failure.
 */
export type PictureProbe = 'shown' | 'refused' | 'failed';

const PROBE_LIMIT_MS = 10_000;

export function probePicture(url: string, limitMs = PROBE_LIMIT_MS): Promise<PictureProbe> {
  return new Promise((resolve) => {
    const img = new Image();
    let refused = false;
    let settled = false;
    const onViolation = (e: SecurityPolicyViolationEvent) => {
      // Some engines report only the blocked address's origin.
      if (e.blockedURI && sameOrigin(e.blockedURI, url)) refused = true;
    };
    const finish = (outcome: PictureProbe) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      document.removeEventListener('securitypolicyviolation', onViolation);
      img.onload = img.onerror = null;
      resolve(outcome);
    };
    const timer = setTimeout(() => finish(refused ? 'refused' : 'failed'), limitMs);
    document.addEventListener('securitypolicyviolation', onViolation);
    img.onload = () => finish('shown');
    // The policy's report may come just after the failure: it is waited for a moment.
    img.onerror = () => setTimeout(() => finish(refused ? 'refused' : 'failed'), 50);
    img.src = url;
  });
}

function sameOrigin(a: string, b: string): boolean {
  try {
    return new URL(a).origin === new URL(b).origin;
  } catch {
    return a === b;
  }
}

/** The host of an address, for messages ("" when it has none). */
export function addressHost(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return '';
  }
}
