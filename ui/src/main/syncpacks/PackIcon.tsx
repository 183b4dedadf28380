import { Picture } from '../../shared/Picture';
import { defaultPackIcon, packIconSrc } from './logic';

/** A sync pack's picture; one that does not load shows the block the pack's id picks. */
export function PackIcon({ icon, packId, size }: { icon: string | null | undefined; packId: string; size: number }) {
  const src = packIconSrc(icon, packId);
  // The blocks are 16 pixels: drawn larger, their pixels stay sharp.
  return <Picture src={src} fallback={defaultPackIcon(packId)} alt="" width={size} height={size} className={src.startsWith('/blocks/') ? 'pixelated' : undefined} data-testid="pack-icon" />;
}
