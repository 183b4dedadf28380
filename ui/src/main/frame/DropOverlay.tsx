import { useTranslation } from 'react-i18next';
import { Ban, FilePlus2, Globe2, PackagePlus } from 'lucide-react';
import { useDropTargetStore } from '../events/dropTarget';

const KIND = {
  modpack: { key: 'dragdrop.hover_modpack', Icon: PackagePlus },
  content: { key: 'dragdrop.hover_content', Icon: FilePlus2 },
  world: { key: 'dragdrop.hover_world', Icon: Globe2 },
  unsupported: { key: 'dragdrop.hover_unsupported', Icon: Ban },
} as const;

/** What a file dragged over the window would do. */
export function DropOverlay() {
  const { t } = useTranslation();
  const hover = useDropTargetStore((s) => s.dragHover);
  if (!hover) return null;
  const { key, Icon } = KIND[hover.kind];
  const rest = hover.fileNames.length - 3;
  return (
    <div className="drop-overlay" data-kind={hover.kind} data-testid="drop-overlay">
      <Icon size={40} />
      <p>{t(key)}</p>
      <ul className="dim small">
        {hover.fileNames.slice(0, 3).map((n, i) => (
          <li key={i}>{n}</li>
        ))}
      </ul>
      {rest > 0 && <p className="dim small">{t('dragdrop.more_files', { count: rest })}</p>}
    </div>
  );
}
