import { assetUrl, invoke } from '../../shared/bridge';
import { log } from '../../shared/log';

/** Stills are drawn this wide (height by the video's shape) as JPEG of this quality. */
const STILL_WIDTH = 320;
const STILL_QUALITY = 0.8;
/** The core keeps no still above 2 MiB; a frame that large is not sent at all. */
const STILL_MAX_BYTES = 2 * 1024 * 1024;
/** A clip that does not give a frame within this time gets no still. */
const STILL_TIMEOUT_MS = 15000;

/** Where the still is taken: one second in, or the middle of a shorter clip. */
export function stillTime(duration: number): number {
  return Number.isFinite(duration) && duration > 0 ? Math.min(1, duration / 2) : 0;
}

/** One frame of the clip at `path`, drawn in the page, as JPEG bytes. */
export function grabStill(path: string, timeoutMs = STILL_TIMEOUT_MS): Promise<Uint8Array> {
  return new Promise<Uint8Array>((resolve, reject) => {
    const v = document.createElement('video');
    // The asset scheme answers with the app's origin allowed, so the canvas stays readable.
    v.crossOrigin = 'anonymous';
    v.muted = true;
    v.preload = 'auto';
    let over = false;
    const finish = (fn: () => void) => {
      if (over) return;
      over = true;
      clearTimeout(timer);
      v.removeAttribute('src');
      v.load();
      fn();
    };
    const timer = setTimeout(() => finish(() => reject(new Error('the clip gave no frame in time'))), timeoutMs);
    v.addEventListener('error', () => finish(() => reject(new Error('the clip could not be read'))), { once: true });
    v.addEventListener(
      'loadeddata',
      () => {
        v.addEventListener(
          'seeked',
          () => {
            const width = STILL_WIDTH;
            const height = v.videoWidth > 0 && v.videoHeight > 0 ? Math.max(1, Math.round((width * v.videoHeight) / v.videoWidth)) : 180;
            const canvas = document.createElement('canvas');
            canvas.width = width;
            canvas.height = height;
            const g = canvas.getContext('2d');
            if (!g) return finish(() => reject(new Error('no canvas to draw on')));
            try {
              g.drawImage(v, 0, 0, width, height);
              canvas.toBlob(
                (blob) => {
                  if (!blob) return finish(() => reject(new Error('the frame could not be encoded')));
                  blob.arrayBuffer().then(
                    (b) => finish(() => resolve(new Uint8Array(b))),
                    (e) => finish(() => reject(e)),
                  );
                },
                'image/jpeg',
                STILL_QUALITY,
              );
            } catch (e) {
              finish(() => reject(e));
            }
          },
          { once: true },
        );
        v.currentTime = stillTime(v.duration);
      },
      { once: true },
    );
    v.src = assetUrl(path);
  });
}

export interface StillDeps {
  grab(path: string): Promise<Uint8Array>;
  /** Stores the still beside the clip; answers the still's own path. */
  save(path: string, jpeg: Uint8Array): Promise<string>;
  done(path: string, thumbnail: string): void;
}

export const defaultStillDeps = (done: StillDeps['done']): StillDeps => ({
  grab: (path) => grabStill(path),
  save: (path, jpeg) => invoke<string>('clip_save_thumbnail', { path, jpeg: Array.from(jpeg) }),
  done,
});

/**
 * Makes the stills of clips that have none, one clip at a time (each a video to decode), and
 * each clip at most once while the page is open: a clip that gives no still keeps its empty tile.
 */
export function createStillMaker(deps: StillDeps) {
  const seen = new Set<string>();
  const queue: string[] = [];
  let running = false;
  let stopped = false;
  const pump = async () => {
    if (running) return;
    running = true;
    while (queue.length > 0 && !stopped) {
      const path = queue.shift()!;
      try {
        const jpeg = await deps.grab(path);
        if (stopped) break;
        if (jpeg.length < 2 || jpeg[0] !== 0xff || jpeg[1] !== 0xd8) throw new Error('the frame is not a JPEG');
        if (jpeg.length > STILL_MAX_BYTES) throw new Error(`the still is ${Math.floor(jpeg.length / 1024)} KB`);
        const saved = await deps.save(path, jpeg);
        if (!stopped && typeof saved === 'string' && saved) deps.done(path, saved);
      } catch (e) {
        log.warn(`Could not make a still for ${path}:`, e);
      }
    }
    running = false;
  };
  return {
    /** Queues the clips not asked for before. */
    want(paths: string[]) {
      for (const p of paths)
        if (!seen.has(p)) {
          seen.add(p);
          queue.push(p);
        }
      void pump();
    },
    stop() {
      stopped = true;
      queue.length = 0;
    },
  };
}
