// Bedrock Edition animations: channels as constants, Molang texts or keyframes (with pre/post
// values and the lerp modes linear, step, catmullrom and bezier, plus an optional easing of
// the segment), sampled at a time in seconds.
import { compileMolang, type MolangContext } from './molang';

export type Vec3 = [number, number, number];
type Component = number | ((ctx: MolangContext) => number);
type Value = [Component, Component, Component];

export interface Keyframe {
  time: number;
  pre: Value;
  post: Value;
  lerp: 'linear' | 'step' | 'catmullrom' | 'bezier';
  easing?: (t: number) => number;
  bezierLeft?: { time: Vec3; value: Vec3 };
  bezierRight?: { time: Vec3; value: Vec3 };
}
export type Channel = { kind: 'constant'; value: Value } | { kind: 'keys'; keys: Keyframe[] };
export interface BoneTrack {
  rotation?: Channel;
  position?: Channel;
  scale?: Channel;
}
/** A timeline mark of an animation: a sound to play, or a particle effect to start (at a locator). */
export interface TimelineEvent {
  time: number;
  effect: string;
  locator?: string;
}
export interface Animation {
  name: string;
  loop: boolean | 'hold_on_last_frame';
  length: number;
  bones: Record<string, BoneTrack>;
  sounds: TimelineEvent[];
  particles: TimelineEvent[];
}

const bounce = (t: number) => {
  const n = 7.5625;
  const d = 2.75;
  if (t < 1 / d) return n * t * t;
  if (t < 2 / d) return n * (t -= 1.5 / d) * t + 0.75;
  if (t < 2.5 / d) return n * (t -= 2.25 / d) * t + 0.9375;
  return n * (t -= 2.625 / d) * t + 0.984375;
};
const c1 = 1.70158;
const c2 = c1 * 1.525;
const c3 = c1 + 1;
const c4 = (2 * Math.PI) / 3;
const c5 = (2 * Math.PI) / 4.5;
/** The standard easing functions, by their usual names. */
export const EASINGS: Record<string, (t: number) => number> = {
  linear: (t) => t,
  easeInSine: (t) => 1 - Math.cos((t * Math.PI) / 2),
  easeOutSine: (t) => Math.sin((t * Math.PI) / 2),
  easeInOutSine: (t) => -(Math.cos(Math.PI * t) - 1) / 2,
  easeInQuad: (t) => t * t,
  easeOutQuad: (t) => 1 - (1 - t) * (1 - t),
  easeInOutQuad: (t) => (t < 0.5 ? 2 * t * t : 1 - (-2 * t + 2) ** 2 / 2),
  easeInCubic: (t) => t ** 3,
  easeOutCubic: (t) => 1 - (1 - t) ** 3,
  easeInOutCubic: (t) => (t < 0.5 ? 4 * t ** 3 : 1 - (-2 * t + 2) ** 3 / 2),
  easeInQuart: (t) => t ** 4,
  easeOutQuart: (t) => 1 - (1 - t) ** 4,
  easeInOutQuart: (t) => (t < 0.5 ? 8 * t ** 4 : 1 - (-2 * t + 2) ** 4 / 2),
  easeInQuint: (t) => t ** 5,
  easeOutQuint: (t) => 1 - (1 - t) ** 5,
  easeInOutQuint: (t) => (t < 0.5 ? 16 * t ** 5 : 1 - (-2 * t + 2) ** 5 / 2),
  easeInExpo: (t) => (t === 0 ? 0 : 2 ** (10 * t - 10)),
  easeOutExpo: (t) => (t === 1 ? 1 : 1 - 2 ** (-10 * t)),
  easeInOutExpo: (t) => (t === 0 ? 0 : t === 1 ? 1 : t < 0.5 ? 2 ** (20 * t - 10) / 2 : (2 - 2 ** (-20 * t + 10)) / 2),
  easeInCirc: (t) => 1 - Math.sqrt(1 - t * t),
  easeOutCirc: (t) => Math.sqrt(1 - (t - 1) ** 2),
  easeInOutCirc: (t) => (t < 0.5 ? (1 - Math.sqrt(1 - (2 * t) ** 2)) / 2 : (Math.sqrt(1 - (-2 * t + 2) ** 2) + 1) / 2),
  easeInBack: (t) => c3 * t ** 3 - c1 * t * t,
  easeOutBack: (t) => 1 + c3 * (t - 1) ** 3 + c1 * (t - 1) ** 2,
  easeInOutBack: (t) => (t < 0.5 ? ((2 * t) ** 2 * ((c2 + 1) * 2 * t - c2)) / 2 : ((2 * t - 2) ** 2 * ((c2 + 1) * (t * 2 - 2) + c2) + 2) / 2),
  easeInElastic: (t) => (t === 0 ? 0 : t === 1 ? 1 : -(2 ** (10 * t - 10)) * Math.sin((t * 10 - 10.75) * c4)),
  easeOutElastic: (t) => (t === 0 ? 0 : t === 1 ? 1 : 2 ** (-10 * t) * Math.sin((t * 10 - 0.75) * c4) + 1),
  easeInOutElastic: (t) =>
    t === 0 ? 0 : t === 1 ? 1 : t < 0.5 ? -(2 ** (20 * t - 10) * Math.sin((20 * t - 11.125) * c5)) / 2 : (2 ** (-20 * t + 10) * Math.sin((20 * t - 11.125) * c5)) / 2 + 1,
  easeInBounce: (t) => 1 - bounce(1 - t),
  easeOutBounce: bounce,
  easeInOutBounce: (t) => (t < 0.5 ? (1 - bounce(1 - 2 * t)) / 2 : (1 + bounce(2 * t - 1)) / 2),
};

