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
// covers the window, links leave only through the system opener.

/** The hosts whose players an embedded frame may show: those the page's frame policy allows. */
export const EMBED_HOSTS = ['www.youtube.com', 'www.youtube-nocookie.com', 'player.vimeo.com'];

const FORBIDDEN_TAGS = ['script', 'style', 'form', 'input', 'meta', 'base', 'link', 'object', 'embed'];

function allowedUrl(value: string, dataToo: boolean): boolean {
  const v = value.trim();
  if (/^(https?|mailto):/i.test(v)) return true;
  return dataToo && /^data:image\//i.test(v);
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
    for (const name of ['href', 'src']) {
      const v = el.getAttribute(name);
      if (v !== null && !allowedUrl(v, name === 'src' && el.tagName === 'IMG')) el.removeAttribute(name);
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
