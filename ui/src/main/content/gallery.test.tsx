import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { GalleryViewer } from './ProjectPage';

const images = ['a', 'b', 'c'].map((n, i) => ({ url: `https://cdn.modrinth.com/${n}.png`, thumbnail_url: `https://cdn.modrinth.com/${n}.png`, featured: i === 0, ordering: i }));

describe('gallery viewer', () => {
  it('arrows wrap around, Space zooms and a move resets it, Escape closes', () => {
    const close = vi.fn();
    render(<GalleryViewer images={images} start={0} onClose={close} />);
    const full = () => screen.getByTestId('gallery-viewer').querySelector('.gallery-full') as HTMLImageElement;
    expect(screen.getByText('1 of 3')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'ArrowLeft' });
    expect(screen.getByText('3 of 3')).toBeInTheDocument();
    expect(full().src).toBe('https://cdn.modrinth.com/c.png');
    fireEvent.keyDown(window, { key: ' ' });
    expect(full().style.transform).toBe('scale(1.5)');
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(screen.getByText('1 of 3')).toBeInTheDocument();
    expect(full().style.transform).toBe('');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(close).toHaveBeenCalledTimes(1);
  });
});
