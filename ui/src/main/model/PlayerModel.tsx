import { useEffect, useRef, useState } from 'react';
import { WebGLRenderer } from 'three';
import { OutlineEffect } from 'three/examples/jsm/effects/OutlineEffect.js';
import { log } from '../../shared/log';
import { useWindowSeen } from '../../shared/windowSeen';
import { animationTime, passedEvents, samplePose, type Animation } from './animation';
import { dressRig, type FigureInput } from './figure';
import { idleSteps, loadEmote, type IdleStep } from './idle';
import { newMolangContext } from './molang';
import { FrameGate, PlayerRig } from './scene';
import { createGlContext, webglFailed } from './webgl';

interface Props {
  input: FigureInput;
  width: number;
  height: number;
  /** Which emote plays: the window's idle, or none (rest pose). */
  idle?: boolean;
  draggable?: boolean;
  dragAxis?: 'yaw' | 'both';
  zoom?: number;
  startRotation?: number;
  paused?: boolean;
  /** Frames per second at most. */
  fps?: number;
  maxPixelRatio?: number;
  skeletonColor?: string;
  /** The skeleton shows only after loading took this long (ms), and then stays at least as long. */
  skeletonDelay?: number;
  label: string;
  onFallback?: () => void;
  /** The emote's sounds by sound id (the animation's "sound_effects" name them). */
  emoteSounds?: Record<string, string>;
  /** An outline around the figure: on with the defaults, or its colour ("#rrggbb"), thickness and opacity. */
  outline?: boolean | OutlineSettings;
}

export interface OutlineSettings {
  color?: string;
  thickness?: number;
  alpha?: number;
}

/** The outline drawn around the figure's meshes, or null when off. */
export function outlineFor(renderer: WebGLRenderer, outline: Props['outline']): OutlineEffect | null {
  if (!outline) return null;
  const o = outline === true ? {} : outline;
  const hex = /^#?([0-9a-f]{6})$/i.exec(o.color ?? '')?.[1] ?? '000000';
  const colour = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
  return new OutlineEffect(renderer, { defaultThickness: o.thickness ?? 0.004, defaultColor: colour, defaultAlpha: o.alpha ?? 1, defaultKeepAlive: true });
}

const failedSounds = new Set<string>();
/** Plays a sound once; a sound that cannot play is logged once per window. */
export function playSound(id: string, sounds: Record<string, string> | undefined): void {
  const url = sounds?.[id];
  if (!url) return;
  const audio = new Audio(url);
  void audio.play()?.catch((e: unknown) => {
    if (failedSounds.has(id)) return;
    failedSounds.add(id);
    log.warn(`Emote sound ${id} not played:`, e instanceof Error ? e.message : e);
  });
}

/** A flag that turns on only after `value` stayed on for `delay` ms, and then stays on at least that long. */
function useHeldFlag(value: boolean, delay: number): boolean {
  const [shown, setShown] = useState(value && delay === 0);
  const since = useRef(0);
  useEffect(() => {
    if (value) {
      const id = setTimeout(() => {
        since.current = performance.now();
        setShown(true);
      }, delay);
      return () => clearTimeout(id);
    }
    const left = Math.max(0, delay - (performance.now() - since.current));
    const id = setTimeout(() => setShown(false), left);
    return () => clearTimeout(id);
  }, [value, delay]);
  return shown;
}

/**
 * The live 3D player model: the rig turning under the pointer and playing the idle. Its frame
 * loop runs only while the window is seen (shown and focused) and the model is not paused, and
 * draws only the frames that look otherwise than the last one drawn (FrameGate); it asks for no
 * frame otherwise, and draws one then only when its dress or size changed.
 */
