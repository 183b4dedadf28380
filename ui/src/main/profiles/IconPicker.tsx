import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ImageOff, Link2, Upload, X } from 'lucide-react';
import { assetUrl, openFileDialog } from '../../shared/bridge';
import { ModalFrame } from '../../shared/modals';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { BLOCK_NAMES, blockLabel, blockPicture, blockUrl, shownPicture } from './blocks';
import { Picture } from '../../shared/Picture';
import { isImageUrl, useIconLibrary, type CustomIcon } from './iconLibrary';

/** A picked icon: an image address, or a local file path. */
export type IconChoice = { url: string; path?: undefined } | { path: string; url?: undefined };

export const randomBlockIcon = (random: () => number = Math.random): IconChoice => ({
  url: blockUrl(BLOCK_NAMES[Math.floor(random() * BLOCK_NAMES.length) % BLOCK_NAMES.length]),
});

/** What a choice looks like on the page: a block from the UI's own pictures, else its address or file. */
export const iconPreview = (c: IconChoice) => (c.url ? shownPicture(c.url) : assetUrl(c.path!));
const customChoice = (i: CustomIcon): IconChoice => (i.kind === 'url' ? { url: i.value } : { path: i.value });

export function IconPicker({ onPick, onClose }: { onPick: (c: IconChoice) => void; onClose: () => void }) {
  const { t } = useTranslation();
  const icons = useIconLibrary((s) => s.customIcons);
  const add = useIconLibrary((s) => s.addIcon);
  const remove = useIconLibrary((s) => s.removeIcon);
  const [urlOpen, setUrlOpen] = useState(false);
  const [urlText, setUrlText] = useState('');
  const [urlError, setUrlError] = useState<string | null>(null);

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
  const addUrl = () => {
    const text = urlText.trim();
    if (!isImageUrl(text)) {
      setUrlError(t('profiles.invalid_image_url'));
      return;
    }
    add('url', text);
    setUrlText('');
    setUrlOpen(false);
    setUrlError(null);
    onPick({ url: text });
  };

  return (
    <ModalFrame title={t('profiles.icon_picker_title')} size="lg" onClose={onClose}>
      <h3 className="section-title">{t('profiles.icon_blocks')}</h3>
      <div className="icon-grid">
        {BLOCK_NAMES.map((name) => (
          <button key={name} className="icon-tile" title={blockLabel(name)} onClick={() => onPick({ url: blockUrl(name) })}>
            <img src={blockPicture(name)} alt={blockLabel(name)} width={40} height={40} className="pixelated" />
          </button>
        ))}
      </div>
      <h3 className="section-title">{t('profiles.icon_custom')}</h3>
      <div className="icon-grid">
        <button className="icon-tile" onClick={() => void upload()}>
          <Upload size={18} />
          <span className="small">{t('profiles.icon_upload')}</span>
        </button>
        <button className="icon-tile" onClick={() => setUrlOpen(true)}>
          <Link2 size={18} />
          <span className="small">{t('profiles.icon_add_url')}</span>
        </button>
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
      {urlOpen && (
        <div className="col gap">
          <input
            autoFocus
            placeholder="https://"
            value={urlText}
            onChange={(e) => {
              setUrlText(e.target.value);
              setUrlError(null);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') addUrl();
              if (e.key === 'Escape') {
                e.stopPropagation();
                setUrlOpen(false);
              }
            }}
          />
          {urlError && <span className="err-text small">{urlError}</span>}
        </div>
      )}
    </ModalFrame>
  );
}
