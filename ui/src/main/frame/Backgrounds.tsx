import { useEffect, useMemo, useRef } from 'react';
import { useLocation } from 'react-router';
import { THEMES, useBackgroundEffectStore, useQualityStore, useSnowStore, useThemeStore } from '../stores/appearance';

const FLAKES = { low: 30, medium: 60, high: 100 } as const;
const SCALE = { low: 0.5, medium: 0.75, high: 1 } as const;

/** A video that plays only while the window has focus. */
function FocusVideo({ src, style }: { src: string; style: React.CSSProperties }) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const v = ref.current;
    if (!v) return;
    const play = () => void v.play?.()?.catch?.(() => undefined);
    const pause = () => v.pause?.();
    if (document.hasFocus()) play();
    window.addEventListener('focus', play);
    window.addEventListener('blur', pause);
    return () => {
      window.removeEventListener('focus', play);
      window.removeEventListener('blur', pause);
    };
  }, [src]);
  return <video ref={ref} src={src} muted loop playsInline style={style} data-testid="background-video" />;
}

/** The frame's background layers, back to front: custom media, theme image, grid, snow. */
export function BackgroundLayers() {
  const location = useLocation();
  const onPlay = location.pathname === '/play' || location.pathname === '/';
  const bg = useBackgroundEffectStore();
  const snowOn = useSnowStore((s) => s.isEnabled);
  const quality = useQualityStore((s) => s.qualityLevel);
  const themeId = useThemeStore((s) => s.selectedThemeId);
  const theme = THEMES.find((x) => x.id === themeId) ?? null;

  const mediaVisible = !!bg.customMediaUrl && (!bg.customMediaOnlyOnPlay || onPlay);
  const effectsHidden = mediaVisible && bg.customMediaHideEffects;
  const themeImage = theme && onPlay ? theme.image : null;
  const flakes = useMemo(
    () =>
      Array.from({ length: FLAKES[quality] ?? 60 }, (_, i) => ({
        left: (i * 37.7) % 100,
        delay: -((i * 1.37) % 12),
        duration: 8 + ((i * 2.3) % 8),
        size: 2 + (i % 3),
      })),
    [quality],
  );

  const scale = SCALE[bg.customMediaQuality] ?? 1;
  const mediaStyle: React.CSSProperties = {
    position: 'absolute',
    inset: 0,
    width: `${scale * 100}%`,
    height: `${scale * 100}%`,
    objectFit: 'cover',
    transformOrigin: '0 0',
    transform: scale === 1 ? undefined : `scale(${1 / scale})`,
    imageRendering: bg.customMediaQuality === 'low' ? 'pixelated' : undefined,
  };
  return (
    <div className="background-layers" aria-hidden>
      {mediaVisible && (
        <div className="bg-media" style={{ opacity: bg.customMediaOpacity, filter: bg.customMediaBlur ? `blur(${bg.customMediaBlur}px)` : undefined }}>
          {bg.customMediaType === 'video' ? (
            <FocusVideo src={bg.customMediaUrl!} style={mediaStyle} />
          ) : (
            <img src={bg.customMediaUrl!} alt="" style={mediaStyle} data-testid="background-image" />
          )}
        </div>
      )}
      {themeImage && <img className="bg-theme" src={themeImage} alt="" />}
      {bg.currentEffect === 'grid' && !themeImage && !effectsHidden && <div className="bg-grid" data-testid="background-grid" />}
      {snowOn && !effectsHidden && (
        <div className="bg-snow" data-testid="background-snow">
          {flakes.map((f, i) => (
            <span
              key={i}
              className="flake"
              style={{ left: `${f.left}%`, width: f.size, height: f.size, animationDelay: `${f.delay}s`, animationDuration: `${f.duration}s` }}
            />
          ))}
        </div>
      )}
    </div>
  );
}
