// Still pictures of the model for the skin cards (and the start page without a live view):
// keyed by what they show, rendered once per key off screen with one shared renderer per
// size, and kept in the core's render cache on disk.
import { Box3, Vector3, WebGLRenderer } from 'three';
import { assetUrl, invoke } from '../../shared/bridge';
import { log } from '../../shared/log';
import { fetchJson } from './cosmetics';
import type { CosmeticInput } from './cosmetics';
import { dressRig, type FigureInput } from './figure';
import { parseAnimations, samplePose } from './animation';
import { newMolangContext, seededRandom } from './molang';
import { PlayerRig } from './scene';
import { SPECIAL_IDLE } from './idle';
import { EMOTE_HASHES } from './emoteHashes';
import { flatSkinDataUrl, loadImage, resolveVariant, imagePixels } from './skinTexture';
import { createGlContext, webglAvailable, webglFailed } from './webgl';

export const STILL_VERSION = '0.10.1-idle3';
export const RENDERER_IDLE_MS = 15_000;
export const FAILED_STILL = '/skins/default_steve_full.png';

export interface StillOptions extends FigureInput {
  emote?: string | null;
  emoteTime?: number;
  fit?: number;
  crop?: number;
  width?: number;
  height?: number;
  format?: 'png' | 'webp';
}

/** JSON text with object keys sorted and absent (undefined) values left out. */
export function canonicalJson(value: unknown): string {
  if (value === null || typeof value !== 'object') return JSON.stringify(value) ?? 'null';
  if (Array.isArray(value)) return `[${value.map((v) => (v === undefined ? 'null' : canonicalJson(v))).join(',')}]`;
  const entries = Object.entries(value as Record<string, unknown>)
    .filter(([, v]) => v !== undefined)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return `{${entries.map(([k, v]) => `${JSON.stringify(k)}:${canonicalJson(v)}`).join(',')}}`;
}

export async function sha1Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-1', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

const withDefaults = (o: StillOptions) => ({
  ...o,
  emote: o.emote === undefined ? SPECIAL_IDLE : o.emote,
  emoteTime: o.emoteTime ?? 2,
  fit: o.fit ?? 1.04,
  crop: o.crop ?? 0.02,
  width: o.width ?? 280,
  height: o.height ?? 560,
  format: o.format ?? 'png',
});

async function readText(url: string): Promise<string | null> {
  try {
    const r = await fetch(url);
    return r.ok ? await r.text() : null;
  } catch {
    return null;
  }
}

// An emote file's hash, read once per window and reader ("missing" when it cannot be read); the
// page's own emotes are known without reading them.
const emoteHashes = new WeakMap<(url: string) => Promise<string | null>, Map<string, Promise<string>>>();
function emoteHashOf(url: string, read: (url: string) => Promise<string | null>): Promise<string> {
  if (read === readText && Object.prototype.hasOwnProperty.call(EMOTE_HASHES, url)) return Promise.resolve(EMOTE_HASHES[url]);
  let byUrl = emoteHashes.get(read);
  if (!byUrl) emoteHashes.set(read, (byUrl = new Map()));
  let hash = byUrl.get(url);
  if (!hash) {
    hash = read(url).then((text) => (text === null ? 'missing' : sha1Hex(text)));
    byUrl.set(url, hash);
  }
  return hash;
}

/** The cache key of a still: SHA-1 of the canonical description of everything it shows. */
export async function stillKey(options: StillOptions, read: (url: string) => Promise<string | null> = readText): Promise<string> {
  const o = withDefaults(options);
  const { skin, emote, width, height, format, cosmetics, ...rest } = o;
  const emoteHash = emote ? await emoteHashOf(emote, read) : null;
  const described = {
    ...rest,
    v: STILL_VERSION,
    emote: emoteHash,
    w: width,
    h: height,
    format,
    skin: await sha1Hex(skin),
    cosmetics: (cosmetics ?? []).map((c: CosmeticInput) => ({ id: c.id, geo: c.urls.geo, texture: c.urls.texture, settings: c.urls.metadataJson })),
  };
  return sha1Hex(canonicalJson(described));
}

// One renderer per size, handed from render to render and disposed after it idled 15 s.
export interface StillRenderer {
  /** Draws the scene and answers the picture's bytes. */
  draw(rig: PlayerRig, type: string): Promise<Blob>;
  dispose(): void;
}
interface Shared {
  renderer: StillRenderer;
  queue: Promise<unknown>;
  timer: ReturnType<typeof setTimeout> | null;
}
const renderers = new Map<string, Shared>();
export const liveRendererCount = () => renderers.size;

function webglStillRenderer(w: number, h: number): StillRenderer {
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const attributes = { alpha: true, antialias: true, preserveDrawingBuffer: true, premultipliedAlpha: true };
  const context = createGlContext(canvas, attributes);
  if (!context) throw new Error('no WebGL context');
  const renderer = new WebGLRenderer({ canvas, context, ...attributes });
  renderer.setPixelRatio(1);
  renderer.setSize(w, h, false);
  renderer.setClearColor(0x000000, 0);
  return {
    draw: (rig, type) => {
      renderer.render(rig.scene, rig.camera);
      return toBlob(canvas, type);
    },
    dispose: () => {
      renderer.dispose();
      (context.getExtension('WEBGL_lose_context') as { loseContext(): void } | null)?.loseContext();
    },
  };
}
let makeRenderer: (w: number, h: number) => StillRenderer = webglStillRenderer;
/** Tests draw without WebGL (null restores the real renderer). */
export const setStillRendererForTests = (make: ((w: number, h: number) => StillRenderer) | null) => (makeRenderer = make ?? webglStillRenderer);

