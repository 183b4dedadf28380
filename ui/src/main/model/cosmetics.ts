// Cosmetics as the model takes them: the core's equipped-cosmetics answer turned into model
// inputs (local paths as asset-scheme URLs), their geometry, texture and animation loaded,
// and particle texture names resolved against the files a cosmetic ships.
import { Texture } from 'three';
import { assetUrl } from '../../shared/bridge';
import { log } from '../../shared/log';
import { loadImage } from './skinTexture';
import { buildGeometry, parseGeometry, type BuiltGeometry } from './geometry';
import { parseAnimations, type Animation } from './animation';
import { cosmeticMaterial } from './scene';

export interface ParticleData {
  jsonUrl: string;
  dir: string;
  particleFiles: string[];
}
export interface CosmeticInput {
  id: string;
  type: string;
  urls: { geo?: string; texture?: string; animation?: string; mcmeta?: string; metadataJson?: string; particles?: ParticleData[] };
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
          metadataJson: loadableUrl(u.metadataJson),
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
export async function fetchJson(url: string): Promise<unknown> {
  const r = await fetch(url);
  if (!r.ok) throw new Error(`${url}: HTTP ${r.status}`);
  const text = await r.text();
  if (text.length > MAX_JSON) throw new Error(`${url}: too large`);
  return JSON.parse(text);
}

export async function loadTexture(url: string): Promise<Texture> {
  const img = await loadImage(url);
  const t = new Texture(img);
  t.needsUpdate = true;
  return t;
}

export interface LoadedCosmetic {
  input: CosmeticInput;
  geometry: BuiltGeometry;
  animation: Animation | null;
  settings?: { scale?: number; offset?: [number, number, number] };
}

const reported = new Set<string>();
/** Loads one cosmetic; one that does not load is logged once and left out (null). */
export async function loadCosmetic(input: CosmeticInput): Promise<LoadedCosmetic | null> {
  try {
    if (!input.urls.geo) return null;
    const [geoJson, texture, animJson, meta] = await Promise.all([
      fetchJson(input.urls.geo),
      input.urls.texture ? loadTexture(input.urls.texture) : Promise.resolve(null),
      input.urls.animation ? fetchJson(input.urls.animation) : Promise.resolve(null),
      input.urls.metadataJson ? fetchJson(input.urls.metadataJson).catch(() => null) : Promise.resolve(null),
    ]);
    const model = parseGeometry(geoJson);
    const tex = texture?.image as HTMLImageElement | undefined;
    const geometry = buildGeometry(model, cosmeticMaterial(texture), tex ? [model.description.texture_width ?? tex.naturalWidth, model.description.texture_height ?? tex.naturalHeight] : undefined);
    const animation = animJson ? (parseAnimations(animJson)[0] ?? null) : null;
    const defaults = (meta as { defaultSettings?: { scale?: unknown; offset?: unknown } } | null)?.defaultSettings;
    const settings = {
      scale: typeof defaults?.scale === 'number' ? defaults.scale : undefined,
      offset: Array.isArray(defaults?.offset) ? (defaults.offset.slice(0, 3).map(Number) as [number, number, number]) : undefined,
    };
    return { input, geometry, animation, settings };
  } catch (e) {
    if (!reported.has(input.id)) {
      reported.add(input.id);
      log.warn(`Cosmetic ${input.id} left out:`, e instanceof Error ? e.message : e);
    }
    return null;
  }
}
