import { useTranslation } from 'react-i18next';
import { ModalFrame } from '../shared/modals';

/** A question of the editor: "Keep editing" (or only the confirm button for a notice). */
export function EditorQuestion({ title, text, confirm, answer, single }: { title: string; text: string; confirm: string; answer(ok: boolean): void; single?: boolean }) {
  const { t } = useTranslation();
  return (
    <ModalFrame
      title={title}
      size="sm"
      onClose={() => answer(false)}
      footer={
        <>
          {!single && (
            <button className="btn btn-ghost" onClick={() => answer(false)}>
              {t('clip_editor.keep_editing')}
            </button>
          )}
          <button className={`btn ${single ? 'btn-accent' : 'btn-danger'}`} onClick={() => answer(true)}>
            {confirm}
          </button>
        </>
      }
    >
      <p style={{ whiteSpace: 'pre-line' }}>{text}</p>
    </ModalFrame>
  );
}