function sharedRenderer(w: number, h: number): Shared {
  const key = `${w}x${h}`;
  let s = renderers.get(key);
  if (!s) {
    s = { renderer: makeRenderer(w, h), queue: Promise.resolve(), timer: null };
    renderers.set(key, s);
  }
  if (s.timer) clearTimeout(s.timer);
  s.timer = null;
  return s;
}

function releaseLater(w: number, h: number) {
  const key = `${w}x${h}`;
  const s = renderers.get(key);
  if (!s) return;
  if (s.timer) clearTimeout(s.timer);
  s.timer = setTimeout(() => {
    renderers.delete(key);
    s.renderer.dispose();
  }, RENDERER_IDLE_MS);
}

/** Frames the dressed model: the camera backs off until its box fits the view, times `fit`. */
function frame(rig: PlayerRig, fit: number, crop: number) {
  rig.scene.updateMatrixWorld(true);
  const box = new Box3().setFromObject(rig.player);
  const size = box.getSize(new Vector3());
  const centre = box.getCenter(new Vector3());
  const fov = (rig.camera.fov * Math.PI) / 180;
  const byHeight = (size.y * fit * (1 - crop)) / 2 / Math.tan(fov / 2);
  const byWidth = (size.x * fit * (1 - crop)) / 2 / Math.tan(fov / 2) / rig.camera.aspect;
  rig.camera.position.set(centre.x, centre.y, centre.z + Math.max(byHeight, byWidth) + size.z / 2);
  rig.camera.lookAt(centre);
}

function toBlob(canvas: HTMLCanvasElement, type: string): Promise<Blob> {
  return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('empty picture'))), type));
}

async function base64Of(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

/** Draws the still off screen; the picture's bytes. */
async function renderWithWebgl(o: ReturnType<typeof withDefaults>): Promise<Blob> {
  const shared = sharedRenderer(o.width, o.height);
  const run = shared.queue.then(async () => {
    const rig = new PlayerRig();
    try {
      rig.camera.aspect = o.width / o.height;
      rig.camera.updateProjectionMatrix();
      await dressRig(rig, o);
      if (o.emote) {
        try {
          const anim = parseAnimations(await fetchJson(o.emote))[0];
          if (anim) {
            rig.applyPose(samplePose(anim, Math.min(o.emoteTime, anim.length || o.emoteTime), newMolangContext(seededRandom(1))));
          }
        } catch (e) {
          log.warn('Still emote left out:', e instanceof Error ? e.message : e);
        }
      }
      frame(rig, o.fit, o.crop);
      return await shared.renderer.draw(rig, o.format === 'webp' ? 'image/webp' : 'image/png');
    } finally {
      rig.dispose();
    }
  });
  shared.queue = run.catch(() => undefined);
  try {
    return await run;
  } finally {
    releaseLater(o.width, o.height);
  }
}

async function flatStill(o: ReturnType<typeof withDefaults>): Promise<string> {
  const img = await loadImage(o.skin);
  let pixels = null;
  if (o.variant === 'auto') pixels = imagePixels(img);
  return flatSkinDataUrl(img, resolveVariant(o.variant, pixels) === 'slim', o.height);
}

const memory = new Map<string, string>();
const running = new Map<string, Promise<string>>();
export const resetStillsForTests = () => {
  memory.clear();
  running.clear();
};

/**
 * The still's URL: from memory, a render of the same key already running, the disk cache, or a
 * new render stored in the cache (a data URL when storing fails). Without WebGL the flat
 * picture. A failure gives the default full-body picture.
 */
export function stillUrl(options: StillOptions): Promise<string> {
  const o = withDefaults(options);
  if (!webglAvailable()) return flatStill(o).catch((e) => {
    log.warn('Flat skin picture failed:', e instanceof Error ? e.message : e);
    return FAILED_STILL;
  });
  return stillKey(o).then((key) => {
    const known = memory.get(key);
    if (known) return known;
    let job = running.get(key);
    if (!job) {
      job = produce(key, o).finally(() => running.delete(key));
      running.set(key, job);
    }
    return job;
  }, () => FAILED_STILL);
}

async function produce(key: string, o: ReturnType<typeof withDefaults>): Promise<string> {
  try {
    const cached = await invoke<string | null>('get_cached_skin_render', { cacheKey: key, extension: o.format });
    if (typeof cached === 'string' && cached) {
      const url = assetUrl(cached);
      memory.set(key, url);
      return url;
    }
  } catch (e) {
    log.warn('Render cache not read:', e);
  }
  let blob: Blob;
  try {
    blob = await renderWithWebgl(o);
  } catch (e) {
    webglFailed('skin still', e);
    return flatStill(o).catch(() => FAILED_STILL);
  }
  const base64 = await base64Of(blob);
  let url: string;
  try {
    const path = await invoke<string>('store_skin_render', { cacheKey: key, extension: o.format, base64Data: base64 });
    url = assetUrl(path);
  } catch (e) {
    log.warn('[SkinPreview] Failed to cache render on disk:', e);
    // The page may show data: pictures, not blob: ones: the in-memory copy is a data URL.
    url = `data:image/${o.format};base64,${base64}`;
  }
  memory.set(key, url);
  return url;
}
