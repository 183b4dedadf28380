import { describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { GlobalModalHost, ModalFrame, closeAllModals, hideModal, showModal, useModalStore } from './modals';

describe('modal host', () => {
  it('a modal reopened by id replaces itself and goes on top', () => {
    closeAllModals();
    showModal('a', <div>A1</div>);
    showModal('b', <div>B</div>);
    showModal('a', <div>A2</div>);
    expect(useModalStore.getState().modals.map((m) => m.id)).toEqual(['b', 'a']);
    render(<GlobalModalHost />);
    expect(screen.queryByText('A1')).toBeNull();
    const layers = document.querySelectorAll('.modal-layer');
    expect(layers[1]).toHaveTextContent('A2');
    act(() => hideModal('b'));
    expect(useModalStore.getState().modals.map((m) => m.id)).toEqual(['a']);
    act(() => closeAllModals());
  });

  it('asks its owner to close once, on Escape or a full click on the backdrop', async () => {
    let closes = 0;
    render(
      <ModalFrame title="T" onClose={() => closes++}>
        body
      </ModalFrame>,
    );
    await userEvent.keyboard('{Escape}');
    await userEvent.keyboard('{Escape}');
    await userEvent.click(document.querySelector('.modal-backdrop')!);
    expect(closes).toBe(1);
  });
});
