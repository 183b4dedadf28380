// Dressing a rig from the model inputs: the skin (its variant read from the picture under
// "auto"), cape or elytra, cosmetics and the name tag.
import { CanvasTexture, Texture } from 'three';
import { log } from '../../shared/log';
import { imagePixels, loadImage, resolveVariant } from './skinTexture';
import { loadCosmetic, localAssetUrl, type CosmeticInput, type LoadedCosmetic } from './cosmetics';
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

/** Dresses the rig; `animate` gives the cosmetics their own animations and particles (the live view's). */
export async function dressRig(rig: PlayerRig, input: FigureInput, animate = false): Promise<Dressed> {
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
  // A cape from the outfit comes as a texture without geometry: it wears the built-in cape.
  const isCape = (c: CosmeticInput) => c.type.toUpperCase() === 'CAPE' && !c.urls.geo && !!c.urls.texture;
  const outfitCape = (input.cosmetics ?? []).find(isCape);
  const [cosmetics, iconImg] = await Promise.all([
    Promise.all((input.cosmetics ?? []).filter((c) => !isCape(c)).map(loadCosmetic)),
    input.nametag?.iconUrl ? localAssetUrl(input.nametag.iconUrl).then(loadImage).catch(() => null) : Promise.resolve(null),
  ]);
  const loaded = cosmetics.filter((c): c is LoadedCosmetic => !!c);
  for (const c of loaded) {
    rig.attach(c.geometry, c.input.type, c.settings);
    if (animate) rig.animate(c.geometry, c.animation, c.effects);
  }
  const cape = outfitCape ? { texture: outfitCape.urls.texture!, mcmeta: outfitCape.urls.mcmeta } : typeof input.cape === 'string' ? { texture: input.cape } : input.cape;
  if (cape?.texture) {
    try {
      const capeImg = await loadImage(await localAssetUrl(cape.texture));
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