export function PlayerModel({ input, width, height, idle = true, draggable = true, dragAxis = 'yaw', zoom = 1, startRotation = 0, paused, fps = 60, maxPixelRatio = 2, skeletonColor, skeletonDelay = 0, label, onFallback, emoteSounds, outline }: Props) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const rigRef = useRef<PlayerRig | null>(null);
  const rendererRef = useRef<WebGLRenderer | null>(null);
  const [loading, setLoading] = useState(true);
  const skeleton = useHeldFlag(loading, skeletonDelay);
  const running = useWindowSeen() && !paused;
  const runningRef = useRef(running);
  runningRef.current = running;
  // Moves the idle on by `dt` seconds and draws the scene when that changed what it shows; set by
  // the idle's effect.
  const drawRef = useRef<((dt: number) => void) | null>(null);
  // Something the figure's parts do not show changed (its dress, its size): the next frame is drawn.
  const dirtyRef = useRef(true);
  // A frame also while the loop stands, for a change the player would otherwise not see until it runs.
  const drawStill = () => {
    dirtyRef.current = true;
    if (!runningRef.current) requestAnimationFrame(() => !runningRef.current && drawRef.current?.(0));
  };
  const fallbackRef = useRef(onFallback);
  fallbackRef.current = onFallback;
  const soundsRef = useRef(emoteSounds);
  soundsRef.current = emoteSounds;
  const outlineRef = useRef<OutlineEffect | null>(null);

  // One renderer and rig for the life of the view.
  useEffect(() => {
    const canvas = canvasRef.current!;
    try {
      // Nothing reads the live canvas back: its frame needs no copy kept beside the one shown.
      const attributes = { alpha: true, antialias: true, preserveDrawingBuffer: false };
      const context = createGlContext(canvas, attributes);
      if (!context) throw new Error('no WebGL context');
      const renderer = new WebGLRenderer({ canvas, context, ...attributes });
      renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, maxPixelRatio));
      renderer.setClearColor(0x000000, 0);
      rendererRef.current = renderer;
      rigRef.current = new PlayerRig();
      const lost = (e: Event) => {
        e.preventDefault();
        webglFailed(label, new Error('context lost'));
        fallbackRef.current?.();
      };
      canvas.addEventListener('webglcontextlost', lost);
      return () => {
        canvas.removeEventListener('webglcontextlost', lost);
        rigRef.current?.dispose();
        rigRef.current = null;
        renderer.dispose();
        rendererRef.current = null;
      };
    } catch (e) {
      webglFailed(label, e);
      fallbackRef.current?.();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the renderer lives as long as the view; its label and ratio are fixed
  }, []);

  const outlineKey = JSON.stringify(outline ?? false);
  useEffect(() => {
    const renderer = rendererRef.current;
    outlineRef.current = renderer ? outlineFor(renderer, outline) : null;
    drawStill();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- outlineKey stands for the settings' content
  }, [outlineKey]);

  useEffect(() => {
    const renderer = rendererRef.current;
    const rig = rigRef.current;
    if (!renderer || !rig) return;
    renderer.setSize(width, height, false);
    rig.camera.aspect = width / height;
    rig.camera.updateProjectionMatrix();
    rig.setZoom(zoom);
    rig.setStartRotation(startRotation);
    drawStill();
  }, [width, height, zoom, startRotation]);

  // Dressing follows the inputs; the figure keeps what it wore until the new one is ready.
  const inputKey = JSON.stringify(input);
  useEffect(() => {
    const rig = rigRef.current;
    if (!rig) return;
    let live = true;
    setLoading(true);
    dressRig(rig, input, true).then(
      () => {
        if (!live) return;
        setLoading(false);
        drawStill();
      },
      (e) => {
        if (live) setLoading(false);
        webglFailed(label, e);
      },
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- inputKey stands for the input's content
  }, [inputKey]);

  // The idle: its steps in order, the last looping; the clock stands while the loop does.
  useEffect(() => {
    const rig = rigRef.current;
    const renderer = rendererRef.current;
    if (!rig || !renderer) return;
    let live = true;
    let steps: { step: IdleStep; anim: Animation | null }[] = [];
    let index = 0;
    let clock = 0;
    let soundAt = -1;
    const ctx = newMolangContext();
    const gate = new FrameGate();
    if (idle)
      void idleSteps().then(async (s) => {
        const loaded = await Promise.all(s.map(async (step) => ({ step, anim: await loadEmote(step.url) })));
        if (live) steps = loaded.filter((x) => x.anim);
      });
    drawRef.current = (dt: number) => {
      clock += dt;
      const current = steps[index];
      if (current?.anim) {
        const anim = current.anim;
        const looped = { ...anim, loop: current.step.loop };
        const { time, ended } = animationTime(looped, clock);
        for (const e of passedEvents(anim.sounds, soundAt, time)) playSound(e.effect, soundsRef.current);
        soundAt = time;
        if (ended && index < steps.length - 1) {
          index++;
          clock = 0;
          soundAt = -1;
        }
        rig.applyPose(samplePose(anim, time, ctx));
      }
      rig.tick(dt);
      // Only a frame that looks otherwise than the last one drawn.
      if (!gate.shouldDraw(rig, renderer.domElement.width, renderer.domElement.height, dirtyRef.current)) return;
      dirtyRef.current = false;
      try {
        (outlineRef.current ?? renderer).render(rig.scene, rig.camera);
      } catch (e) {
        drawRef.current = null;
        webglFailed(label, e);
        fallbackRef.current?.();
      }
    };
    return () => {
      live = false;
      drawRef.current = null;
    };
  }, [idle, label]);

  // The frame loop, at `fps` at most, while the model runs.
  useEffect(() => {
    if (!running) return;
    let frame = 0;
    let last = -1;
    const tick = (now: number) => {
      if (last >= 0 && now - last < 1000 / fps - 2) {
        frame = requestAnimationFrame(tick);
        return;
      }
      const dt = last < 0 ? 0 : Math.min(0.1, (now - last) / 1000);
      last = now;
      const draw = drawRef.current;
      if (!draw) return; // the renderer failed: the loop ends
      draw(dt);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [running, fps, idle, label]);

  // Dragging turns the model.
  const drag = useRef<{ x: number; y: number } | null>(null);
  const onPointerDown = (e: React.PointerEvent) => {
    if (!draggable) return;
    drag.current = { x: e.clientX, y: e.clientY };
    (e.target as Element).setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: React.PointerEvent) => {
    if (!drag.current || !rigRef.current) return;
    rigRef.current.drag(e.clientX - drag.current.x, e.clientY - drag.current.y, dragAxis);
    drag.current = { x: e.clientX, y: e.clientY };
  };
  const onPointerUp = () => (drag.current = null);

  return (
    <div className="player-model" style={{ width, height, ['--skeleton' as string]: skeletonColor }}>
      <canvas
        ref={canvasRef}
        width={width}
        height={height}
        style={{ width, height, cursor: draggable ? 'grab' : undefined }}
        data-testid="player-model-canvas"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
      />
      <div className={`model-skeleton${skeleton ? ' on' : ''}`} aria-hidden />
    </div>
  );
}
