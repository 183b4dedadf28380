// Pure parts of the skins page: the saved skin record, the launcher's record of the applied skin,
// the account's texture details and the library's order and search.

export interface MinecraftSkin {
  id: string;
  name: string;
  variant: 'classic' | 'slim' | string;
  base64_data: string;
}

/** The launcher's own record of the skin it last knew applied to the active player (`get_active_skin`). */
export interface AppliedSkin {
  base64_data: string;
  variant: string;
}

/** The picture itself, without a data-URL head or line breaks. */
const texture = (base64: string) => base64.replace(/^data:[^,]*,/, '').replace(/\s+/g, '');

/**
 * Whether the saved skin is the one the record names: the same picture in the same model. The
 * library's ids are its own and never those of the services' textures, so only the picture tells.
 */
export function isAppliedSkin(skin: MinecraftSkin, applied: AppliedSkin | null | undefined): boolean {
  if (!applied || typeof applied.base64_data !== 'string' || !applied.base64_data) return false;
  return texture(skin.base64_data) === texture(applied.base64_data) && skin.variant === applied.variant;
}

export interface UserSkinData {
  properties?: { name?: string; value?: string }[];
}

/**
 * The id of the account's current skin texture: the last segment of the "SKIN" URL without its
 * extension; `error` when the textures property does not decode.
 */
export function currentTextureId(profile: UserSkinData | null | undefined): { id: string | null; error: boolean } {
  const prop = profile?.properties?.find((p) => p?.name === 'textures');
  if (!prop || typeof prop.value !== 'string') return { id: null, error: false };
  try {
    const json = JSON.parse(atob(prop.value));
    const url = json?.textures?.SKIN?.url;
    if (typeof url !== 'string') return { id: null, error: false };
    const segment = url.split('?')[0].split('/').filter(Boolean).pop() ?? '';
    return { id: segment.replace(/\.[^.]*$/, '') || null, error: false };
  } catch {
    return { id: null, error: true };
  }
}

export const sortSkins = (skins: MinecraftSkin[]) => [...skins].sort((a, b) => a.name.localeCompare(b.name));

export function filterSkins(skins: MinecraftSkin[], search: string): MinecraftSkin[] {
  const q = search.trim().toLowerCase();
  return q ? skins.filter((s) => s.name.toLowerCase().includes(q)) : skins;
}

export const skinDataUrl = (base64: string) => (base64.startsWith('data:') ? base64 : `data:image/png;base64,${base64}`);
