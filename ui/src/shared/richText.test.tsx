import { afterEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { createMockBridge } from '../test/mockBridge';
import { setBridgeImplementation } from './bridge';
import { markdownToSafeHtml, RichText, sanitizeHtml } from './richText';

const both: [string, (s: string) => string][] = [
  ['markdown', markdownToSafeHtml],
  ['html', sanitizeHtml],
];

const dom = (html: string) => {
  const d = document.createElement('div');
  d.innerHTML = html;
  return d;
};

describe('one sanitiser for both sources', () => {
  describe.each(both)('%s', (_name, render) => {
    it.each([
      ['script', '<p>ok</p><script>window.hit=1</script>', 'script'],
      ['img onerror', '<p>ok</p><img src="https://cdn.modrinth.com/a.png" onerror="window.hit=1">', '[onerror]'],
      ['form', '<form action="https://x.test"><input name="a"><button>go</button></form><p>ok</p>', 'form, input'],
      ['meta refresh', '<meta http-equiv="refresh" content="0;url=https://x.test"><p>ok</p>', 'meta'],
      ['style element', '<style>body{display:none}</style><p>ok</p>', 'style'],
      ['javascript link', '<p>ok <a href="javascript:alert(1)">x</a></p>', 'a[href]'],
      ['foreign iframe', '<p>ok</p><iframe src="https://evil.test/frame"></iframe>', 'iframe'],
      ['object and embed', '<p>ok</p><object data="x.swf"></object><embed src="x.swf">', 'object, embed'],
      ['base and link', '<base href="https://x.test/"><link rel="stylesheet" href="https://x.test/a.css"><p>ok</p>', 'base, link'],
      ['class and id', '<p class="modal-backdrop" id="root">ok</p>', '[class], [id]'],
    ])('%s is gone, the text stays', (_case, input, gone) => {
      const d = dom(render(input));
      expect(d.querySelector(gone)).toBeNull();
      expect(d.textContent).toContain('ok');
    });

    it('keeps a YouTube embed, sandboxed', () => {
      const d = dom(render('<p>v</p><iframe src="https://www.youtube.com/embed/abc" allowfullscreen></iframe>'));
      const f = d.querySelector('iframe')!;
      expect(f.getAttribute('src')).toBe('https://www.youtube.com/embed/abc');
      expect(f.getAttribute('sandbox')).not.toContain('allow-top-navigation');
    });

    it('sends every link out with target and rel; images lazy, data: only for images', () => {
      const d = dom(render('<p><a href="https://modrinth.com/x">a</a> <a href="mailto:a@b.c">m</a> <a href="data:text/html,x">d</a></p><img src="data:image/png;base64,AA"><img src="https://cdn.modrinth.com/i.png">'));
      const links = [...d.querySelectorAll('a')];
      expect(links.filter((a) => a.hasAttribute('href')).map((a) => a.getAttribute('href'))).toEqual(['https://modrinth.com/x', 'mailto:a@b.c']);
      for (const a of links.filter((x) => x.hasAttribute('href'))) {
        expect(a.getAttribute('target')).toBe('_blank');
        expect(a.getAttribute('rel')).toBe('noopener noreferrer');
      }
      const imgs = [...d.querySelectorAll('img')];
      expect(imgs.map((i) => i.getAttribute('src'))).toEqual(['data:image/png;base64,AA', 'https://cdn.modrinth.com/i.png']);
      expect(imgs.every((i) => i.getAttribute('loading') === 'lazy')).toBe(true);
    });

    it('keeps inline styles (the box contains them)', () => {
      const d = dom(render('<div style="position:fixed;inset:0;z-index:9999">cover</div>'));
      expect(d.querySelector('div')!.getAttribute('style')).toContain('position:fixed');
    });
  });

  it('renders GFM tables, strikethrough and autolinks from Markdown', () => {
    const d = dom(markdownToSafeHtml('| a | b |\n|---|---|\n| 1 | 2 |\n\n~~old~~ and https://modrinth.com/mod/x'));
    expect(d.querySelectorAll('table td')).toHaveLength(2);
    expect(d.querySelector('del')?.textContent).toBe('old');
    expect(d.querySelector('a')?.getAttribute('href')).toBe('https://modrinth.com/mod/x');
  });

  it('keeps embedded HTML around Markdown', () => {
    const d = dom(markdownToSafeHtml('<div align="center">\n\n**bold**\n\n</div>'));
    expect(d.querySelector('div strong')?.textContent).toBe('bold');
  });
});

describe('RichText', () => {
  afterEach(() => setBridgeImplementation(null));

  it('shows the empty message for an empty body', () => {
    render(<RichText text="  " markdown />);
    expect(screen.getByText('No description available.')).toBeInTheDocument();
  });

  it('opens a clicked link through the opener, never in the window', () => {
    const mock = createMockBridge().install();
    render(<RichText text="[site](https://modrinth.com/x)" markdown />);
    const link = screen.getByText('site');
    const e = new MouseEvent('click', { bubbles: true, cancelable: true });
    fireEvent(link, e);
    expect(e.defaultPrevented).toBe(true);
    expect(mock.callsOf('plugin:opener|open_url').map((c) => c.args.url)).toEqual(['https://modrinth.com/x']);
  });
});
