import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../../shared/bridge';
import { DialogButtons, ModalFrame, useDialogAction } from '../../shared/modals';
import { toast } from '../../shared/toast';
import { useDuplicateDialog } from '../stores/dialogs';
import { useProfileStore } from '../stores/profiles';
import type { Profile } from '../stores/types';

/** Drawn by the frame while the duplicate dialog store holds a source profile. */
export function DuplicateDialogHost() {
  const source = useDuplicateDialog((s) => s.sourceProfile);
  const open = useDuplicateDialog((s) => s.isModalOpen);
  if (!open || !source) return null;
  return (
    <div className="modal-layer" data-modal-id="duplicate-profile" style={{ zIndex: 1000 }}>
      <DuplicateDialog key={source.id} source={source} />
    </div>
  );
}

export function DuplicateDialog({ source }: { source: Profile }) {
  const { t } = useTranslation();
  const close = useDuplicateDialog((s) => s.close);
  const [name, setName] = useState(`${source.name} (copy)`);
  const [error, setError] = useState<string | null>(null);
  const { busy, run } = useDialogAction((e) => toast.error(t('duplicate.failed', { error: errorText(e) })));
  const submit = () => {
    const trimmed = name.trim();
    if (!trimmed) {
      setError(t('duplicate.enter_name'));
      return;
    }
    void run(async () => {
      await useProfileStore.getState().copyProfile(source, trimmed);
      toast.success(t('duplicate.created', { name: trimmed }));
      close();
    });
  };
  return (
    <ModalFrame
      title={t('duplicate.title')}
      size="sm"
      onClose={close}
      footer={
        <DialogButtons
          onCancel={close}
          label={busy ? t('duplicate.duplicating') : t('duplicate.duplicate')}
          disabled={busy || !name.trim()}
          onConfirm={submit}
        />
      }
    >
      <p>{t('duplicate.source', { name: source.name })}</p>
      <p className="dim small">{t('duplicate.hint')}</p>
      <label className="field">
        <span>{t('duplicate.new_name')}</span>
        <input
          autoFocus
          aria-label={t('duplicate.new_name')}
          placeholder={t('duplicate.new_name_placeholder')}
          value={name}
          onChange={(e) => {
            setName(e.target.value);
            setError(null);
          }}
          onKeyDown={(e) => e.key === 'Enter' && submit()}
        />
      </label>
      {error && <p className="err-text">{error}</p>}
    </ModalFrame>
  );
}
