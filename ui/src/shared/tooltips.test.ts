import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTooltips, TOOLTIP_DELAY_MS } from './tooltips';

const tip = () => document.querySelector<HTMLElement>('.app-tooltip')!;
const shown = () => !tip().hidden && tip().textContent;
const over = (el: Element, from: Element | null = null) => el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, relatedTarget: from }));
const out = (el: Element, to: Element | null) => el.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: to }));

let uninstall: () => void;
beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = `
    <div id="page">
      <button id="switch" title="Disable"><span id="knob"></span></button>
      <div id="card" title="For competitive play."><img id="inner" title="Diamond Block" /></div>
      <span id="plain">no hint</span>
    </div>`;
  uninstall = installTooltips(document);
});
afterEach(() => {
  uninstall();
  vi.useRealTimers();
});
const $ = (id: string) => document.getElementById(id)!;

describe('hints on hover', () => {
  it('the page shows the hint itself, the toolkit gets no title meanwhile, and both are back to rest when the pointer leaves', () => {
    over($('switch'));
    expect($('switch').hasAttribute('title')).toBe(false);
    expect(shown()).toBe(false);
    vi.advanceTimersByTime(TOOLTIP_DELAY_MS);
    expect(shown()).toBe('Disable');
    // Moving onto its own child keeps the hint up.
    over($('knob'), $('switch'));
    expect(shown()).toBe('Disable');
    out($('switch'), $('plain'));
    expect(shown()).toBe(false);
    expect($('switch').getAttribute('title')).toBe('Disable');
  });

  it.each([
    ['a press', (el: Element) => el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))],
    ['a key', (el: Element) => el.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, key: 'Enter' }))],
    ['the window losing focus', () => window.dispatchEvent(new Event('blur'))],
  ])('%s hides it, and the title stays off while the pointer is still over its element', (_what, act) => {
    over($('switch'));
    vi.advanceTimersByTime(TOOLTIP_DELAY_MS);
    act($('switch'));
    expect(shown()).toBe(false);
    expect($('switch').hasAttribute('title')).toBe(false);
    out($('switch'), null);
    expect($('switch').getAttribute('title')).toBe('Disable');
  });

  it('a titled element inside another takes over from it, and the outer one gets its title back', () => {
    over($('card'));
    vi.advanceTimersByTime(TOOLTIP_DELAY_MS);
    expect(shown()).toBe('For competitive play.');
    over($('inner'), $('card'));
    expect($('card').getAttribute('title')).toBe('For competitive play.');
    vi.advanceTimersByTime(TOOLTIP_DELAY_MS);
    expect(shown()).toBe('Diamond Block');
  });

  it('leaving before the delay shows nothing; a title the page changed meanwhile is kept', () => {
    over($('switch'));
    $('switch').setAttribute('title', 'Enable');
    out($('switch'), $('plain'));
    vi.advanceTimersByTime(TOOLTIP_DELAY_MS * 2);
    expect(shown()).toBe(false);
    expect($('switch').getAttribute('title')).toBe('Enable');
    over($('plain'));
    vi.advanceTimersByTime(TOOLTIP_DELAY_MS);
    expect(shown()).toBe(false);
  });
});
