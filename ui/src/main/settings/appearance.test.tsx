import { beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { GlobalModalHost, closeAllModals } from '../../shared/modals';
import { createMockBridge } from '../../test/mockBridge';
import { ACCENT_PRESETS } from '../../shared/theme';
import { defaultUiPreferences, useUiPreferenceStore } from '../../stores/uiPreferences';
import { useFontPreferenceStore } from '../../stores/fontPreferences';
import { useBackgroundEffectStore, useThemeStore } from '../stores/appearance';
import { AppearanceTab, FALLBACK_FONTS } from './AppearanceTab';

function renderTab(config: Record<string, unknown> = { is_experimental: false }) {
  return render(
    <>
      <AppearanceTab config={config} />
      <GlobalModalHost />
    </>,
  );
}
const christmas = () => screen.getByRole('button', { name: /Christmas Theme/ });

beforeEach(() => {
  useUiPreferenceStore.setState(defaultUiPreferences());
  useThemeStore.setState({ selectedThemeId: null, openedAdventDoors: [], originalAccentColor: null });
  useFontPreferenceStore.setState({ fontId: 'zarvo', customFamily: '' });
  useBackgroundEffectStore.setState({ customMediaUrl: null, customMediaType: null });
  act(() => closeAllModals());
  createMockBridge().install();
});

describe('appearance', () => {
  it('the Christmas theme sets #4A90D9; deselecting restores the preset chosen before', async () => {
    useUiPreferenceStore.getState().setAccentColor(ACCENT_PRESETS.teal);
    useThemeStore.setState({ openedAdventDoors: [2] });
    renderTab();
    await userEvent.click(christmas());
    expect(useUiPreferenceStore.getState().accentColor.value).toBe('#4A90D9');
    expect(document.documentElement.style.getPropertyValue('--accent')).toBe('#4A90D9');
    expect(screen.getByRole('button', { name: 'Teal' })).toBeDisabled();
    const stored = JSON.parse(localStorage.getItem('launcher-theme-storage')!).state;
    expect(stored).toEqual({ selectedThemeId: 'christmas_theme', openedAdventDoors: [2], originalAccentColor: ACCENT_PRESETS.teal });
    await userEvent.click(christmas());
    expect(useUiPreferenceStore.getState().accentColor).toEqual(ACCENT_PRESETS.teal);
    expect(useThemeStore.getState().originalAccentColor).toBeNull();
  });

  it('deselecting restores a custom accent too', async () => {
    useUiPreferenceStore.getState().setCustomAccent('#123456');
    renderTab({ is_experimental: true });
    await userEvent.click(christmas());
    await userEvent.click(christmas());
    expect(useUiPreferenceStore.getState().accentColor).toMatchObject({ value: '#123456', isCustom: true });
  });

  it('without experimental mode or door 2 the theme is locked with the advent tooltip', () => {
    useThemeStore.setState({ openedAdventDoors: [1] });
    renderTab();
    expect(christmas()).toBeDisabled();
    expect(christmas()).toHaveAttribute('title', 'Open door 2 of the advent calendar to unlock this theme');
  });

  it('a hex value without "#" is not applied; with it, it becomes a custom accent', async () => {
    renderTab();
    await userEvent.click(screen.getByTitle('Click to open advanced color picker'));
    const hex = screen.getByRole('textbox', { name: 'Hex color' });
    await userEvent.clear(hex);
    await userEvent.type(hex, '4A90D9{Enter}');
    expect(screen.getByRole('button', { name: 'Apply' })).toBeDisabled();
    expect(useUiPreferenceStore.getState().accentColor.value).toBe('#e8314a');
    await userEvent.clear(hex);
    await userEvent.type(hex, '#4A90D9');
    await userEvent.click(screen.getByRole('button', { name: 'Apply' }));
    expect(useUiPreferenceStore.getState().accentColor).toMatchObject({ value: '#4A90D9', isCustom: true });
    expect(useUiPreferenceStore.getState().customColorHistory[0]).toBe('#4A90D9');
  });

  it('a failing list_system_fonts gives the fallback list', async () => {
    renderTab();
    await userEvent.click(screen.getByRole('button', { name: /Pick a system font/ }));
    expect(await screen.findByText(`${FALLBACK_FONTS.length} fonts available`)).toBeInTheDocument();
    expect(screen.getAllByRole('option')).toHaveLength(FALLBACK_FONTS.length);
    await userEvent.type(screen.getByRole('combobox'), 'sans');
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Comic Sans MS', 'Open Sans', 'sans-serif']);
    await userEvent.click(screen.getByRole('option', { name: 'Open Sans' }));
    expect(useFontPreferenceStore.getState()).toMatchObject({ fontId: 'custom', customFamily: 'Open Sans' });
  });

  it('at most 60 fonts are shown', async () => {
    const many = Array.from({ length: 90 }, (_, i) => `Font ${i}`);
    createMockBridge().answer('list_system_fonts', many).install();
    useFontPreferenceStore.setState({ fontId: 'custom' });
    renderTab();
    expect(await screen.findByText('90 fonts available')).toBeInTheDocument();
    expect(screen.getAllByRole('option')).toHaveLength(60);
  });

  it.each([
    ['/home/u/bg.webm', 'video'],
    ['/home/u/bg.MP4', 'video'],
    ['/home/u/bg.png', 'image'],
  ])('choosing %s stores the type %s', async (path, type) => {
    createMockBridge().answer('plugin:dialog|open', path).install();
    renderTab();
    await userEvent.click(screen.getByText('Select File'));
    await waitFor(() => expect(useBackgroundEffectStore.getState().customMediaType).toBe(type));
    expect(useBackgroundEffectStore.getState().customMediaUrl).toBe(`asset://localhost/${encodeURIComponent(path)}`);
    expect(JSON.parse(localStorage.getItem('tandel-background-effect-storage')!)).toMatchObject({ version: 2, state: { customMediaType: type } });
    expect(screen.getByText(path.split('/').pop()!)).toHaveAttribute('title', path);
    await userEvent.click(screen.getByText('Remove'));
    expect(useBackgroundEffectStore.getState()).toMatchObject({ customMediaUrl: null, customMediaType: null });
  });

  it('"Animations" flips staticBackground and isBackgroundAnimationEnabled', () => {
    useUiPreferenceStore.setState({ staticBackground: true, isBackgroundAnimationEnabled: true });
    renderTab();
    const animations = screen.getByRole('switch', { name: 'Animations' });
    expect(animations).toHaveAttribute('aria-checked', 'false');
    fireEvent.click(animations);
    expect(useUiPreferenceStore.getState()).toMatchObject({ staticBackground: false, isBackgroundAnimationEnabled: false });
    expect(animations).toHaveAttribute('aria-checked', 'true');
  });

  it('without WebGL the skin animation is off and disabled', () => {
    renderTab();
    const skin = screen.getByRole('switch', { name: 'Skin Animation' });
    expect(skin).toBeDisabled();
    expect(skin).toHaveAttribute('aria-checked', 'false');
  });
});
