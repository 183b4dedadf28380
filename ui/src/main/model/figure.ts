// Dressing a rig from the model inputs: the skin (its variant read from the picture under
// "auto"), cape or elytra, cosmetics and the name tag.
import { CanvasTexture, Texture } from 'three';
import { log } from '../../shared/log';
import { imagePixels, loadImage, resolveVariant } from './skinTexture';
import { loadCosmetic, type CosmeticInput, type LoadedCosmetic } from './cosmetics';
import { buildGeometry, CAPE_GEOMETRY, cosmeticMaterial, ELYTRA_GEOMETRY, type PlayerRig } from './scene';

export interface FigureInput {
  skin: string;
  variant?: 'classic' | 'slim' | 'auto' | string;
  cosmetics?: CosmeticInput[];
  cape?: string | { texture: string; elytra?: boolean; mcmeta?: string } | null;
  nametag?: { text: string; iconUrl?: string | null; iconPlus?: boolean } | null;
}

export const DEFAULT_SKIN = '/skins/steve.png';

/** Loads the skin picture; a picture that does not load falls back to the default skin. */
async function skinImage(url: string): Promise<HTMLImageElement> {
  try {
    return await loadImage(url);
  } catch (e) {
    log.warn('Skin picture not loaded, using the default skin:', e instanceof Error ? e.message : e);
    return loadImage(DEFAULT_SKIN);
  }
}

function cropped(img: HTMLImageElement, w: number, h: number): Texture {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  c.getContext('2d')?.drawImage(img, 0, 0, w, h, 0, 0, w, h);
  return new CanvasTexture(c);
}

export interface Dressed {
  variant: 'slim' | 'classic';
  cosmetics: LoadedCosmetic[];
}

export async function dressRig(rig: PlayerRig, input: FigureInput): Promise<Dressed> {
  const img = await skinImage(input.skin);
  let pixels = null;
  if (input.variant === 'auto') {
    try {
      pixels = imagePixels(img);
    } catch {
      /* unreadable: classic */
    }
  }
  const variant = resolveVariant(input.variant, pixels);
  const texture = new Texture(img);
  rig.setSkin(texture, variant);
  rig.clearCosmetics();
  const [cosmetics, iconImg] = await Promise.all([
    Promise.all((input.cosmetics ?? []).map(loadCosmetic)),
    input.nametag?.iconUrl ? loadImage(input.nametag.iconUrl).catch(() => null) : Promise.resolve(null),
  ]);
  const loaded = cosmetics.filter((c): c is LoadedCosmetic => !!c);
  for (const c of loaded) rig.attach(c.geometry, c.input.type, c.settings);
  const cape = typeof input.cape === 'string' ? { texture: input.cape } : input.cape;
  if (cape?.texture) {
    try {
      const capeImg = await loadImage(cape.texture);
      const elytra = 'elytra' in cape && cape.elytra === true;
      const built = elytra
        ? buildGeometry(ELYTRA_GEOMETRY, cosmeticMaterial(new Texture(capeImg)), [64, 32])
        : buildGeometry(CAPE_GEOMETRY, cosmeticMaterial(cropped(capeImg, 22, 17)), [22, 17]);
      rig.attach(built, elytra ? 'ELYTRA' : 'CAPE');
    } catch (e) {
      log.warn('Cape left out:', e instanceof Error ? e.message : e);
    }
  }
  rig.setNameTag(input.nametag ? { text: input.nametag.text, icon: iconImg } : null);
  return { variant, cosmetics: loaded };
}
