// Cosmetics as the model takes them: the core's equipped-cosmetics answer turned into model
// inputs (local paths as asset-scheme URLs), their geometry, texture and animation loaded,
// and particle texture names resolved against the files a cosmetic ships.
import { Texture } from 'three';
import { assetUrl, invoke } from '../../shared/bridge';
import { log } from '../../shared/log';
import { loadImage } from './skinTexture';
import { buildGeometry, parseGeometry, type BuiltGeometry } from './geometry';
import { parseAnimations, type Animation } from './animation';
import { cosmeticMaterial } from './scene';
import { parseParticleEffect, type ParticleEffect } from './particles';

export interface ParticleData {
  jsonUrl: string;
  dir: string;
  particleFiles: string[];
}
export interface CosmeticInput {
  id: string;
  type: string;
  /** `metadataJson` is the cosmetic's metadata as the core answers it (an object), or the address of that file. */
  urls: { geo?: string; texture?: string; animation?: string; mcmeta?: string; metadataJson?: unknown; particles?: ParticleData[] };
}
export interface EquippedAnswer {
  cosmetics?: { cosmeticId?: string; name?: string; type?: string; urls?: Record<string, unknown> }[];
  customCapeHash?: string | null;
}

/** A URL the page can load: web, data and asset addresses and the page's own assets stay; file paths go through the asset scheme. */
export function loadableUrl(u: unknown): string | undefined {
  if (typeof u !== 'string' || !u) return undefined;
  if (/^(https?:|data:|asset:)/i.test(u) || /^\/(emotes|skins|cosmetics)\//.test(u)) return u;
  return assetUrl(u);
}

const localCopies = new Map<string, Promise<string>>();
/**
 * A web address of the maker's CDN or asset host as the local copy the core keeps of it (the page
 * policy admits neither host); other addresses, and one the core cannot copy, stay as they are.
 * Asked once per address and window.
 */
export function localAssetUrl(url: string): Promise<string> {
  if (!/^https?:/i.test(url)) return Promise.resolve(url);
  let copy = localCopies.get(url);
  if (!copy) {
    copy = invoke<string>('get_or_download_asset_model', { url }).then(
      (path) => (typeof path === 'string' && path ? assetUrl(path) : url),
      () => url,
    );
    localCopies.set(url, copy);
  }
  return copy;
}
export const resetLocalAssetsForTests = () => localCopies.clear();

export function equippedToInputs(answer: EquippedAnswer | null | undefined): CosmeticInput[] {
  const list = Array.isArray(answer?.cosmetics) ? answer.cosmetics : [];
  return list
    .filter((c) => c && typeof c.cosmeticId === 'string')
    .map((c) => {
      const u = c.urls ?? {};
      const particles = Array.isArray(u.particleData)
        ? (u.particleData as ParticleData[])
            .filter((p) => p && typeof p.jsonUrl === 'string')
            .map((p) => ({ jsonUrl: loadableUrl(p.jsonUrl)!, dir: typeof p.dir === 'string' ? p.dir : '', particleFiles: Array.isArray(p.particleFiles) ? p.particleFiles.map(String) : [] }))
        : undefined;
      return {
        id: c.cosmeticId!,
        type: typeof c.type === 'string' ? c.type : '',
        urls: {
          geo: loadableUrl(u.geo),
          texture: loadableUrl(u.texture),
          animation: loadableUrl(u.animation),
          mcmeta: loadableUrl(u.mcmeta),
          metadataJson: u.metadataJson && typeof u.metadataJson === 'object' ? u.metadataJson : loadableUrl(u.metadataJson),
          particles,
        },
      };
    });
}

/** A particle texture's URL: the name's last part (".png" added) in the cosmetic's particle folder when listed there. */
export function particleTextureUrl(texture: string, data: Pick<ParticleData, 'dir' | 'particleFiles'>): string {
  const bare = texture.replace(/^[^:]*:/, '');
  let name = bare.split('/').filter(Boolean).pop() ?? '';
  if (!/\.png$/i.test(name)) name += '.png';
  const listed = data.particleFiles.some((f) => f === name || f.split('/').pop() === name);
  return listed ? `${data.dir}particle/${name}` : `${data.dir}${name}`;
}

const MAX_JSON = 4 * 1024 * 1024;
const reported = new Set<string>();
export async function fetchJson(url: string): Promise<unknown> {
  const r = await fetch(await localAssetUrl(url));
  if (!r.ok) throw new Error(`${url}: HTTP ${r.status}`);
  const text = await r.text();
  if (text.length > MAX_JSON) throw new Error(`${url}: too large`);
  return JSON.parse(text);
}

export async function loadTexture(url: string): Promise<Texture> {
  const img = await loadImage(await localAssetUrl(url));
  const t = new Texture(img);
  t.needsUpdate = true;
  return t;
}

export interface CosmeticSettings {
  scale?: number;
  offset?: [number, number, number];
  color?: string;
}
export interface LoadedEffect {
  effect: ParticleEffect;
  texture: Texture | null;
}
export interface LoadedCosmetic {
  input: CosmeticInput;
  geometry: BuiltGeometry;
  animation: Animation | null;
  settings?: CosmeticSettings;
  effects: LoadedEffect[];
}

/** A cosmetic's particle effects; one that does not load is logged once and left out, the cosmetic stays. */
async function loadEffects(input: CosmeticInput): Promise<LoadedEffect[]> {
  const loaded = await Promise.all(
    (input.urls.particles ?? []).map(async (data) => {
      try {
        const effect = parseParticleEffect(await fetchJson(data.jsonUrl));
        const url = effect.texture ? loadableUrl(particleTextureUrl(effect.texture, data)) : undefined;
        const texture = url ? await loadTexture(url).catch(() => null) : null;
        return { effect, texture };
      } catch (e) {
        const key = `${input.id} ${data.jsonUrl}`;
        if (!reported.has(key)) {
          reported.add(key);
          log.warn(`Particle effect ${data.jsonUrl} of cosmetic ${input.id} left out:`, e instanceof Error ? e.message : e);
        }
        return null;
      }
    }),
  );
  return loaded.filter((e): e is LoadedEffect => !!e);
}

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
/** The placement a cosmetic's metadata gives in "defaultSettings": offset as {x, y, z} or [x, y, z], a colour as "#rrggbb" or a number. */
export function cosmeticSettings(meta: unknown): CosmeticSettings {
  const d = (meta as { defaultSettings?: Record<string, unknown> } | null)?.defaultSettings;
  if (!d || typeof d !== 'object') return {};
  const o = d.offset as Record<string, unknown> | unknown[] | undefined;
  const xyz = Array.isArray(o) ? o.slice(0, 3) : o && typeof o === 'object' ? [o.x, o.y, o.z] : null;
  const c = d.color;
  return {
    scale: num(d.scale),
    offset: xyz ? ([0, 1, 2].map((i) => num(xyz[i]) ?? 0) as [number, number, number]) : undefined,
    color: typeof c === 'string' && /^#?[0-9a-f]{6}$/i.test(c) ? `#${c.replace('#', '')}` : num(c) !== undefined ? `#${(num(c)! & 0xffffff).toString(16).padStart(6, '0')}` : undefined,
  };
}

/** Loads one cosmetic; one that does not load is logged once and left out (null). */
export async function loadCosmetic(input: CosmeticInput): Promise<LoadedCosmetic | null> {
  try {
    if (!input.urls.geo) return null;
    const [geoJson, texture, animJson, meta, effects] = await Promise.all([
      fetchJson(input.urls.geo),
      input.urls.texture ? loadTexture(input.urls.texture) : Promise.resolve(null),
      input.urls.animation ? fetchJson(input.urls.animation) : Promise.resolve(null),
      typeof input.urls.metadataJson === 'string' ? fetchJson(input.urls.metadataJson).catch(() => null) : Promise.resolve(input.urls.metadataJson ?? null),
      loadEffects(input),
    ]);
    const model = parseGeometry(geoJson);
    const tex = texture?.image as HTMLImageElement | undefined;
    const geometry = buildGeometry(model, cosmeticMaterial(texture), tex ? [model.description.texture_width ?? tex.naturalWidth, model.description.texture_height ?? tex.naturalHeight] : undefined);
    const animation = animJson ? (parseAnimations(animJson)[0] ?? null) : null;
    const settings = cosmeticSettings(meta);
    return { input, geometry, animation, settings, effects };
  } catch (e) {
    if (!reported.has(input.id)) {
      reported.add(input.id);
      log.warn(`Cosmetic ${input.id} left out:`, e instanceof Error ? e.message : e);
    }
    return null;
  }
}
