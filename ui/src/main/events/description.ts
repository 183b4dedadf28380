import DOMPurify from 'dompurify';

// The game's sixteen text colours, by name and by legacy code 0-f.
export const NAMED_COLORS: Record<string, string> = {
  black: '#000000',
  dark_blue: '#0000AA',
  dark_green: '#00AA00',
  dark_aqua: '#00AAAA',
  dark_red: '#AA0000',
  dark_purple: '#AA00AA',
  gold: '#FFAA00',
  gray: '#AAAAAA',
  dark_gray: '#555555',
  blue: '#5555FF',
  green: '#55FF55',
  aqua: '#55FFFF',
  red: '#FF5555',
  light_purple: '#FF55FF',
  yellow: '#FFFF55',
  white: '#FFFFFF',
};
const CODE_COLORS = Object.values(NAMED_COLORS);

/** The only classes a description may carry: the ones this converter writes. */
export const DESCRIPTION_CLASSES = new Set(['mc-obfuscated']);

export interface Style {
  color?: string;
  bold?: boolean;
  italic?: boolean;
  underlined?: boolean;
  strikethrough?: boolean;
  obfuscated?: boolean;
}

const escapeHtml = (s: string) =>
  s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');

function span(text: string, st: Style): string {
  if (!text) return '';
  const css: string[] = [];
  if (st.color) css.push(`color: ${st.color}`);
  if (st.bold) css.push('font-weight: bold');
  if (st.italic) css.push('font-style: italic');
  const deco = [st.underlined && 'underline', st.strikethrough && 'line-through'].filter(Boolean);
  if (deco.length) css.push(`text-decoration: ${deco.join(' ')}`);
  const body = escapeHtml(text).replace(/\r?\n/g, '<br>');
  const cls = st.obfuscated ? ' class="mc-obfuscated"' : '';
  return css.length || cls ? `<span${css.length ? ` style="${css.join('; ')}"` : ''}${cls}>${body}</span>` : `<span>${body}</span>`;
}

export interface LegacySegment {
  text: string;
  style: Style;
}

/** Text with legacy "§" formatting codes as runs of one style each (a colour code resets the formats). */
export function legacySegments(text: string, base: Style = {}): LegacySegment[] {
  const out: LegacySegment[] = [];
  let st: Style = { ...base };
  let buf = '';
  const flush = () => {
    if (buf) out.push({ text: buf, style: st });
    buf = '';
  };
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '§' && i + 1 < text.length) {
      flush();
      const code = text[++i].toLowerCase();
      const idx = '0123456789abcdef'.indexOf(code);
      if (idx >= 0) st = { ...base, color: CODE_COLORS[idx] };
      else if (code === 'k') st = { ...st, obfuscated: true };
      else if (code === 'l') st = { ...st, bold: true };
      else if (code === 'm') st = { ...st, strikethrough: true };
      else if (code === 'n') st = { ...st, underlined: true };
      else if (code === 'o') st = { ...st, italic: true };
      else if (code === 'r') st = { ...base };
      continue;
    }
    buf += ch;
  }
  flush();
  return out;
}

/** Legacy "§" formatting codes to HTML. */
export function legacyToHtml(text: string, base: Style = {}): string {
  return legacySegments(text, base)
    .map((x) => span(x.text, x.style))
    .join('');
}

/** Drops null members and "extra" members that are empty or not lists, at every depth. */
export function cleanComponent(c: unknown): unknown {
  if (Array.isArray(c)) return c.map(cleanComponent);
  if (!c || typeof c !== 'object') return c;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(c)) {
    if (v === null) continue;
    if (k === 'extra') {
      if (!Array.isArray(v) || v.length === 0) continue;
      out.extra = v.map(cleanComponent);
      continue;
    }
    out[k] = v;
  }
  return out;
}

