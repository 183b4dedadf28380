import { describe, expect, it } from 'vitest';
import { applyAccent, applyFont, customAccent } from './theme';
import { useUiPreferenceStore } from '../stores/uiPreferences';

describe('custom accent colours', () => {
  it.each([
    ['#ffffff', '#141416', 'rgba(255, 255, 255, 0.5)'],
    ['#000000', '#ffffff', 'rgba(0, 0, 0, 0.5)'],
    ['e8314a', '#ffffff', 'rgba(232, 49, 74, 0.5)'],
  ])('%s gives --on-accent %s and shadow %s', (hex, onAccent, shadow) => {
    const root = document.createElement('div');
    const accent = customAccent(hex);
    applyAccent(accent, root);
    expect(root.style.getPropertyValue('--on-accent')).toBe(onAccent);
    expect(accent.shadowValue).toBe(shadow);
    expect(accent.isCustom).toBe(true);
  });

  it('keeps a text that is no hex colour and shades it black', () => {
    const accent = customAccent('zz');
    expect(accent).toMatchObject({ value: 'zz', hoverValue: 'zz', light: 'zz', dark: 'zz', shadowValue: 'rgba(0, 0, 0, 0.5)' });
    const root = document.createElement('div');
    applyAccent(accent, root);
    expect(root.style.getPropertyValue('--on-accent')).toBe('');
  });

  it('derives hover, light and dark by flooring the channels', () => {
    expect(customAccent('#646464')).toMatchObject({ hoverValue: '#5a5a5a', light: '#838383', dark: '#505050' });
  });

  it('puts each custom colour first in a history of at most 10 without duplicates', () => {
    const s = useUiPreferenceStore.getState();
    for (let i = 0; i < 12; i++) s.setCustomAccent(`#0000${String(i).padStart(2, '0')}`);
    s.setCustomAccent('#000003');
    const history = useUiPreferenceStore.getState().customColorHistory;
    expect(history).toHaveLength(10);
    expect(history[0]).toBe('#000003');
    expect(history.filter((c) => c === '#000003')).toHaveLength(1);
  });
});

describe('corner radius', () => {
  it.each([
    [20, 14, false],
    [0, 0, true],
    [-3, 0, true],
    [8, 8, false],
  ])('%i is stored as %i (flat: %s)', (given, stored, flat) => {
    useUiPreferenceStore.getState().setBorderRadius(given);
    expect(useUiPreferenceStore.getState().borderRadius).toBe(stored);
    const root = document.documentElement;
    expect(root.style.getPropertyValue('--r')).toBe(`${stored}px`);
    expect(root.getAttribute('data-border-radius')).toBe(String(stored));
    expect(root.classList.contains('radius-flat')).toBe(flat);
    expect(JSON.parse(localStorage.getItem('tandel-theme-storage')!)).toMatchObject({ state: { borderRadius: stored }, version: 3 });
  });
});

describe('fonts', () => {
  it('a custom font with a blank family shows the default fonts', () => {
    const root = document.createElement('div');
    applyFont('custom', '   ', root);
    expect(root.style.getPropertyValue('--font-display')).toBe('"Archivo", system-ui, sans-serif');
    expect(root.style.getPropertyValue('--display-stretch')).toBe('116%');
  });
  it('a custom family replaces all three families and drops the adjustments', () => {
    const root = document.createElement('div');
    applyFont('zarvo', '', root);
    applyFont('custom', 'Comic Neue', root);
    expect(root.style.getPropertyValue('--font-smallcaps')).toBe('"Comic Neue", sans-serif');
    expect(root.style.getPropertyValue('--font-adjust')).toBe('');
    expect(root.style.getPropertyValue('--display-stretch')).toBe('100%');
  });
});
