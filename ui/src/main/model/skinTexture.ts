// What a skin texture tells on its own: its model variant under "auto", and the flat front
// view drawn when the page has no WebGL.

export interface Pixels {
  width: number;
  height: number;
  /** RGBA, row by row. */
  data: Uint8ClampedArray | Uint8Array;
}

const ARM_EDGES: [number, number, number, number][] = [
  [50, 16, 2, 4],
  [54, 20, 2, 12],
  [42, 48, 2, 4],
  [46, 52, 2, 12],
];

/** "slim" when the four arm-edge areas (scaled to the texture) are fully transparent, else "classic". */
export function detectVariant(img: Pixels): 'slim' | 'classic' {
  if (img.width < 64 || img.height < 64) return 'classic';
  const s = img.width / 64;
  for (const [x, y, w, h] of ARM_EDGES) {
    for (let py = Math.floor(y * s); py < Math.floor((y + h) * s); py++)
      for (let px = Math.floor(x * s); px < Math.floor((x + w) * s); px++) {
        if (img.data[(py * img.width + px) * 4 + 3] !== 0) return 'classic';
      }
  }
  return 'slim';
}

export const resolveVariant = (variant: string | undefined, img: Pixels | null): 'slim' | 'classic' =>
  variant === 'slim' ? 'slim' : variant === 'auto' && img ? detectVariant(img) : 'classic';

/** One copy from the texture (sx, sy, w, h) to the flat picture at (dx, dy). */
export interface Blit {
  sx: number;
  sy: number;
  w: number;
  h: number;
  dx: number;
  dy: number;
}

/**
 * The flat front view's copies, base layer before overlays: arm width × 2 + 8 wide, 32 high.
 * A 64 × 32 texture borrows the right limbs for the left ones and has no body overlays.
 */
export function flatLayout(width: number, height: number, slim: boolean): { width: number; height: number; blits: Blit[] } {
  const legacy = width === 64 && height === 32;
  if (!(width === 64 && (height === 64 || height === 32))) throw new Error(`flat skin: ${width}x${height} is not a Minecraft skin texture`);
  const arm = slim ? 3 : 4;
  const W = arm * 2 + 8;
  const head = arm;
  const body = arm;
  const rightArm = 0;
  const leftArm = arm + 8;
  const rightLeg = arm;
  const leftLeg = arm + 4;
  const base: Blit[] = [
    { sx: 8, sy: 8, w: 8, h: 8, dx: head, dy: 0 },
    { sx: 20, sy: 20, w: 8, h: 12, dx: body, dy: 8 },
    { sx: 44, sy: 20, w: arm, h: 12, dx: rightArm, dy: 8 },
    legacy ? { sx: 44, sy: 20, w: arm, h: 12, dx: leftArm, dy: 8 } : { sx: 36, sy: 52, w: arm, h: 12, dx: leftArm, dy: 8 },
    { sx: 4, sy: 20, w: 4, h: 12, dx: rightLeg, dy: 20 },
    legacy ? { sx: 4, sy: 20, w: 4, h: 12, dx: leftLeg, dy: 20 } : { sx: 20, sy: 52, w: 4, h: 12, dx: leftLeg, dy: 20 },
  ];
  const overlays: Blit[] = [{ sx: 40, sy: 8, w: 8, h: 8, dx: head, dy: 0 }];
  if (!legacy)
    overlays.push(
      { sx: 20, sy: 36, w: 8, h: 12, dx: body, dy: 8 },
      { sx: 44, sy: 36, w: arm, h: 12, dx: rightArm, dy: 8 },
      { sx: 52, sy: 52, w: arm, h: 12, dx: leftArm, dy: 8 },
      { sx: 4, sy: 36, w: 4, h: 12, dx: rightLeg, dy: 20 },
      { sx: 4, sy: 52, w: 4, h: 12, dx: leftLeg, dy: 20 },
    );
  return { width: W, height: 32, blits: [...base, ...overlays] };
}

/** Loads a picture (data URL or address) as an image element. */
export function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(`skin picture not loaded: ${url.slice(0, 80)}`));
    img.src = url;
  });
}

export function imagePixels(img: HTMLImageElement): Pixels {
  const c = document.createElement('canvas');
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const g = c.getContext('2d', { willReadFrequently: true });
  if (!g) throw new Error('no 2D canvas');
  g.drawImage(img, 0, 0);
  const d = g.getImageData(0, 0, c.width, c.height);
  return { width: d.width, height: d.height, data: d.data };
}

/** The flat picture as a PNG data URL, scaled without smoothing to fit the height. */
export function flatSkinDataUrl(img: HTMLImageElement, slim: boolean, outHeight: number): string {
  const layout = flatLayout(img.naturalWidth, img.naturalHeight, slim);
  const scale = Math.max(1, Math.floor(outHeight / layout.height));
  const c = document.createElement('canvas');
  c.width = layout.width * scale;
  c.height = layout.height * scale;
  const g = c.getContext('2d');
  if (!g) throw new Error('no 2D canvas');
  g.imageSmoothingEnabled = false;
  for (const b of layout.blits) g.drawImage(img, b.sx, b.sy, b.w, b.h, b.dx * scale, b.dy * scale, b.w * scale, b.h * scale);
  return c.toDataURL('image/png');
}
