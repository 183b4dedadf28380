import { create } from 'zustand';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { useTranslation } from 'react-i18next';

export interface OpenModal {
  id: string;
  component: ReactNode;
  zIndex: number;
}

interface ModalState {
  modals: OpenModal[];
  showModal(id: string, component: ReactNode, zIndex?: number): void;
  hideModal(id: string): void;
  closeAllModals(): void;
}

/** Opening an id that is already open replaces it and puts it on top (last). */
export const useModalStore = create<ModalState>()((set) => ({
  modals: [],
  showModal: (id, component, zIndex = 1000) =>
    set((s) => ({ modals: [...s.modals.filter((m) => m.id !== id), { id, component, zIndex }] })),
  hideModal: (id) => set((s) => ({ modals: s.modals.filter((m) => m.id !== id) })),
  closeAllModals: () => set({ modals: [] }),
}));

export const showModal = (id: string, component: ReactNode, zIndex?: number) =>
  useModalStore.getState().showModal(id, component, zIndex);
export const hideModal = (id: string) => useModalStore.getState().hideModal(id);
export const closeAllModals = () => useModalStore.getState().closeAllModals();

export function GlobalModalHost() {
  const modals = useModalStore((s) => s.modals);
  return (
    <>
      {modals.map((m) => (
        <div key={m.id} className="modal-layer" data-modal-id={m.id} style={{ zIndex: m.zIndex }}>
          {m.component}
        </div>
      ))}
    </>
  );
}

export type ModalSize = 'sm' | 'md' | 'lg' | 'xl' | 'full';
const widths: Record<ModalSize, string> = { sm: '32rem', md: '42rem', lg: '48rem', xl: '64rem', full: '95vw' };

export interface ModalFrameProps {
  title: ReactNode;
  subtitle?: ReactNode;
  icon?: ReactNode;
  size?: ModalSize;
  onClose: () => void;
  closeOnOutside?: boolean;
  hideCloseButton?: boolean;
  headerActions?: ReactNode;
  footer?: ReactNode;
  children?: ReactNode;
  /** The panel keeps one height whatever its body holds (a dialog with tabs), so it never moves. */
  fixedHeight?: boolean;
}

/** The shared dialog frame: backdrop, header, scrolling body, optional footer. */
export function ModalFrame({
  title,
  subtitle,
  icon,
  size = 'md',
  onClose,
  closeOnOutside = true,
  hideCloseButton,
  headerActions,
  footer,
  children,
  fixedHeight,
}: ModalFrameProps) {
  const { t } = useTranslation();
  const asked = useRef(false);
  const pressedOnBackdrop = useRef(false);
  const close = () => {
    if (asked.current) return;
    asked.current = true;
    onClose();
  };
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!closeOnOutside) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [closeOnOutside]);
  return (
    <div
      className="modal-backdrop"
      onMouseDown={(e) => (pressedOnBackdrop.current = e.target === e.currentTarget)}
      onMouseUp={(e) => {
        if (closeOnOutside && pressedOnBackdrop.current && e.target === e.currentTarget) close();
        pressedOnBackdrop.current = false;
      }}
    >
      <div className={`modal-panel${fixedHeight ? ' fixed-height' : ''}`} role="dialog" aria-modal="true" style={{ maxWidth: widths[size] }}>
        <div className="modal-header">
          {icon && <span className="modal-icon">{icon}</span>}
          <div className="modal-titles">
            <h2 className="modal-title">{title}</h2>
            {subtitle && <div className="modal-subtitle">{subtitle}</div>}
          </div>
          {headerActions}
          {!hideCloseButton && (
            <button type="button" className="icon-btn" aria-label={t('common.close_modal')} onClick={close}>
              <X size={16} />
            </button>
          )}
        </div>
        <div className="modal-body">{children}</div>
        {footer && <div className="modal-footer">{footer}</div>}
      </div>
    </div>
  );
}

export interface ConfirmOptions {
  title: ReactNode;
  text: ReactNode;
  confirmLabel: ReactNode;
  icon?: ReactNode;
  size?: ModalSize;
  zIndex?: number;
  onConfirm: () => void;
}

/** A question with "Cancel" and a red confirm button; the dialog closes before `onConfirm` runs. */
export function showConfirm(id: string, o: ConfirmOptions): void {
  const close = () => hideModal(id);
  showModal(
    id,
    <ModalFrame
      title={o.title}
      icon={o.icon}
      size={o.size ?? 'sm'}
      onClose={close}
      footer={<DialogButtons onCancel={close} label={o.confirmLabel} tone="danger" onConfirm={() => (close(), o.onConfirm())} />}
    >
      {typeof o.text === 'string' ? <p>{o.text}</p> : o.text}
    </ModalFrame>,
    o.zIndex,
  );
}

export interface DialogButtonsProps {
  onCancel: () => void;
  onConfirm: () => void;
  /** The action's label (callers pass their busy text while it runs). */
  label: ReactNode;
  /** "Cancel" unless the dialog names its way out otherwise. */
  cancelLabel?: ReactNode;
  tone?: 'accent' | 'danger';
  disabled?: boolean;
}

/** A dialog's footer: the way out, then the one action it offers. */
export function DialogButtons({ onCancel, onConfirm, label, cancelLabel, tone = 'accent', disabled }: DialogButtonsProps) {
  const { t } = useTranslation();
  return (
    <>
      <button className="btn btn-ghost" onClick={onCancel}>
        {cancelLabel ?? t('common.cancel')}
      </button>
      <button className={`btn btn-${tone}`} disabled={disabled} onClick={onConfirm}>
        {label}
      </button>
    </>
  );
}

/**
 * A dialog's action that ends by closing it: `busy` from the start of `run` on; a failure goes to
 * `failed` and makes the action ready again, with the dialog and what was typed in it kept.
 */
export function useDialogAction(failed: (e: unknown) => void) {
  const [busy, setBusy] = useState(false);
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      failed(e);
      setBusy(false);
    }
  };
  return { busy, run };
}

/** Shows a dialog that ends with one answer (its own close button answers through `answer` too). */
export function ask<T>(id: string, render: (answer: (v: T) => void) => ReactNode): Promise<T> {
  return new Promise<T>((resolve) => {
    let done = false;
    const answer = (v: T) => {
      if (done) return;
      done = true;
      hideModal(id);
      resolve(v);
    };
    showModal(id, render(answer));
  });
}

export interface QuestionProps {
  title: ReactNode;
  text: string;
  confirm: ReactNode;
  answer(ok: boolean): void;
  /** The way out, when it is not "Cancel". */
  cancelLabel?: ReactNode;
  tone?: 'accent' | 'danger';
  /** A notice with only its confirm button. */
  single?: boolean;
}

/** A question for `ask`: its text (lines kept) and the two answers. */
export function QuestionDialog({ title, text, confirm, answer, cancelLabel, tone = 'danger', single }: QuestionProps) {
  return (
    <ModalFrame
      title={title}
      size="sm"
      onClose={() => answer(false)}
      footer={
        single ? (
          <button className="btn btn-accent" onClick={() => answer(true)}>
            {confirm}
          </button>
        ) : (
          <DialogButtons onCancel={() => answer(false)} onConfirm={() => answer(true)} label={confirm} cancelLabel={cancelLabel} tone={tone} />
        )
      }
    >
      <p style={{ whiteSpace: 'pre-line' }}>{text}</p>
    </ModalFrame>
  );
}