function component(v: unknown): Component {
  if (typeof v === 'number') return v;
  if (typeof v === 'string') {
    const trimmed = v.trim();
    if (trimmed === '') return 0;
    const n = Number(trimmed);
    return Number.isFinite(n) ? n : compileMolang(trimmed);
  }
  return 0;
}

function value(v: unknown): Value {
  if (v && typeof v === 'object' && !Array.isArray(v) && 'vector' in v) v = (v as { vector: unknown }).vector;
  if (Array.isArray(v)) return [component(v[0]), component(v[1]), component(v[2])];
  const c = component(v);
  return [c, c, c];
}

const vec3 = (v: unknown): Vec3 => (Array.isArray(v) ? [Number(v[0]) || 0, Number(v[1]) || 0, Number(v[2]) || 0] : [Number(v) || 0, Number(v) || 0, Number(v) || 0]);

function channel(raw: unknown): Channel | undefined {
  if (raw === undefined || raw === null) return undefined;
  if (typeof raw !== 'object' || Array.isArray(raw) || 'vector' in (raw as object)) return { kind: 'constant', value: value(raw) };
  const keys: Keyframe[] = [];
  for (const [t, k] of Object.entries(raw as Record<string, unknown>)) {
    const time = Number(t);
    if (!Number.isFinite(time)) continue;
    if (k && typeof k === 'object' && !Array.isArray(k) && !('vector' in k)) {
      const o = k as Record<string, unknown>;
      const post = value(o.post ?? o.pre);
      const lerp = o.lerp_mode === 'step' || o.lerp_mode === 'catmullrom' || o.lerp_mode === 'bezier' ? o.lerp_mode : 'linear';
      const easing = typeof o.easing === 'string' ? EASINGS[o.easing] : undefined;
      keys.push({
        time,
        pre: value(o.pre ?? o.post),
        post,
        lerp,
        easing,
        bezierLeft: o.bezier_left_time !== undefined ? { time: vec3(o.bezier_left_time), value: vec3(o.bezier_left_value) } : undefined,
        bezierRight: o.bezier_right_time !== undefined ? { time: vec3(o.bezier_right_time), value: vec3(o.bezier_right_value) } : undefined,
      });
    } else {
      const v = value(k);
      keys.push({ time, pre: v, post: v, lerp: 'linear' });
    }
  }
  keys.sort((a, b) => a.time - b.time);
  return keys.length ? { kind: 'keys', keys } : undefined;
}

/** The animations of a Bedrock animation file; a malformed file throws. */
export function parseAnimations(json: unknown): Animation[] {
  const anims = (json as { animations?: unknown })?.animations;
  if (!anims || typeof anims !== 'object') throw new Error('animation file has no "animations"');
  return Object.entries(anims as Record<string, Record<string, unknown>>).map(([name, a]) => {
    const bones: Record<string, BoneTrack> = {};
    for (const [bone, tracks] of Object.entries((a?.bones ?? {}) as Record<string, Record<string, unknown>>)) {
      bones[bone] = { rotation: channel(tracks?.rotation), position: channel(tracks?.position), scale: channel(tracks?.scale) };
    }
    const lengthFromKeys = Math.max(0, ...Object.values(bones).flatMap((b) => [b.rotation, b.position, b.scale]).flatMap((c) => (c?.kind === 'keys' ? c.keys.map((k) => k.time) : [])));
    const length = typeof a?.animation_length === 'number' ? a.animation_length : lengthFromKeys;
    const loop = a?.loop === true ? true : a?.loop === 'hold_on_last_frame' ? 'hold_on_last_frame' : false;
    return { name, loop, length, bones, sounds: timeline(a?.sound_effects), particles: timeline(a?.particle_effects) };
  });
}

/** "sound_effects" / "particle_effects": time -> {effect, locator} or a list of them. */
function timeline(raw: unknown): TimelineEvent[] {
  if (!raw || typeof raw !== 'object') return [];
  const out: TimelineEvent[] = [];
  for (const [t, v] of Object.entries(raw as Record<string, unknown>)) {
    const time = Number(t);
    if (!Number.isFinite(time)) continue;
    for (const e of Array.isArray(v) ? v : [v]) {
      const effect = (e as { effect?: unknown })?.effect;
      const locator = (e as { locator?: unknown })?.locator;
      if (typeof effect === 'string') out.push({ time, effect, ...(typeof locator === 'string' ? { locator } : {}) });
    }
  }
  return out.sort((a, b) => a.time - b.time);
}

