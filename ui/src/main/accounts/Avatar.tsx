import { useEffect, useState } from 'react';
import { assetUrl, invoke } from '../../shared/bridge';
import { log } from '../../shared/log';
import { useAccountStore } from '../stores/accounts';
import { useSkinStore } from '../skins/skinStore';

// Face images for the life of the window, by UUID (no dashes, lower case), size and overlay.
const faces = new Map<string, string>();
// Requests under way, shared by every view asking for the same face meanwhile.
const asking = new Map<string, Promise<string | null>>();
export const avatarKey = (uuid: string, size: number, overlay: boolean) => `${uuid.replace(/-/g, '').toLowerCase()}:${size}:${overlay}`;
export const resetAvatarCacheForTests = () => {
  faces.clear();
  asking.clear();
};

/** A face's address: the cached one, else one request for all who ask meanwhile; null when there is none. */
function faceOnce(uuid: string, size: number, overlay: boolean): Promise<string | null> {
  const key = avatarKey(uuid, size, overlay);
  const known = faces.get(key);
  if (known) return Promise.resolve(known);
  let pending = asking.get(key);
  if (!pending) {
    pending = invoke<string>('get_face_avatar', { uuid, size, overlay })
      .then(
        (path) => {
          if (!path) return null;
          const address = assetUrl(path);
          faces.set(key, address);
          return address;
        },
        (e) => {
          log.warn('Avatar request failed:', e);
          return null;
        },
      )
      .finally(() => asking.delete(key));
    asking.set(key, pending);
  }
  return pending;
}

/** A player's face alone: nothing while it loads, when there is none or when its picture does not load. */
export function AccountFace({ uuid, size = 16 }: { uuid: string; size?: number }) {
  const key = avatarKey(uuid, size, true);
  const [url, setUrl] = useState<string | null>(() => faces.get(key) ?? null);
  const [broken, setBroken] = useState(false);
  useEffect(() => {
    let gone = false;
    void faceOnce(uuid, size, true).then((address) => {
      if (gone || !address) return;
      setBroken(false);
      setUrl(address);
    });
    return () => {
      gone = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- key stands for uuid and size together
  }, [key]);
  if (!url || broken) return null;
  return <img className="account-face" src={url} alt="" width={size} height={size} onError={() => setBroken(true)} draggable={false} />;
}

/** A player's face, or the first letter of the name when there is no picture. */
export function AccountAvatar({ uuid, name, size = 24, overlay = true }: { uuid: string | null | undefined; name: string; size?: number; overlay?: boolean }) {
  const key = uuid ? avatarKey(uuid, size, overlay) : '';
  const activeId = useAccountStore((s) => s.activeAccount?.id);
  const isActive = useAccountStore((s) => !!uuid && s.activeAccount?.id === uuid);
  const skinRevision = useSkinStore((s) => (isActive ? s.skinRevision : 0));
  const [url, setUrl] = useState<string | null>(() => (key ? (faces.get(key) ?? null) : null));
  const [broken, setBroken] = useState(false);
  useEffect(() => {
    if (!uuid) return;
    setUrl(faces.get(key) ?? null);
    let gone = false;
    invoke<string>('get_face_avatar', { uuid, size, overlay }).then(
      (path) => {
        if (gone || !path) return;
        const address = assetUrl(path);
        faces.set(key, address);
        setBroken(false);
        setUrl(address);
      },
      (e) => log.warn('Avatar request failed:', e),
    );
    return () => {
      gone = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- key stands for uuid, size and overlay together
  }, [key, skinRevision, activeId]);
  const box = { width: size, height: size };
  if (url && !broken)
    return <img className="avatar avatar-img" src={url} alt="" style={box} width={size} height={size} onError={() => setBroken(true)} draggable={false} />;
  return (
    <span className="avatar" aria-hidden style={{ ...box, fontSize: Math.max(10, Math.round(size * 0.42)) }}>
      {(name.charAt(0) || '?').toUpperCase()}
    </span>
  );
}
