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

    // Each case: the hostile markup, the element to look at, and its attributes as they must come out
    // (null: the attribute is gone).
    const ASSET = 'asset://localhost/%2Fhome%2Fu%2F.local%2Fshare%2Fzovedozarivariviror%2Flauncher_config.json';
    it.each([
      ['srcset with a second candidate on another host', `<img src="https://cdn.modrinth.com/a.png" srcset="https://cdn.modrinth.com/a.png 0.5x, https://i.imgur.com/track.png 1x">`, 'img', { src: 'https://cdn.modrinth.com/a.png', srcset: null }],
      ['srcset with a candidate of the local-file protocol', `<img src="https://cdn.modrinth.com/a.png" srcset="https://cdn.modrinth.com/a.png 0.5x, ${ASSET} 1x">`, 'img', { srcset: null }],
      ['srcset of a relative address', '<img src="https://cdn.modrinth.com/a.png" srcset="/accounts.json 2x">', 'img', { srcset: null }],
      ['srcset with the second candidate right after the comma', `<img src="https://cdn.modrinth.com/a.png" srcset="https://cdn.modrinth.com/a.png 1x,${ASSET} 2x">`, 'img', { srcset: null }],
      ['srcset of one host', '<img src="https://cdn.modrinth.com/a.png" srcset="https://cdn.modrinth.com/a.png 1x, https://cdn.modrinth.com/a@2.png 2x">', 'img', { srcset: 'https://cdn.modrinth.com/a.png 1x, https://cdn.modrinth.com/a@2.png 2x' }],
      ['a picture source elsewhere', `<picture><source srcset="${ASSET}"><img src="https://cdn.modrinth.com/a.png"></picture>`, 'source', { srcset: null }],
      // A second candidate hidden behind brackets: the page's parser opens at "(" and closes at the
      // next ")", with no nesting, so the comma after each of these ends the first candidate.
      ['srcset hiding a candidate behind "((),"', `<img src="https://cdn.modrinth.com/a.png" srcset="https://cdn.modrinth.com/a.png ((), ${ASSET} 2x">`, 'img', { src: 'https://cdn.modrinth.com/a.png', srcset: null }],
      ['srcset hiding a candidate behind "(a(b)c),"', `<img src="https://cdn.modrinth.com/a.png" srcset="https://cdn.modrinth.com/a.png (a(b)c), ${ASSET} 2x">`, 'img', { srcset: null }],
      ['srcset hiding a candidate behind "()),"', `<img src="https://cdn.modrinth.com/a.png" srcset="https://cdn.modrinth.com/a.png ()), ${ASSET} 2x">`, 'img', { srcset: null }],
      ['srcset hiding a loopback candidate behind "((),"', '<img src="https://cdn.modrinth.com/a.png" srcset="https://cdn.modrinth.com/a.png 1x ((), http://127.0.0.1:8080/x 2x">', 'img', { srcset: null }],
      ['srcset hiding a candidate after a space and a bracket', `<img src="https://cdn.modrinth.com/a.png" srcset="https://cdn.modrinth.com/a.png 1x (\t((\n),${ASSET} 2x">`, 'img', { srcset: null }],
      ['srcset whose address ends in commas', `<img src="https://cdn.modrinth.com/a.png" srcset="https://cdn.modrinth.com/a.png,, ${ASSET}">`, 'img', { srcset: null }],
      ['a picture source hiding a candidate', `<picture><source srcset="https://cdn.modrinth.com/a.png ((), ${ASSET} 2x"><img src="https://cdn.modrinth.com/a.png"></picture>`, 'source', { srcset: null }],
      ['a picture source of one host behind brackets', '<picture><source srcset="https://cdn.modrinth.com/a.png ((), https://cdn.modrinth.com/b.png 2x"><img src="https://cdn.modrinth.com/a.png"></picture>', 'source', { srcset: 'https://cdn.modrinth.com/a.png ((), https://cdn.modrinth.com/b.png 2x' }],
      ['a bracket left open keeps the rest one candidate', '<img src="https://cdn.modrinth.com/a.png" srcset="https://cdn.modrinth.com/a.png (1x, https://cdn.modrinth.com/b.png 2x">', 'img', { srcset: 'https://cdn.modrinth.com/a.png (1x, https://cdn.modrinth.com/b.png 2x' }],
      ['a video poster of the local-file protocol', `<video poster="${ASSET}" src="https://cdn.modrinth.com/v.mp4"></video>`, 'video', { poster: null }],
      ['a table background', `<table background="${ASSET}"><tr><td>x</td></tr></table>`, 'table', { background: null }],
      ['a button that sends a form elsewhere', '<button formaction="https://evil.test/steal">go</button>', 'button', { formaction: null }],
      ['a quote citing a file', '<blockquote cite="file:///etc/passwd">q</blockquote>', 'blockquote', { cite: null }],
      ['style with url()', '<div style="background:url(https://i.imgur.com/bg.png) red; color: red">x</div>', 'div', { style: 'color: red' }],
      ['style with an image set', '<div style="background-image: image-set(\'a.png\' 1x); padding: 2px">x</div>', 'div', { style: 'padding: 2px' }],
      ['style with an escaped url()', '<div style="background: u\\72l(https://i.imgur.com/bg.png)">x</div>', 'div', { style: null }],
      ['style with position:fixed', '<div style="position:fixed;inset:0;z-index:9999;color:red">cover</div>', 'div', { style: 'color: red' }],
      ['style with offsets and a move', '<div style="position:absolute;top:-500px;left:0;transform:translate(0,-900px)">x</div>', 'div', { style: null }],
      ['style sized to the window', '<div style="width:100vw;height:100vh;min-height:5000px;max-width:100%">x</div>', 'div', { style: 'max-width: 100%' }],
      ['style with a negative margin', '<div style="margin-top:-2000px;margin-bottom:8px">x</div>', 'div', { style: 'margin-bottom: 8px' }],
      ['style of ordinary text', '<p style="text-align:center; color:#ff0000; width:300px">x</p>', 'p', { style: 'text-align: center; color: #ff0000; width: 300px' }],
    ])('%s', (_case, input, selector, attrs) => {
      const el = dom(render(input)).querySelector(selector)!;
      expect(el).not.toBeNull();
      for (const [name, value] of Object.entries(attrs)) expect([name, el.getAttribute(name)]).toEqual([name, value]);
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
