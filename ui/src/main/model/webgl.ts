// Whether this window can draw the 3D model: the contexts are tried once per window, in the
// order webgl2, webgl, experimental-webgl; a lost context switches the window to the flat view.
import { log } from '../../shared/log';

let available: boolean | null = null;
const listeners = new Set<() => void>();

const CONTEXTS = ['webgl2', 'webgl', 'experimental-webgl'] as const;

/** A context of the first kind that works on the canvas, or null. */
export function createGlContext(canvas: HTMLCanvasElement, attributes: WebGLContextAttributes = {}): WebGLRenderingContext | WebGL2RenderingContext | null {
  for (const kind of CONTEXTS) {
    try {
      const ctx = canvas.getContext(kind, attributes) as WebGLRenderingContext | null;
      if (ctx) return ctx;
    } catch {
      /* the next kind */
    }
  }
  return null;
}

export function webglAvailable(): boolean {
  if (available === null) {
    try {
      const canvas = document.createElement('canvas');
      const ctx = createGlContext(canvas);
      available = !!ctx;
      (ctx?.getExtension('WEBGL_lose_context') as { loseContext(): void } | null)?.loseContext();
    } catch {
      available = false;
    }
  }
  return available;
}

/** A failure inside a 3D view: logged once per occasion, and the window draws flat from now on. */
export function webglFailed(label: string, error: unknown): void {
  log.warn(`[WebGL] ${label} failed, using the 2D fallback:`, error instanceof Error ? error.message : error);
  if (available !== false) {
    available = false;
    for (const fn of [...listeners]) fn();
  }
}

export function onWebglChange(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export const resetWebglForTests = (value: boolean | null = null) => (available = value);