function componentToHtml(c: unknown, inherited: Style): string {
  if (typeof c === 'string') return legacyToHtml(c, inherited);
  if (typeof c === 'number' || typeof c === 'boolean') return legacyToHtml(String(c), inherited);
  if (Array.isArray(c)) return c.map((x) => componentToHtml(x, inherited)).join('');
  if (!c || typeof c !== 'object') throw new Error('not a text component');
  const o = c as Record<string, unknown>;
  const st: Style = { ...inherited };
  if (typeof o.color === 'string') st.color = NAMED_COLORS[o.color] ?? o.color;
  for (const f of ['bold', 'italic', 'underlined', 'strikethrough', 'obfuscated'] as const)
    if (typeof o[f] === 'boolean') st[f] = o[f] as boolean;
  let html = typeof o.text === 'string' ? legacyToHtml(o.text, st) : '';
  if (Array.isArray(o.extra)) html += o.extra.map((x) => componentToHtml(x, st)).join('');
  return html;
}

const ALLOWED_STYLE: Record<string, RegExp> = {
  color: /^(#([0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})|[a-z]+)$/i,
  'font-weight': /^(normal|bold|bolder|lighter|[1-9]00)$/i,
  'font-style': /^(normal|italic|oblique)$/i,
  'text-decoration': /^(none|((underline|overline|line-through)(\s+(underline|overline|line-through))*))$/i,
};

function filterStyle(style: string): string {
  return style
    .split(';')
    .map((d) => {
      const at = d.indexOf(':');
      if (at < 0) return null;
      const prop = d.slice(0, at).trim().toLowerCase();
      const value = d.slice(at + 1).trim();
      return ALLOWED_STYLE[prop]?.test(value) ? `${prop}: ${value}` : null;
    })
    .filter(Boolean)
    .join('; ');
}

let purifier: ReturnType<typeof DOMPurify> | null = null;
function getPurifier() {
  if (purifier) return purifier;
  purifier = DOMPurify(window);
  purifier.addHook('uponSanitizeAttribute', (_node, data) => {
    if (data.attrName === 'style') {
      data.attrValue = filterStyle(data.attrValue);
      if (!data.attrValue) data.keepAttr = false;
    } else if (data.attrName === 'class') {
      data.attrValue = data.attrValue
        .split(/\s+/)
        .filter((c) => DESCRIPTION_CLASSES.has(c))
        .join(' ');
      if (!data.attrValue) data.keepAttr = false;
    }
  });
  return purifier;
}

/** Only span and br with filtered style and the converter's own classes survive. */
export function sanitizeDescriptionHtml(html: string): string {
  return getPurifier().sanitize(html, { ALLOWED_TAGS: ['span', 'br'], ALLOWED_ATTR: ['style', 'class'] }) as string;
}

export type RenderedDescription = { kind: 'html'; html: string } | { kind: 'empty' } | { kind: 'invalid' };

/** A server's description (JSON text component or legacy text) as safe HTML. */
export function renderDescription(info: { description?: string | null; description_json?: unknown }): RenderedDescription {
  const source = info.description_json ?? info.description ?? '';
  if (source === '' || (typeof source === 'string' && source.trim() === '')) return { kind: 'empty' };
  try {
    let component: unknown = source;
    // The backend answers the status JSON's "description" value as it came: a legacy MOTD is a
    // plain string value with its § codes, an object or list is a text component. A text that
    // looks like a component (also JSON text handed over as a string) is parsed.
    if (typeof source === 'string') {
      const trimmed = source.trim();
      if (trimmed.startsWith('{') || trimmed.startsWith('[')) component = JSON.parse(trimmed);
    }
    const html = componentToHtml(cleanComponent(component), {});
    return { kind: 'html', html: sanitizeDescriptionHtml(html) };
  } catch {
    try {
      const plain = (typeof source === 'string' ? source : JSON.stringify(source)).replace(/§./g, '');
      return { kind: 'html', html: escapeHtml(plain) };
    } catch {
      return { kind: 'invalid' };
    }
  }
}