/**
 * The timeline marks passed when an animation's time moved from `from` to `to` (seconds inside
 * it); a looping animation that wrapped round passes the marks after `from` and those up to `to`.
 * The start (a `from` below 0) counts the marks at 0.
 */
export function passedEvents(events: TimelineEvent[], from: number, to: number): TimelineEvent[] {
  if (to >= from) return events.filter((e) => e.time > from && e.time <= to);
  return events.filter((e) => e.time > from || e.time <= to);
}

const evalC = (c: Component, ctx: MolangContext) => (typeof c === 'number' ? c : c(ctx));

function catmull(p0: number, p1: number, p2: number, p3: number, t: number) {
  const t2 = t * t;
  const t3 = t2 * t;
  return 0.5 * (2 * p1 + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 + (-p0 + 3 * p1 - 3 * p2 + p3) * t3);
}

/** A cubic Bézier segment from (t0, v0) to (t1, v1) with handle offsets, read at time t. */
function bezier(t0: number, v0: number, t1: number, v1: number, rt: number, rv: number, lt: number, lv: number, t: number) {
  const x = [t0, t0 + rt, t1 + lt, t1];
  const y = [v0, v0 + rv, v1 + lv, v1];
  const at = (p: number[], s: number) => (1 - s) ** 3 * p[0] + 3 * (1 - s) ** 2 * s * p[1] + 3 * (1 - s) * s * s * p[2] + s ** 3 * p[3];
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i++) {
    const mid = (lo + hi) / 2;
    if (at(x, mid) < t) lo = mid;
    else hi = mid;
  }
  return at(y, (lo + hi) / 2);
}

/** A channel's value at a time (seconds). */
export function sampleChannel(ch: Channel, time: number, ctx: MolangContext): Vec3 {
  const read = (v: Value): Vec3 => [evalC(v[0], ctx), evalC(v[1], ctx), evalC(v[2], ctx)];
  if (ch.kind === 'constant') return read(ch.value);
  const keys = ch.keys;
  if (time <= keys[0].time) return read(time < keys[0].time ? keys[0].pre : keys[0].post);
  const last = keys[keys.length - 1];
  if (time >= last.time) return read(last.post);
  let i = 0;
  while (keys[i + 1].time <= time) i++;
  const a = keys[i];
  const b = keys[i + 1];
  const from = read(a.post);
  if (a.lerp === 'step') return from;
  const to = read(b.pre);
  let p = (time - a.time) / (b.time - a.time);
  if (b.easing) p = b.easing(p);
  if (a.lerp === 'catmullrom' || b.lerp === 'catmullrom') {
    const before = read(keys[i - 1]?.post ?? a.post);
    const after = read(keys[i + 2]?.pre ?? b.pre);
    return [0, 1, 2].map((k) => catmull(before[k], from[k], to[k], after[k], p)) as Vec3;
  }
  if (a.lerp === 'bezier' || b.lerp === 'bezier') {
    const rt = a.bezierRight?.time ?? [0.1, 0.1, 0.1];
    const rv = a.bezierRight?.value ?? [0, 0, 0];
    const lt = b.bezierLeft?.time ?? [-0.1, -0.1, -0.1];
    const lv = b.bezierLeft?.value ?? [0, 0, 0];
    return [0, 1, 2].map((k) => bezier(a.time, from[k], b.time, to[k], rt[k], rv[k], lt[k], lv[k], time)) as Vec3;
  }
  return [0, 1, 2].map((k) => from[k] + (to[k] - from[k]) * p) as Vec3;
}

/** The time inside the animation for a time since it started, and whether a single play has ended. */
export function animationTime(anim: Animation, elapsed: number): { time: number; ended: boolean } {
  if (anim.length <= 0) return { time: 0, ended: anim.loop === false };
  if (anim.loop === true) return { time: elapsed % anim.length, ended: false };
  if (elapsed >= anim.length) return { time: anim.length, ended: anim.loop === false };
  return { time: elapsed, ended: false };
}

/** Every bone's pose at a time: rotation (degrees), position and scale as written in the file. */
export function samplePose(anim: Animation, time: number, ctx: MolangContext): Record<string, { rotation?: Vec3; position?: Vec3; scale?: Vec3 }> {
  ctx.queries.anim_time = time;
  const out: Record<string, { rotation?: Vec3; position?: Vec3; scale?: Vec3 }> = {};
  for (const [bone, track] of Object.entries(anim.bones)) {
    out[bone] = {
      rotation: track.rotation && sampleChannel(track.rotation, time, ctx),
      position: track.position && sampleChannel(track.position, time, ctx),
      scale: track.scale && sampleChannel(track.scale, time, ctx),
    };
  }
  return out;
}
