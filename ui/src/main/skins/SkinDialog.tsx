import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Upload } from 'lucide-react';
import { errorText, invoke, openFileDialog } from '../../shared/bridge';
import { DialogButtons, hideModal, ModalFrame } from '../../shared/modals';
import { toast } from '../../shared/toast';
import { PlayerModel } from '../model/PlayerModel';
import { webglAvailable } from '../model/webgl';
import { SkinStill } from '../model/SkinStill';
import { classifySkinSource, deriveSkinName } from './skinSourceLogic';
import { skinDataUrl, type MinecraftSkin } from './skinPageLogic';
import { useSkinLibrary } from './skinLibrary';

export const SKIN_DIALOG = 'skin-dialog';
const close = () => hideModal(SKIN_DIALOG);

/** Adding a skin (source, then preview) or editing a saved one. */
export function SkinDialog({ skin }: { skin: MinecraftSkin | null }) {
  const { t } = useTranslation();
  const [source, setSource] = useState('');
  const [fileName, setFileName] = useState<string | null>(null);
  const [preview, setPreview] = useState<string | null>(skin ? skin.base64_data : null);
  const [derived, setDerived] = useState('');
  const [name, setName] = useState(skin?.name ?? '');
  const [variant, setVariant] = useState(skin?.variant === 'slim' ? 'slim' : 'classic');
  const [busy, setBusy] = useState(false);

  const pickFile = async () => {
    try {
      const path = await openFileDialog({ title: t('skins.file_title'), multiple: false, filters: [{ name: 'Skin Image', extensions: ['png'] }] });
      if (!path) return;
      setSource(path);
      setFileName(path.split(/[\\/]/).pop() ?? path);
    } catch (e) {
      toast.error(t('skins.file_dialog_failed', { error: errorText(e) }));
    }
  };

  const loadPreview = async () => {
    const text = source.trim();
    if (!text) {
      toast.error(t('skins.source_empty'));
      return;
    }
    setBusy(true);
    try {
      const data = await invoke<string>('get_base64_from_skin_source_command', { source: classifySkinSource(text) });
      setPreview(data);
      const n = deriveSkinName(text);
      setDerived(n);
      if (!name) setName(n);
      toast.success(t('skins.preview_loaded'));
    } catch (e) {
      toast.error(t('skins.preview_failed', { error: errorText(e) }));
    } finally {
      setBusy(false);
    }
  };

  const saveNew = async () => {
    setBusy(true);
    const added = await useSkinLibrary.getState().add(source.trim(), name.trim() || derived, variant);
    setBusy(false);
    if (added) close();
  };
  const saveEdit = async (apply: boolean) => {
    if (!skin) return;
    setBusy(true);
    const updated = await useSkinLibrary.getState().update(skin, name, variant);
    if (updated && apply) await useSkinLibrary.getState().apply(updated);
    setBusy(false);
    if (updated) close();
  };

  const title = skin ? t('skins.edit_title') : preview ? t('skins.add_preview_title') : t('skins.add_title');
  let footer;
  if (skin)
    footer = (
      <div className="row gap">
        <button className="btn btn-ghost" disabled={busy} onClick={() => void saveEdit(true)}>
          {t('skins.save_apply')}
        </button>
        <DialogButtons onCancel={close} label={t('skins.save_changes')} disabled={busy} onConfirm={() => void saveEdit(false)} />
      </div>
    );
  else if (preview) footer = <DialogButtons onCancel={close} label={t('skins.save')} disabled={busy} onConfirm={() => void saveNew()} />;
  else footer = <DialogButtons onCancel={close} label={t('skins.preview')} disabled={busy} onConfirm={() => void loadPreview()} />;

  return (
    <ModalFrame title={title} size="lg" onClose={close} footer={footer}>
      {!skin && !preview && (
        <div className="column gap">
          <label className="field-label" htmlFor="skin-source">
            {t('skins.source_label')}
          </label>
          <div className="row gap">
            <input id="skin-source" className="grow" placeholder={t('skins.source_placeholder')} value={source} onChange={(e) => (setSource(e.target.value), setFileName(null))} />
            <button className="btn" onClick={() => void pickFile()} title={t('skins.upload_file')}>
              <Upload size={14} /> {t('skins.upload_file')}
            </button>
          </div>
          {fileName && <span className="dim small">{t('skins.file_selected', { name: fileName })}</span>}
        </div>
      )}
      {preview && <PreviewStage data={preview} name={name} setName={setName} variant={variant} setVariant={setVariant} />}
    </ModalFrame>
  );
}

function PreviewStage({ data, name, setName, variant, setVariant }: { data: string; name: string; setName(v: string): void; variant: string; setVariant(v: string): void }) {
  const { t } = useTranslation();
  const input = useMemo(() => ({ skin: skinDataUrl(data), variant }), [data, variant]);
  const [flat, setFlat] = useState(() => !webglAvailable());
  return (
    <div className="skin-preview row gap">
      <div className="skin-preview-model">
        {flat ? <SkinStill options={input} width={160} height={260} /> : <PlayerModel input={input} width={160} height={260} label="skin preview" onFallback={() => setFlat(true)} />}
      </div>
      <div className="column gap grow">
        <label className="field-label" htmlFor="skin-name">
          {t('skins.name_label')}
        </label>
        <input id="skin-name" placeholder={t('skins.name_placeholder')} value={name} onChange={(e) => setName(e.target.value)} />
        <span className="field-label">{t('skins.variant_label')}</span>
        <div className="segmented" role="radiogroup">
          {(['classic', 'slim'] as const).map((v) => (
            <button key={v} role="radio" aria-checked={variant === v} className={variant === v ? 'on' : ''} onClick={() => setVariant(v)}>
              {v === 'classic' ? t('skins.variant_classic') : t('skins.variant_slim')}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
