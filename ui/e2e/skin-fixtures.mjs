// Fixtures of the skins page tests and benchmark: skin textures made here, and a page script
// that signs Alex in with a skin library, keeps renders in the page's session storage across
// reloads and counts the WebGL contexts the page makes by their size.
import { png } from '../tools/png.mjs';

// A 64 x 64 skin texture in the given shirt colour (RGB); a slim one has transparent arm edges.
export function skinTexture(shirt, slim) {
  const edge = (x, y) => (x >= 50 && x < 52 && y >= 16 && y < 20) || (x >= 54 && x < 56 && y >= 20 && y < 32) || (x >= 42 && x < 44 && y >= 48 && y < 52) || (x >= 46 && x < 48 && y >= 52 && y < 64);
  return png(64, 64, (x, y) => {
    if (slim && edge(x, y)) return [0, 0, 0, 0];
    if (y < 16 && x < 32) return y < 10 ? [70, 40, 20, 255] : [200, 150, 120, 255];
    if (y >= 16 && y < 32 && x < 56) return x < 16 ? [50, 50, 140, 255] : [...shirt, 255];
    if (y >= 48 && x >= 16 && x < 48) return x < 32 ? [50, 50, 140, 255] : [...shirt, 255];
    return [0, 0, 0, 0];
  });
}

// Skin textures made here, each in its own colours, every second one slim.
export function skinTextures(n) {
  return Array.from({ length: n }, (_, i) => {
    const shirt = [(i * 53) % 256, (i * 97 + 80) % 256, (i * 31 + 160) % 256];
    const slim = i % 2 === 1;
    return { id: `skin-${i}`, name: `Skin ${String(i).padStart(2, '0')}`, variant: slim ? 'slim' : 'classic', base64_data: skinTexture(shirt, slim).toString('base64') };
  });
}

// Runs in the page (before its scripts): keep it self-contained.
export function skinLibraryInit([list, noGl]) {
  if (!sessionStorage.getItem('e2e-skins')) {
    localStorage.clear();
    sessionStorage.setItem('e2e-skins', '1');
  }
  const alex = { id: '1f2e3d4c-0000-4000-8000-00000000a1ex', username: 'alex', minecraft_username: 'Alex', active: true };
  const files = JSON.parse(sessionStorage.getItem('e2e-files') ?? '{}');
  window.__TDX_E2E__.files = files;
  const stats = (window.__gl = { live: {}, max: {}, made: 0 });
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
    if (/webgl/.test(kind)) {
      if (noGl) return null;
      const ctx = getContext.call(this, kind, ...rest);
      if (ctx && !this.__counted) {
        this.__counted = true;
        stats.made++;
        const size = `${this.width}x${this.height}`;
        stats.live[size] = (stats.live[size] ?? 0) + 1;
        stats.max[size] = Math.max(stats.max[size] ?? 0, stats.live[size]);
        const ext = ctx.getExtension('WEBGL_lose_context');
        if (ext) {
          const lose = ext.loseContext.bind(ext);
          ext.loseContext = () => {
            stats.live[size]--;
            lose();
          };
          const getExtension = ctx.getExtension.bind(ctx);
          ctx.getExtension = (name) => (name === 'WEBGL_lose_context' ? ext : getExtension(name));
        }
      }
      return ctx;
    }
    return getContext.call(this, kind, ...rest);
  };
  const textures = btoa(JSON.stringify({ textures: { SKIN: { url: 'http://textures.minecraft.net/texture/skin-1' } } }));
  window.__TDX_E2E__.handlers = {
    get_accounts: () => [alex],
    get_active_account: () => alex,
    refresh_permissions: () => null,
    get_granted_permissions: () => [],
    get_all_skins: () => list,
    get_user_skin_data: () => ({ id: alex.id, name: 'Alex', properties: [{ name: 'textures', value: textures }] }),
    get_face_avatar: () => null,
    set_discord_state: () => null,
    get_cached_skin_render: ({ cacheKey, extension }) => {
      const path = `/rc/${cacheKey}.${extension}`;
      return files[path] ? path : null;
    },
    store_skin_render: ({ cacheKey, extension, base64Data }) => {
      const path = `/rc/${cacheKey}.${extension}`;
      files[path] = `data:image/${extension};base64,${base64Data}`;
      sessionStorage.setItem('e2e-files', JSON.stringify(files));
      return path;
    },
  };
}
