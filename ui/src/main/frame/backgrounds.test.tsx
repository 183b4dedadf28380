import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { useBackgroundEffectStore, useSnowStore, useThemeStore } from '../stores/appearance';
import { BackgroundLayers } from './Backgrounds';

function at(path: string, still = false) {
  const router = createMemoryRouter([{ path: '*', element: <BackgroundLayers still={still} /> }], { initialEntries: [path] });
  render(<RouterProvider router={router} />);
}

beforeEach(() => {
  useBackgroundEffectStore.setState({ currentEffect: 'grid', customMediaUrl: null, customMediaType: null, customMediaOnlyOnPlay: true, customMediaHideEffects: false });
  useSnowStore.setState({ isEnabled: true });
  useThemeStore.setState({ selectedThemeId: null });
});

describe('frame background layers', () => {
  it('grid and snow show without media', () => {
    at('/profiles');
    expect(screen.getByTestId('background-grid')).toBeInTheDocument();
    expect(screen.getByTestId('background-snow').children).toHaveLength(60);
  });

  it('the theme image on the play page replaces the grid', () => {
    useThemeStore.setState({ selectedThemeId: 'christmas_theme' });
    at('/play');
    expect(document.querySelector('.bg-theme')).toHaveAttribute('src', '/themes/christmas_theme.png');
    expect(screen.queryByTestId('background-grid')).toBeNull();
  });

  it('visible media with "Hide other effects" hides grid and snow; off the play page "only on Play" hides the media', () => {
    useBackgroundEffectStore.setState({ customMediaUrl: 'asset://localhost/bg.webm', customMediaType: 'video', customMediaHideEffects: true });
    at('/play');
    expect(screen.getByTestId('background-video')).toBeInTheDocument();
    expect(screen.queryByTestId('background-grid')).toBeNull();
    expect(screen.queryByTestId('background-snow')).toBeNull();
  });

  it('media limited to the play page is hidden elsewhere, and the effects come back', () => {
    useBackgroundEffectStore.setState({ customMediaUrl: 'asset://localhost/bg.png', customMediaType: 'image', customMediaHideEffects: true });
    at('/profiles');
    expect(screen.queryByTestId('background-image')).toBeNull();
    expect(screen.getByTestId('background-grid')).toBeInTheDocument();
  });

  // A custom video plays only while the player sees it: the window shown and focused, and no
  // layer (the welcome screen) over the frame; it pauses when that ends and plays on after.
  it.each([
    ['stays seen', { focused: true, hidden: false }, false, ['play']],
    ['loses the focus', { focused: false, hidden: false }, false, ['play', 'pause', 'play']],
    ['is hidden or minimised', { focused: true, hidden: true }, false, ['play', 'pause', 'play']],
    ['lies under the welcome', { focused: false, hidden: false }, true, ['pause']],
  ])('the background video plays only while it is seen: a window that %s', (_, away, still, calls) => {
    const seen: string[] = [];
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => (seen.push('play'), Promise.resolve()));
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => void seen.push('pause'));
    let window_ = { focused: true, hidden: false };
    vi.spyOn(document, 'hasFocus').mockImplementation(() => window_.focused);
    vi.spyOn(document, 'hidden', 'get').mockImplementation(() => window_.hidden);
    const become = (next: typeof window_) =>
      act(() => {
        window_ = next;
        window.dispatchEvent(new Event(next.focused ? 'focus' : 'blur'));
        document.dispatchEvent(new Event('visibilitychange'));
      });
    useBackgroundEffectStore.setState({ customMediaUrl: 'asset://localhost/bg.webm', customMediaType: 'video', customMediaOnlyOnPlay: false });
    at('/play', still);
    become(away);
    become({ focused: true, hidden: false });
    expect(seen).toEqual(calls);
  });
});
