import { afterEach, describe, expect, it, vi } from 'vitest';

// Each case loads the stores afresh, as a page does at start.
async function loadStores() {
  vi.resetModules();
  const ui = await import('./uiPreferences');
  const font = await import('./fontPreferences');
  const i18n = await import('../i18n');
  return { ui, font, i18n };
}

afterEach(() => {
  document.documentElement.removeAttribute('style');
});

describe('stored preferences on load', () => {
  it.each([
    ['v1 "minecraft"', { fontId: 'minecraft', customFamily: '' }, 1, 'zarvo'],
    ['v0 "minecraft"', { fontId: 'minecraft', customFamily: '' }, 0, 'zarvo'],
    ['v1 "inter"', { fontId: 'inter', customFamily: '' }, 1, 'zarvo'],
    ['v1 "custom"', { fontId: 'custom', customFamily: 'X' }, 1, 'custom'],
    ['v2 "minecraft"', { fontId: 'minecraft', customFamily: '' }, 2, 'minecraft'],
  ])('font %s loads as %s', async (_name, state, version, expected) => {
    localStorage.setItem('tandel-font-storage', JSON.stringify({ state, version }));
    const { font } = await loadStores();
    expect(font.useFontPreferenceStore.getState().fontId).toBe(expected);
  });

  it('an unreadable stored value gives the defaults and the browser language', async () => {
    localStorage.setItem('tandel-theme-storage', '{not json');
    localStorage.setItem('tandel-font-storage', 'garbage');
    const { ui, font } = await loadStores();
    expect(ui.useUiPreferenceStore.getState().accentColor.name).toBe('Crimson');
    expect(ui.useUiPreferenceStore.getState().borderRadius).toBe(6);
    expect(font.useFontPreferenceStore.getState().fontId).toBe('zarvo');
  });

  it('migrates old versions and normalises every load', async () => {
    localStorage.setItem(
      'tandel-theme-storage',
      JSON.stringify({
        state: { accentColor: { name: 'Blue', value: '#4f8eff' }, borderRadius: 2, profileGroupingCriterion: 'none', featuredLaunchMode: 'featured', language: 'de', customColorHistory: null },
        version: 2,
      }),
    );
    const { ui, i18n } = await loadStores();
    const s = ui.useUiPreferenceStore.getState();
    expect(s.borderRadius).toBe(6);
    expect(s.accentColor.name).toBe('Blue');
    expect(s.profileGroupingCriterion).toBe('group');
    expect(s.featureMode).toBe(true);
    expect('featuredLaunchMode' in s).toBe(false);
    expect(s.customColorHistory).toEqual([]);
    expect(i18n.i18n.language).toBe('de');
    expect(document.documentElement.style.getPropertyValue('--accent')).toBe('#4f8eff');
  });

  it('stores exactly {state, version}', async () => {
    const { ui, font } = await loadStores();
    ui.useUiPreferenceStore.getState().setLanguage('fr');
    font.useFontPreferenceStore.getState().setFont('nope');
    const stored = JSON.parse(localStorage.getItem('tandel-theme-storage')!);
    expect(Object.keys(stored).sort()).toEqual(['state', 'version']);
    expect(stored.version).toBe(3);
    expect(stored.state.language).toBe('fr');
    expect(JSON.parse(localStorage.getItem('tandel-font-storage')!)).toEqual({ state: { fontId: 'zarvo', customFamily: '' }, version: 2 });
  });
});
