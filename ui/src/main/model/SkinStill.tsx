import { useEffect, useState } from 'react';
import { FAILED_STILL, stillUrl, type StillOptions } from './stills';

/** A still picture of the model, with a spinner only when it takes longer than 500 ms. */
export function SkinStill({ options, width, height, alt = '' }: { options: StillOptions; width: number; height: number; alt?: string }) {
  const [url, setUrl] = useState<string | null>(null);
  const [slow, setSlow] = useState(false);
  const key = JSON.stringify(options);
  useEffect(() => {
    let live = true;
    setUrl(null);
    setSlow(false);
    const timer = setTimeout(() => live && setSlow(true), 500);
    const ratio = Math.min(window.devicePixelRatio || 1, 2);
    void stillUrl({ ...options, width: Math.round(width * ratio), height: Math.round(height * ratio) }).then((u) => {
      if (!live) return;
      clearTimeout(timer);
      setUrl(u);
    });
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- key stands for the options' content
  }, [key, width, height]);
  return (
    <div className="skin-still" style={{ width, height }}>
      {url ? (
        <img src={url} alt={alt} width={width} height={height} draggable={false} onError={(e) => {
            const img = e.target as HTMLImageElement;
            if (!img.src.endsWith(FAILED_STILL)) img.src = FAILED_STILL;
          }} data-testid="skin-still" />
      ) : (
        slow && <span className="spinner" aria-label="loading" />
      )}
    </div>
  );
}
