import { beforeEach, describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { useBackgroundEffectStore, useSnowStore, useThemeStore } from '../stores/appearance';
import { BackgroundLayers } from './Backgrounds';

function at(path: string) {
  const router = createMemoryRouter([{ path: '*', element: <BackgroundLayers /> }], { initialEntries: [path] });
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
});
