import { useState, type ImgHTMLAttributes, type ReactNode } from 'react';

type Props = Omit<ImgHTMLAttributes<HTMLImageElement>, 'src' | 'onError'> & {
  src: string;
  /** Shown when the picture fails to load: a local picture's address, or an element. */
  fallback: string | ReactNode;
};

/**
 * A picture that never shows as broken: when it fails to load (a remote host out of reach, a
 * file gone) the local default takes its place, for as long as the address stays the same.
 */
export function Picture({ src, fallback, ...img }: Props) {
  const [failed, setFailed] = useState<string | null>(null);
  if (failed === src) {
    if (typeof fallback !== 'string') return <>{fallback}</>;
    // A default that fails too is not tried again.
    return <img {...img} src={fallback} />;
  }
  return <img {...img} src={src} onError={() => setFailed(src)} />;
}
