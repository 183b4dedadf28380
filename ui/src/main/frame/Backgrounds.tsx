import { useEffect, useMemo, useRef } from 'react';
import { useLocation } from 'react-router';
import { useWindowSeen } from '../../shared/windowSeen';
import { THEMES, useBackgroundEffectStore, useQualityStore, useSnowStore, useThemeStore } from '../stores/appearance';

const FLAKES = { low: 30, medium: 60, high: 100 } as const;
const SCALE = { low: 0.5, medium: 0.75, high: 1 } as const;
/**
 * The snow's frames per second. Every frame the window is composited whole, whatever moved in it;
 * a flake falls 50 to 110 px a second, 2 to 4 px a frame at this rate, which the eye takes for a
 * fall as smooth as at 60 and costs half (at 60 frames the snow alone took more than two cores
 * under software GL).
 */
export const SNOW_FPS = 30;

export interface Flake {
  left: number; // % of the width
  offset: number; // s into its fall at the snow's start
  duration: number; // s for one fall
  size: number; // px
}

export function flakesOf(count: number): Flake[] {
  return Array.from({ length: count }, (_, i) => ({
    left: (i * 37.7) % 100,
    offset: (i * 1.37) % 12,
    duration: 8 + ((i * 2.3) % 8),
    size: 2 + (i % 3),
  }));
}

/** Where a flake is `t` seconds after the snow began: from above the top to below the bottom, drifting 20 px. */
export function flakeTransform(f: Flake, t: number): string {
  const p = ((t + f.offset) % f.duration) / f.duration;
  return `translate3d(${(20 * p).toFixed(2)}px, ${(105 * p).toFixed(3)}vh, 0)`;
}

/**
 * The falling snow: one element per flake, each on a layer of its own, moved (never redrawn) by one
 * loop at SNOW_FPS. The loop runs only while `running`; its clock stands meanwhile, so the flakes
 * go on from where they stood.
 */
function Snow({ count, running }: { count: number; running: boolean }) {
  const flakes = useMemo(() => flakesOf(count), [count]);
  const box = useRef<HTMLDivElement>(null);
  const clock = useRef(0);
  useEffect(() => {
    const el = box.current;
    if (!el || !running) return;
    const spans = [...el.children] as HTMLElement[];
    let frame = 0;
    let last = -1;
    const tick = (now: number) => {
      frame = requestAnimationFrame(tick);
      if (last >= 0 && now - last < 1000 / SNOW_FPS - 2) return;
      if (last >= 0) clock.current += Math.min(0.1, (now - last) / 1000);
      last = now;
      flakes.forEach((f, i) => spans[i] && (spans[i].style.transform = flakeTransform(f, clock.current)));
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [running, flakes]);
  return (
    <div className="bg-snow" data-testid="background-snow" ref={box}>
      {flakes.map((f, i) => (
        <span key={i} className="flake" style={{ left: `${f.left}%`, width: f.size, height: f.size, transform: flakeTransform(f, clock.current) }} />
      ))}
    </div>
  );
}

/** A video that plays only while it is seen: the window shown and focused, nothing over the frame. */
function FocusVideo({ src, style, playing }: { src: string; style: React.CSSProperties; playing: boolean }) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const v = ref.current;
    if (!v) return;
    if (playing) void v.play?.()?.catch?.(() => undefined);
    else v.pause?.();
  }, [src, playing]);
  return <video ref={ref} src={src} muted loop playsInline style={style} data-testid="background-video" />;
}

/**
 * The frame's background layers, back to front: custom media, theme image, grid, snow. `still`
 * while a layer covers the whole frame; in a window the player does not see they stand too.
 */
export function BackgroundLayers({ still = false }: { still?: boolean }) {
  const seen = useWindowSeen();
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
    <div className={still ? 'background-layers still' : 'background-layers'} aria-hidden>
      {mediaVisible && (
        <div className="bg-media" style={{ opacity: bg.customMediaOpacity, filter: bg.customMediaBlur ? `blur(${bg.customMediaBlur}px)` : undefined }}>
          {bg.customMediaType === 'video' ? (
            <FocusVideo src={bg.customMediaUrl!} style={mediaStyle} playing={seen && !still} />
          ) : (
            <img src={bg.customMediaUrl!} alt="" style={mediaStyle} data-testid="background-image" />
          )}
        </div>
      )}
      {themeImage && <img className="bg-theme" src={themeImage} alt="" />}
      {bg.currentEffect === 'grid' && !themeImage && !effectsHidden && <div className="bg-grid" data-testid="background-grid" />}
      {snowOn && !effectsHidden && <Snow count={FLAKES[quality] ?? 60} running={seen && !still} />}
    </div>
  );
}
