// Accent colour, corner radius and font, applied to a document as style variables.

export interface AccentColor {
  name: string;
  value: string;
  hoverValue: string;
  shadowValue: string;
  light: string;
  dark: string;
  isCustom?: boolean;
}

const preset = (name: string, value: string, hoverValue: string, light: string, dark: string): AccentColor => ({
  name,
  value,
  hoverValue,
  shadowValue: shadowOf(value),
  light,
  dark,
});

export function hexChannels(text: string): [number, number, number] | null {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(text.trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function shadowOf(value: string): string {
  const c = hexChannels(value);
  return c ? `rgba(${c[0]}, ${c[1]}, ${c[2]}, 0.5)` : 'rgba(0, 0, 0, 0.5)';
}

export const ACCENT_PRESETS: Record<string, AccentColor> = {
  crimson: preset('Crimson', '#e8314a', '#c4243b', '#ff5a6e', '#9f1a2c'),
  cyan: preset('Cyan', '#00B9E8', '#0099CC', '#22d3ee', '#0891b2'),
  blue: preset('Blue', '#4f8eff', '#3a7aff', '#60a5fa', '#2563eb'),
  purple: preset('Purple', '#9c5fff', '#8a4aff', '#a78bfa', '#7c3aed'),
  violet: preset('Violet', '#8b5cf6', '#7c3aed', '#a78bfa', '#6d28d9'),
  pink: preset('Pink', '#ec4899', '#db2777', '#f472b6', '#be185d'),
  green: preset('Green', '#10b981', '#059669', '#34d399', '#047857'),
  emerald: preset('Emerald', '#059669', '#047857', '#10b981', '#065f46'),
  teal: preset('Teal', '#14b8a6', '#0d9488', '#2dd4bf', '#0f766e'),
  orange: preset('Orange', '#f97316', '#ea580c', '#fb923c', '#c2410c'),
  amber: preset('Amber', '#f59e0b', '#d97706', '#fbbf24', '#b45309'),
  red: preset('Red', '#ef4444', '#dc2626', '#f87171', '#b91c1c'),
  rose: preset('Rose', '#f43f5e', '#e11d48', '#fb7185', '#be123c'),
  indigo: preset('Indigo', '#6366f1', '#4f46e5', '#818cf8', '#3730a3'),
  slate: preset('Slate', '#64748b', '#475569', '#94a3b8', '#334155'),
  steel: preset('Steel', '#8b9dc3', '#6b7fa3', '#a8b8d8', '#5a6b8a'),
  charcoal: preset('Charcoal', '#6b7280', '#4b5563', '#9ca3af', '#374151'),
};

const hex2 = (n: number) => n.toString(16).padStart(2, '0');
const toHex = (c: number[]) => `#${c.map(hex2).join('')}`;

export function darken(text: string, f: number): string {
  const c = hexChannels(text);
  return c ? toHex(c.map((v) => Math.floor(v * (1 - f)))) : text;
}

export function lighten(text: string, f: number): string {
  const c = hexChannels(text);
  return c ? toHex(c.map((v) => Math.min(255, Math.floor(v + (255 - v) * f)))) : text;
}

/** A user-picked colour: derived hover, shadow, light and dark shades. */
export function customAccent(text: string): AccentColor {
  const valid = hexChannels(text) !== null;
  const value = valid && !text.trim().startsWith('#') ? `#${text.trim()}` : text;
  return {
    name: 'Custom',
    value,
    hoverValue: darken(value, 0.1),
    shadowValue: shadowOf(value),
    light: lighten(value, 0.2),
    dark: darken(value, 0.2),
    isCustom: true,
  };
}

export function relativeLuminance([r, g, b]: [number, number, number]): number {
  const lin = (v: number) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function applyAccent(accent: AccentColor, root: HTMLElement = document.documentElement): void {
  const s = root.style;
  s.setProperty('--accent', accent.value);
  s.setProperty('--accent-hover', accent.hoverValue);
  s.setProperty('--accent-shadow', accent.shadowValue);
  s.setProperty('--accent-light', accent.light);
  s.setProperty('--accent-dark', accent.dark);
  const c = hexChannels(accent.value);
  if (c && /^#?[0-9a-fA-F]{6}$/.test(accent.value)) {
    s.setProperty('--accent-rgb', `${c[0]}, ${c[1]}, ${c[2]}`);
    s.setProperty('--accent-ch', `${c[0]} ${c[1]} ${c[2]}`);
    s.setProperty('--on-accent', relativeLuminance(c) > 0.36 ? '#141416' : '#ffffff');
  }
}

export const clampRadius = (r: number) => Math.min(14, Math.max(0, Number.isFinite(r) ? r : 6));

export function applyRadius(radius: number, root: HTMLElement = document.documentElement): void {
  root.style.setProperty('--r', `${radius}px`);
  root.style.setProperty('--border-radius', `${radius}px`);
  root.setAttribute('data-border-radius', String(radius));
  root.classList.toggle('radius-flat', radius === 0);
}

export interface FontPreset {
  name: string;
  smallcaps: string;
  title: string;
  display: string;
  stretch: string;
  adjust?: string;
  tracking?: string;
}

const same = (name: string, family: string, stretch: string, adjust?: string, tracking?: string): FontPreset => ({
  name,
  smallcaps: family,
  title: family,
  display: family,
  stretch,
  adjust,
  tracking,
});

export const FONT_PRESETS: Record<string, FontPreset> = {
  zarvo: same('RivedOvuzod', '"Archivo", system-ui, sans-serif', '116%', '0.5', '0'),
  inter: same('Inter', '"Inter", system-ui, sans-serif', '100%', '0.5', '0'),
  minecraft: {
    name: 'Minecraft',
    smallcaps: '"SmallCaps", monospace',
    title: '"MinecraftTen", sans-serif',
    display: '"MinecraftTen", "SmallCaps", sans-serif',
    stretch: '100%',
  },
  system: same('System', 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif', '100%'),
  mono: same('Mono', '"JetBrains Mono", ui-monospace, monospace', '100%'),
};

export function applyFont(fontId: string, customFamily: string, root: HTMLElement = document.documentElement): void {
  const s = root.style;
  if (fontId === 'custom' && customFamily.trim() !== '') {
    const family = `"${customFamily.trim()}", sans-serif`;
    s.setProperty('--font-smallcaps', family);
    s.setProperty('--font-minecraft', family);
    s.setProperty('--font-display', family);
    s.setProperty('--display-stretch', '100%');
    s.removeProperty('--font-adjust');
    s.removeProperty('--font-tracking');
    return;
  }
  const p = FONT_PRESETS[fontId] ?? FONT_PRESETS.zarvo;
  s.setProperty('--font-smallcaps', p.smallcaps);
  s.setProperty('--font-minecraft', p.title);
  s.setProperty('--font-display', p.display);
  s.setProperty('--display-stretch', p.stretch || '100%');
  if (p.adjust !== undefined) s.setProperty('--font-adjust', p.adjust);
  else s.removeProperty('--font-adjust');
  if (p.tracking !== undefined) s.setProperty('--font-tracking', p.tracking);
  else s.removeProperty('--font-tracking');
}
