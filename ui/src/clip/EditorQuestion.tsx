import { useTranslation } from 'react-i18next';
import { QuestionDialog, type QuestionProps } from '../shared/modals';

/** A question of the editor, whose way out is "Keep editing". */
export function EditorQuestion(p: Omit<QuestionProps, 'cancelLabel'>) {
  const { t } = useTranslation();
  return <QuestionDialog {...p} cancelLabel={t('clip_editor.keep_editing')} />;
}
