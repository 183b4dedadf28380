/**
 * Picture loads for the page tests. jsdom loads no picture, so `Image` is replaced by one that
 * loads, fails, or is blocked by the window's picture policy (reported as the engine reports it:
 * a `securitypolicyviolation` event naming the blocked origin, then the load's failure).
 *
 *   const restore = stubPictureLoads({ refusedHosts: ['evil.example'] });
 */
export function stubPictureLoads(policy: { refusedHosts?: string[]; failing?: string[] } = {}): () => void {
  const original = globalThis.Image;
  class FakeImage {
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    private address = '';
    get src() {
      return this.address;
    }
    set src(url: string) {
      this.address = url;
      setTimeout(() => {
        const u = new URL(url);
        if (policy.refusedHosts?.includes(u.host)) {
          document.dispatchEvent(Object.assign(new Event('securitypolicyviolation'), { blockedURI: u.origin, effectiveDirective: 'img-src' }));
          this.onerror?.();
        } else if (policy.failing?.includes(url)) this.onerror?.();
        else this.onload?.();
      }, 0);
    }
  }
  globalThis.Image = FakeImage as unknown as typeof Image;
  return () => {
    globalThis.Image = original;
  };
}
