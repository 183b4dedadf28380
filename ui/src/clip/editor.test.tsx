import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { GlobalModalHost, closeAllModals } from '../shared/modals';
import { setBridgeImplementation } from '../shared/bridge';
import { createMockBridge } from '../test/mockBridge';
import { ClipEditorWindow } from './ClipEditor';

beforeAll(() => {
  // jsdom plays no video: the clip reads as a loaded 10 s one.
  Object.defineProperty(HTMLMediaElement.prototype, 'duration', { configurable: true, get: () => 10 });
  Object.defineProperty(HTMLMediaElement.prototype, 'readyState', { configurable: true, get: () => 4 });
  if (!('ResizeObserver' in window))
    vi.stubGlobal(
      'ResizeObserver',
      class {
        observe() {}
        disconnect() {}
        unobserve() {}
      },
    );
});
afterEach(() => {
  setBridgeImplementation(null);
  act(() => closeAllModals());
});

describe('clip editor window', () => {
  it('Ctrl+Z in the overlay text field edits the text; outside it, it undoes', async () => {
    createMockBridge().answer('clip_editor_current', { path: '/c/a.webm', name: 'a' }).answer('clip_details', { audioTracks: [] }).install();
    render(
      <>
        <ClipEditorWindow />
        <GlobalModalHost />
      </>,
    );
    fireEvent.click(await screen.findByRole('button', { name: /Text/ }));
    const field = await screen.findByTestId('clip-text-field');
    field.focus();
    fireEvent.change(field, { target: { value: 'Hello' } });
    fireEvent.keyDown(field, { key: 'z', ctrlKey: true });
    expect(screen.getByTestId('clip-overlay-0')).toBeInTheDocument();
    expect(screen.getByTestId('clip-text-field')).toHaveValue('Hello');
    field.blur();
    await waitFor(() => expect(document.activeElement).not.toBe(field));
    await new Promise((r) => setTimeout(r, 10));
    fireEvent.keyDown(window, { key: 'z', ctrlKey: true });
    fireEvent.keyDown(window, { key: 'z', ctrlKey: true });
    await waitFor(() => expect(screen.queryByTestId('clip-overlay-0')).toBeNull());
  });
});
