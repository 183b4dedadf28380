import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ImageOff, Link2, Loader2, Upload, X } from 'lucide-react';
import { assetUrl, openFileDialog } from '../../shared/bridge';
import { ModalFrame } from '../../shared/modals';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { addressHost, probePicture } from '../../shared/pictureProbe';
import { BLOCK_NAMES, blockLabel, blockPicture, shownPicture } from './blocks';
import { Picture } from '../../shared/Picture';
import { isImageUrl, useIconLibrary, type CustomIcon } from './iconLibrary';

/** A picked icon: a block the UI carries, an image address, or a local file path. */
export type IconChoice =
  | { block: string; url?: undefined; path?: undefined }
  | { url: string; block?: undefined; path?: undefined }
  | { path: string; block?: undefined; url?: undefined };

/** What the picker chooses an icon for: its title says so. */
export type IconPurpose = 'profile' | 'syncPack';

export const randomBlockIcon = (random: () => number = Math.random): IconChoice => ({
  block: BLOCK_NAMES[Math.floor(random() * BLOCK_NAMES.length) % BLOCK_NAMES.length],
});

/** What a choice looks like on the page: a block from the UI's own pictures, else its address or file. */
export const iconPreview = (c: IconChoice) => (c.block ? blockPicture(c.block) : c.url ? shownPicture(c.url) : assetUrl(c.path!));
const customChoice = (i: CustomIcon): IconChoice => (i.kind === 'url' ? { url: i.value } : { path: i.value });

export function IconPicker({ purpose, onPick, onClose }: { purpose: IconPurpose; onPick: (c: IconChoice) => void; onClose: () => void }) {
  const { t } = useTranslation();
  const icons = useIconLibrary((s) => s.customIcons);
  const add = useIconLibrary((s) => s.addIcon);
  const remove = useIconLibrary((s) => s.removeIcon);
  const [urlOpen, setUrlOpen] = useState(false);
  const [urlText, setUrlText] = useState('');
  const [urlError, setUrlError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const urlField = useRef<HTMLDivElement>(null);
  const open = useRef(true);
  useEffect(() => () => void (open.current = false), []);
  // The blocks scroll in a box of their own, so the custom section stays in the dialog's view;
  // the field and its message are brought into view all the same where the window is small.
  useEffect(() => {
    if (urlOpen) urlField.current?.scrollIntoView?.({ block: 'nearest' });
  }, [urlOpen, urlError]);

  const upload = async () => {
    try {
      const path = await openFileDialog({ filters: [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif'] }] });
      if (!path) return;
      add('file', path);
      onPick({ path });
    } catch (e) {
      log.error('File dialog failed:', e);
      toast.error(t('profiles.file_dialog_failed'));
    }
  };
  // An address is kept only when the window shows its picture: a host its picture policy
  // refuses, or a picture that does not load, is told here rather than drawn as nothing later.
  const addUrl = async () => {
    const text = urlText.trim();
    if (!isImageUrl(text)) {
      setUrlError(t('profiles.invalid_image_url'));
      return;
    }
    setChecking(true);
    setUrlError(null);
    const outcome = await probePicture(text);
    if (!open.current) return;
    setChecking(false);
    if (outcome !== 'shown') {
      setUrlError(outcome === 'refused' ? t('profiles.icon_url_refused', { host: addressHost(text) }) : t('profiles.icon_url_failed'));
      return;
    }
    add('url', text);
    setUrlText('');
    setUrlOpen(false);
    onPick({ url: text });
  };

  return (
    <ModalFrame title={purpose === 'syncPack' ? t('sync.icon_picker_title') : t('profiles.icon_picker_title')} size="lg" onClose={onClose}>
      <h3 className="section-title">{t('profiles.icon_blocks')}</h3>
      <div className="icon-grid icon-blocks" data-testid="icon-blocks">
        {BLOCK_NAMES.map((name) => (
          <button key={name} className="icon-tile" title={blockLabel(name)} onClick={() => onPick({ block: name })}>
            <img src={blockPicture(name)} alt={blockLabel(name)} width={40} height={40} className="pixelated" />
          </button>
        ))}
      </div>
      <h3 className="section-title">{t('profiles.icon_custom')}</h3>
      <div className="icon-grid">
        <button className="icon-tile labelled" onClick={() => void upload()}>
          <Upload size={18} />
          <span className="small">{t('profiles.icon_upload')}</span>
        </button>
        <button className="icon-tile labelled" onClick={() => setUrlOpen(true)} aria-expanded={urlOpen}>
          <Link2 size={18} />
          <span className="small">{t('profiles.icon_add_url')}</span>
        </button>
        {urlOpen && (
          <div className="icon-url-field col gap" ref={urlField} data-testid="icon-url-field">
            <div className="row gap">
              <input
                autoFocus
                className="grow"
                placeholder="https://"
                aria-label={t('profiles.icon_add_url')}
                value={urlText}
                disabled={checking}
                onChange={(e) => {
                  setUrlText(e.target.value);
                  setUrlError(null);
                }}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') void addUrl();
                  if (e.key === 'Escape') {
                    e.stopPropagation();
                    setUrlOpen(false);
                  }
                }}
              />
              {checking && <Loader2 size={16} className="spin" aria-label={t('profiles.icon_url_checking')} />}
            </div>
            {urlError && (
              <span className="err-text small" role="alert">
                {urlError}
              </span>
            )}
          </div>
        )}
        {icons.map((i) => (
          <span key={i.id} className="icon-tile custom-icon">
            <button className="icon-pick" onClick={() => onPick(customChoice(i))} title={i.value}>
              <Picture src={iconPreview(customChoice(i))} fallback={<ImageOff size={20} className="dim" />} alt="" width={40} height={40} />
            </button>
            <button className="icon-remove" aria-label={t('profiles.icon_remove')} onClick={() => remove(i.id)}>
              <X size={12} />
            </button>
          </span>
        ))}
      </div>
    </ModalFrame>
  );
}
