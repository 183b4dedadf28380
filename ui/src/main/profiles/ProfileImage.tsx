import { useEffect, useState } from 'react';
import { Box, Loader2 } from 'lucide-react';
import { assetUrl, invoke } from '../../shared/bridge';
import { hideModal, showModal } from '../../shared/modals';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { t as translate } from '../../i18n';
import { useProfileStore } from '../stores/profiles';
import type { ImageSource, Profile } from '../stores/types';
import { IconPicker, type IconChoice } from './IconPicker';
import { Picture } from '../../shared/Picture';

const PATH_KINDS = new Set(['absolutePath', 'relativePath', 'relativeProfile']);

// Resolved picture addresses for the life of the window, and a counter that makes the
// webview reload a file whose content changed under the same path.
const resolved = new Map<string, string>();
let revision = 0;
const listeners = new Set<() => void>();

function sourceText(src: ImageSource): string {
  const v = (src.path ?? src.url ?? src.data ?? src.value ?? '') as string;
  return src.type === 'base64' ? String(v).slice(0, 50) : String(v);
}

export const imageCacheKey = (profileId: string, src: ImageSource) => `${profileId}:${src.type}:${sourceText(src)}`;

export function dropProfileImage(profileId: string): void {
  for (const key of [...resolved.keys()]) if (key.startsWith(`${profileId}:`)) resolved.delete(key);
  revision++;
  listeners.forEach((l) => l());
}

export function resetProfileImageCacheForTests(): void {
  resolved.clear();
  revision = 0;
}

export async function resolveProfileImage(profileId: string, src: ImageSource): Promise<string> {
  const key = imageCacheKey(profileId, src);
  const hit = resolved.get(key);
  if (hit) return hit;
  const answer = await invoke<string>('resolve_image_path', { imageSource: src, profileId });
  const address = PATH_KINDS.has(src.type) ? `${assetUrl(answer)}?v=${revision}` : answer;
  resolved.set(key, address);
  return address;
}

/** The profile's picture: its banner resolved through the backend, a spinner after 100 ms, else a placeholder. */
export function ProfileImage({ profile, size = 40, editable = false }: { profile: Profile; size?: number; editable?: boolean }) {
  const src = profile.banner?.source ?? null;
  const [url, setUrl] = useState<string | null>(() => (src ? (resolved.get(imageCacheKey(profile.id, src)) ?? null) : null));
  const [slow, setSlow] = useState(false);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    const l = () => setTick((n) => n + 1);
    listeners.add(l);
    return () => void listeners.delete(l);
  }, []);
  const srcKey = src ? imageCacheKey(profile.id, src) : '';
  useEffect(() => {
    if (!src) {
      setUrl(null);
      return;
    }
    let gone = false;
    const timer = setTimeout(() => !gone && setSlow(true), 100);
    resolveProfileImage(profile.id, src).then(
      (u) => !gone && setUrl(u),
      (e) => {
        log.warn('Could not resolve the profile picture:', e);
        if (!gone) setUrl(null);
      },
    ).finally(() => {
      clearTimeout(timer);
      if (!gone) setSlow(false);
    });
    return () => {
      gone = true;
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- srcKey stands for profile.id and src together
  }, [srcKey, tick]);
  const open = editable ? () => openIconPicker(profile.id, `profile-icon-picker-${profile.id}`) : undefined;
  const style = { width: size, height: size, imageRendering: size <= 64 ? ('pixelated' as const) : undefined };
  return (
    <span className={`profile-image${editable ? ' editable' : ''}`} style={style} onClick={open} data-testid="profile-image">
      {url ? (
        <Picture src={url} alt="" width={size} height={size} style={style} draggable={false} fallback={<Box size={size / 2} className="dim" />} />
      ) : slow ? (
        <Loader2 size={size / 2} className="spin" />
      ) : (
        <Box size={size / 2} className="dim" />
      )}
    </span>
  );
}

/** Stores the choice as the profile's own icon file: a block from the UI's own picture (no download). */
export async function storeProfileIcon(profileId: string, choice: IconChoice): Promise<void> {
  const payload: Record<string, unknown> = { profileId, imageType: 'icon' };
  if (choice.block) payload.block = choice.block;
  else if (choice.url) payload.iconUrl = choice.url;
  else payload.path = choice.path;
  await invoke('upload_profile_images', { payload });
}

function openIconPicker(profileId: string, modalId: string): void {
  showModal(
    modalId,
    <IconPicker
      purpose="profile"
      onClose={() => hideModal(modalId)}
      onPick={async (choice) => {
        hideModal(modalId);
        try {
          await storeProfileIcon(profileId, choice);
        } catch (e) {
          log.error('Could not update the profile icon:', e);
          toast.error(translate('profiles.icon_update_failed'));
          return;
        }
        dropProfileImage(profileId);
        // The profile record names the stored picture: read it again, so that every page shows
        // the new one (a profile that had no picture has nothing to resolve until then).
        await useProfileStore
          .getState()
          .getProfile(profileId)
          .catch((e) => log.warn('Could not read the profile again after its icon changed:', e));
        toast.success(translate('profiles.icon_updated'));
      }}
    />,
    1100,
  );
}

