import { useMemo, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import DOMPurify from 'dompurify';
import { unified } from 'unified';
import remarkParse from 'remark-parse';
import remarkGfm from 'remark-gfm';
import remarkRehype from 'remark-rehype';
import type { Nodes as HastNodes } from 'hast';
import { parseFragment, serialize, type DefaultTreeAdapterMap } from 'parse5';
import { openUrl } from './bridge';
import { log } from './log';

// The one renderer of text written by outsiders (project bodies in Markdown with embedded HTML,
// HTML descriptions, changelogs): one sanitiser setting for every source. Nothing runs, nothing
// is fetched but from the web (or inline pictures), nothing leaves or covers the description's
// box, links leave only through the system opener.

/** The hosts whose players an embedded frame may show: those the page's frame policy allows. */
export const EMBED_HOSTS = ['www.youtube.com', 'www.youtube-nocookie.com', 'player.vimeo.com'];

const FORBIDDEN_TAGS = ['script', 'style', 'form', 'input', 'meta', 'base', 'link', 'object', 'embed'];

function allowedUrl(value: string, dataToo: boolean): boolean {
  const v = value.trim();
  if (/^(https?|mailto):/i.test(v)) return true;
  return dataToo && /^data:image\//i.test(v);
}

// Every attribute that names an address the page would fetch, follow or hand on. Each passes the
// address rule of `src` or goes; an image's pictures may also be inline data.
const ADDRESS_ATTRIBUTES = ['href', 'src', 'srcset', 'poster', 'background', 'action', 'formaction', 'xlink:href', 'data', 'cite', 'longdesc', 'lowsrc', 'dynsrc', 'ping', 'manifest', 'codebase', 'archive', 'classid', 'imagesrcset', 'profile', 'itemtype'];
const CANDIDATE_LISTS = new Set(['srcset', 'imagesrcset']);
const PICTURE_TAGS = new Set(['IMG', 'SOURCE']);

const ASCII_SPACE = /[\t\n\f\r ]/;

/**
 * The addresses of a candidate list ("a.png 1x, b.png 2x") read step by step as the page's
 * parser reads a `srcset`: an address runs to the next white space, and trailing commas end it
 * with its candidate; else its descriptors follow, ended by a comma outside brackets, where a
 * "(" opens and the next ")" closes whatever came between (brackets do not nest). Every
 * candidate counts, also one whose descriptors the parser would go on to refuse.
 */
function candidateAddresses(list: string): string[] {
  const out: string[] = [];
  let i = 0;
  for (;;) {
    while (i < list.length && (ASCII_SPACE.test(list[i]) || list[i] === ',')) i++;
    if (i >= list.length) return out;
    const start = i;
    while (i < list.length && !ASCII_SPACE.test(list[i])) i++;
    const url = list.slice(start, i);
    if (url.endsWith(',')) {
      out.push(url.replace(/,+$/, ''));
      continue;
    }
    out.push(url);
    // The descriptors: only where they end matters here.
    let state: 'descriptor' | 'parens' | 'after' = 'descriptor';
    while (i < list.length && ASCII_SPACE.test(list[i])) i++;
    for (; i < list.length; i++) {
      const c = list[i];
      if (state === 'parens') {
        if (c === ')') state = 'descriptor';
      } else if (c === ',') {
        i++;
        break;
      } else if (ASCII_SPACE.test(c)) {
        state = 'after';
      } else {
        state = c === '(' ? 'parens' : 'descriptor';
      }
    }
  }
}

/** An address's host: "" for inline data, null when it is no address. */
function hostOf(url: string): string | null {
  if (/^data:/i.test(url.trim())) return '';
  try {
    return new URL(url.trim()).host;
  } catch {
    return null;
  }
}

/**
 * Whether an attribute's address may stay. A candidate list holds other sizes of one picture:
 * each candidate passes the rule of `src`, and those on the web share one host with each other
 * and with the element's `src`, so a list cannot reach a host the picture itself does not name.
 */
function addressAllowed(el: Element, name: string, value: string): boolean {
  const pictures = PICTURE_TAGS.has(el.tagName) && (name === 'src' || CANDIDATE_LISTS.has(name));
  if (!CANDIDATE_LISTS.has(name)) return allowedUrl(value, pictures && el.tagName === 'IMG');
  const urls = candidateAddresses(value);
  const fetchable = (u: string) => /^https?:/i.test(u.trim()) || (pictures && /^data:image\//i.test(u.trim()));
  if (urls.length === 0 || !urls.every(fetchable)) return false;
  const src = el.getAttribute('src');
  const hosts = new Set([...urls, ...(src && allowedUrl(src, true) ? [src] : [])].map(hostOf).filter((h) => h !== ''));
  return hosts.size <= 1 && !hosts.has(null);
}

// Declarations of a style attribute that would place the text outside its box, over the window:
// positioning, layering, moving and the sizes of the window itself.
const PLACING = /^(position|z-index|inset(-.*)?|top|right|bottom|left|transform|translate|rotate|scale|offset(-.*)?|zoom|container(-.*)?|anchor-name|position-anchor)$/;
const SIZES = /^(min-|max-)?(width|height|inline-size|block-size)$/;
// Any value that names something to fetch or to run: addresses, pictures made of addresses.
const FETCHING = /(url|image|image-set|-webkit-image-set|cross-fade|element|-moz-element|expression|paint|src)\s*\(|@import|javascript:/i;
const WINDOW_UNITS = /\d\s*(vw|vh|vmin|vmax|[dsl]v[wh]|vi|vb|[dsl]vi|[dsl]vb|dvmin|dvmax)\b/i;
/** The largest fixed size kept, in CSS pixels: beyond it a size reaches past the description's box. */
const MAX_FIXED_SIZE_PX = 1000;
const PX_PER: Record<string, number> = { px: 1, pt: 4 / 3, pc: 16, in: 96, cm: 96 / 2.54, mm: 96 / 25.4, q: 96 / 101.6, em: 16, rem: 16, ex: 8, ch: 8 };

function sizeTooLarge(value: string): boolean {
  if (WINDOW_UNITS.test(value)) return true;
  for (const m of value.matchAll(/(-?\d*\.?\d+)\s*([a-z]+)/gi)) {
    const per = PX_PER[m[2].toLowerCase()];
    if (per && Math.abs(Number(m[1])) * per > MAX_FIXED_SIZE_PX) return true;
  }
  return false;
}

/**
 * A style attribute with what could leave its box taken out: every declaration that fetches
 * (`url()` and the like), places or layers the element, or sizes it past the box; negative
 * margins; custom properties. A value written with escapes or comments, which could hide any of
 * these, drops the whole attribute. Null when nothing is left.
 */
function safeStyle(style: string): string | null {
  if (/[\\]|\/\*|<|>/.test(style)) return null;
  const kept: string[] = [];
  for (const part of style.split(';')) {
    const colon = part.indexOf(':');
    if (colon < 0) continue;
    const prop = part.slice(0, colon).trim().toLowerCase();
    const value = part.slice(colon + 1).trim();
    if (!prop || !value || prop.startsWith('--') || !/^-?[a-z][a-z-]*$/.test(prop)) continue;
    if (PLACING.test(prop) || FETCHING.test(value) || /^(behavior|-moz-binding|-webkit-box-reflect)$/.test(prop)) continue;
    if (SIZES.test(prop) && sizeTooLarge(value)) continue;
    if (/^margin/.test(prop) && /(^|[\s(,])-\s*\d*\.?\d/.test(value)) continue;
    kept.push(`${prop}: ${value}`);
  }
  return kept.length ? kept.join('; ') : null;
}

function embedAllowed(src: string): boolean {
  try {
    const u = new URL(src);
    return u.protocol === 'https:' && EMBED_HOSTS.includes(u.hostname);
  } catch {
    return false;
  }
}

let purifier: ReturnType<typeof DOMPurify> | null = null;
function sanitizer() {
  if (purifier) return purifier;
  const p = DOMPurify(window);
  p.addHook('uponSanitizeElement', (node, data) => {
    if (data.tagName === 'iframe') {
      const src = (node as Element).getAttribute?.('src') ?? '';
      if (!embedAllowed(src)) node.parentNode?.removeChild(node);
    }
  });
  p.addHook('afterSanitizeAttributes', (node) => {
    const el = node as Element;
    if (typeof el.getAttribute !== 'function') return;
    for (const name of ADDRESS_ATTRIBUTES) {
      const v = el.getAttribute(name);
      if (v !== null && !addressAllowed(el, name, v)) el.removeAttribute(name);
    }
    const style = el.getAttribute('style');
    if (style !== null) {
      const safe = safeStyle(style);
      if (safe === null) el.removeAttribute('style');
      else el.setAttribute('style', safe);
    }
    if (el.tagName === 'A' && el.hasAttribute('href')) {
      el.setAttribute('target', '_blank');
      el.setAttribute('rel', 'noopener noreferrer');
    }
    if (el.tagName === 'IMG') el.setAttribute('loading', 'lazy');
    if (el.tagName === 'IFRAME') {
      // A player may run its own scripts but never steer the window that shows it.
      el.setAttribute('sandbox', 'allow-scripts allow-same-origin allow-presentation allow-popups');
      el.setAttribute('loading', 'lazy');
    }
  });
  purifier = p;
  return p;
}

type P5Node = DefaultTreeAdapterMap['childNode'] | DefaultTreeAdapterMap['documentFragment'];

// The page's own parser already reports an event attribute to the security policy while it
// builds even an inert document; a parser of our own drops those attributes first.
function withoutEventAttributes(html: string): string {
  const fragment = parseFragment(html);
  const walk = (node: P5Node) => {
    if ('attrs' in node) node.attrs = node.attrs.filter((a) => !a.name.toLowerCase().startsWith('on'));
    if ('content' in node && node.content) walk(node.content);
    if ('childNodes' in node) for (const child of node.childNodes) walk(child);
  };
  walk(fragment);
  return serialize(fragment);
}

/** Sanitised HTML text of outside HTML. */
export function sanitizeHtml(html: string): string {
  return sanitizer().sanitize(withoutEventAttributes(html), {
    USE_PROFILES: { html: true },
    ADD_TAGS: ['iframe'],
    ADD_ATTR: ['allowfullscreen', 'frameborder', 'target', 'loading'],
    FORBID_TAGS: FORBIDDEN_TAGS,
    FORBID_ATTR: ['class', 'id'],
    ALLOW_DATA_ATTR: false,
  }) as string;
}

const escapeText = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const escapeAttr = (s: string) => escapeText(s).replace(/"/g, '&quot;');
const VOID = new Set(['area', 'br', 'col', 'hr', 'img', 'input', 'source', 'track', 'wbr']);

function attrName(prop: string): string {
  if (prop === 'className') return 'class';
  if (prop === 'htmlFor') return 'for';
  if (/^(data|aria)[A-Z]/.test(prop)) return prop.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);
  return prop.toLowerCase();
}

// Markdown's tree back to HTML text (raw HTML kept as written), so that one sanitiser sees the
// whole document with its embedded HTML in place.
function toHtml(node: HastNodes): string {
  switch (node.type) {
    case 'root':
      return node.children.map(toHtml).join('');
    case 'text':
      return escapeText(node.value);
    case 'raw':
      return node.value;
    case 'element': {
      const attrs = Object.entries(node.properties ?? {})
        .filter(([, v]) => v !== false && v !== null && v !== undefined)
        .map(([k, v]) => (v === true ? ` ${attrName(k)}` : ` ${attrName(k)}="${escapeAttr(Array.isArray(v) ? v.join(' ') : String(v))}"`))
        .join('');
      if (VOID.has(node.tagName)) return `<${node.tagName}${attrs}>`;
      return `<${node.tagName}${attrs}>${node.children.map(toHtml).join('')}</${node.tagName}>`;
    }
    default:
      return '';
  }
}

/** Markdown (tables, strikethrough, autolinks, embedded HTML) as sanitised HTML text. */
export function markdownToSafeHtml(markdown: string): string {
  const processor = unified().use(remarkParse).use(remarkGfm).use(remarkRehype, { allowDangerousHtml: true });
  const tree = processor.runSync(processor.parse(markdown)) as HastNodes;
  return sanitizeHtml(toHtml(tree));
}

/** Opens a clicked link of outside text with the system's handler, never in the window. */
export function openOutsideLink(e: MouseEvent<HTMLElement>) {
  const a = (e.target as HTMLElement).closest?.('a');
  if (!a) return;
  e.preventDefault();
  const href = a.getAttribute('href');
  if (href && allowedUrl(href, false)) openUrl(href).catch((err) => log.warn('Could not open link:', err));
}

/**
 * Outside rich text in a box that contains its own paint (nothing inside can cover the window);
 * `markdown` for Markdown bodies, else HTML. Empty text shows the empty message.
 */
export function RichText({ text, markdown, emptyText }: { text: string | null | undefined; markdown: boolean; emptyText?: string }) {
  const { t } = useTranslation();
  const html = useMemo(() => {
    if (!text?.trim()) return '';
    try {
      return markdown ? markdownToSafeHtml(text) : sanitizeHtml(text);
    } catch (e) {
      log.warn('Rendering outside text failed:', e);
      return sanitizeHtml(escapeText(text));
    }
  }, [text, markdown]);
  if (!html.trim()) return <div className="dim rich-text-empty">{emptyText ?? t('content.no_description')}</div>;
  return (
    <div
      className="rich-text"
      data-testid="rich-text"
      onClick={openOutsideLink}
      onAuxClick={openOutsideLink}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}
