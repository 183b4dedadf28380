// Bedrock Edition particle effects: an effect file read once, emitters that spawn particles by
// the effect's lifetime, rate and shape components, particles moved, spun, tinted and drawn as
// billboards, their expressions and curves run through the Molang evaluator. Distances are in
// blocks; the rig places an emitter in a frame scaled to its model units. Only the components of
// the list below are read; others are ignored.
import { AdditiveBlending, BufferAttribute, BufferGeometry, DoubleSide, Mesh, MeshBasicMaterial, MeshLambertMaterial, NormalBlending, Object3D, Vector3, type Camera, type Material, type Texture } from 'three';
import { compileMolang, molangValue, type MolangContext } from './molang';
import type { Vec3 } from './animation';

type Expr = unknown; // a number, or a Molang text
type ExprVec = Expr[] | Expr;
type Json = Record<string, unknown>;

export type ParticleMaterial = 'particles_alpha' | 'particles_blend' | 'particles_add' | 'particles_opaque';
const MATERIALS: ParticleMaterial[] = ['particles_alpha', 'particles_blend', 'particles_add', 'particles_opaque'];

export interface Curve {
  type: 'linear' | 'bezier' | 'bezier_chain' | 'catmull_rom';
  input: Expr;
  range: Expr;
  nodes: Expr[];
  /** bezier_chain: nodes by position. */
  chain: { at: number; left: Expr; right: Expr; leftSlope: Expr; rightSlope: Expr }[];
}

export interface ParticleEffect {
  identifier: string;
  material: ParticleMaterial;
  /** The texture path as the file names it ("textures/particle/flame"). */
  texture: string;
  curves: [string, Curve][];
  /** The components by their name without "minecraft:". */
  c: Record<string, Json>;
  events: Record<string, Json>;
}

/** Reads a particle effect file; a file without "particle_effect" or its description throws. */
export function parseParticleEffect(json: unknown): ParticleEffect {
  const effect = (json as { particle_effect?: Json })?.particle_effect;
  const description = effect?.description as Json | undefined;
  if (!effect || !description || typeof description.identifier !== 'string') throw new Error('particle file has no "particle_effect" with an identifier');
  const render = (description.basic_render_parameters ?? {}) as Json;
  const material = MATERIALS.includes(render.material as ParticleMaterial) ? (render.material as ParticleMaterial) : 'particles_alpha';
  const c: Record<string, Json> = {};
  for (const [k, v] of Object.entries((effect.components ?? {}) as Json)) {
    const name = k.replace(/^minecraft:/, '');
    // A bare number or list stands for the component's one value (the initial speed).
    c[name] = v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Json) : { value: v };
  }
  const curves: [string, Curve][] = Object.entries((effect.curves ?? {}) as Record<string, Json>).map(([name, raw]) => {
    const type = (['linear', 'bezier', 'bezier_chain', 'catmull_rom'] as const).find((t) => t === raw?.type) ?? 'linear';
    const nodes = Array.isArray(raw?.nodes) ? (raw.nodes as Expr[]) : [];
    const chain =
      type === 'bezier_chain' && raw?.nodes && typeof raw.nodes === 'object' && !Array.isArray(raw.nodes)
        ? Object.entries(raw.nodes as Record<string, Json>)
            .map(([at, n]) => ({
              at: Number(at),
              left: n.left_value ?? n.value ?? 0,
              right: n.right_value ?? n.value ?? 0,
              leftSlope: n.left_slope ?? n.slope ?? 0,
              rightSlope: n.right_slope ?? n.slope ?? 0,
            }))
            .filter((n) => Number.isFinite(n.at))
            .sort((a, b) => a.at - b.at)
        : [];
    return [name.replace(/^(variable|v)\./, ''), { type, input: raw?.input ?? 0, range: raw?.horizontal_range ?? 1, nodes, chain }];
  });
  for (const [, curve] of curves) for (const e of [curve.input, curve.range, ...curve.nodes]) if (typeof e === 'string') compileMolang(e); // a bad expression fails the file now
  return { identifier: description.identifier, material, texture: typeof render.texture === 'string' ? render.texture : '', curves, c, events: (effect.events ?? {}) as Record<string, Json> };
}

const value = (e: Expr, ctx: MolangContext, fallback = 0) => (e === undefined || e === null ? fallback : molangValue(e, ctx));
const vec = (e: ExprVec, ctx: MolangContext, fallback: Vec3 = [0, 0, 0]): Vec3 =>
  Array.isArray(e) ? [value(e[0], ctx, fallback[0]), value(e[1], ctx, fallback[1]), value(e[2], ctx, fallback[2])] : e === undefined ? fallback : [value(e, ctx), value(e, ctx), value(e, ctx)];
const len = (v: Vec3) => Math.hypot(v[0], v[1], v[2]);
const norm = (v: Vec3): Vec3 => {
  const l = len(v);
  return l > 1e-9 ? [v[0] / l, v[1] / l, v[2] / l] : [0, 0, 0];
};
const cross = (a: Vec3, b: Vec3): Vec3 => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const dot = (a: Vec3, b: Vec3) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const add = (a: Vec3, b: Vec3, s = 1): Vec3 => [a[0] + b[0] * s, a[1] + b[1] * s, a[2] + b[2] * s];

const cubic = (p0: number, p1: number, p2: number, p3: number, s: number) => (1 - s) ** 3 * p0 + 3 * (1 - s) ** 2 * s * p1 + 3 * (1 - s) * s * s * p2 + s ** 3 * p3;
const catmull = (p0: number, p1: number, p2: number, p3: number, t: number) =>
  0.5 * (2 * p1 + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t + (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t);

/** A curve's value for its input in the context. */
export function curveValue(curve: Curve, ctx: MolangContext): number {
  const range = value(curve.range, ctx, 1) || 1;
  const x = value(curve.input, ctx) / range;
  const n = curve.nodes.map((e) => value(e, ctx));
  if (curve.type === 'bezier_chain') {
    const ch = curve.chain;
    if (!ch.length) return 0;
    if (x <= ch[0].at) return value(ch[0].right, ctx);
    const last = ch[ch.length - 1];
    if (x >= last.at) return value(last.left, ctx);
    let i = 0;
    while (ch[i + 1].at < x) i++;
    const a = ch[i];
    const b = ch[i + 1];
    const dt = b.at - a.at;
    const p0 = value(a.right, ctx);
    const p3 = value(b.left, ctx);
    return cubic(p0, p0 + (value(a.rightSlope, ctx) * dt) / 3, p3 - (value(b.leftSlope, ctx) * dt) / 3, p3, (x - a.at) / dt);
  }
  const t = Math.min(1, Math.max(0, x));
  if (curve.type === 'bezier') return n.length >= 4 ? cubic(n[0], n[1], n[2], n[3], t) : (n[0] ?? 0);
  if (curve.type === 'catmull_rom') {
    if (n.length < 4) return n[1] ?? n[0] ?? 0;
    const seg = Math.min(t * (n.length - 3), n.length - 3 - 1e-9);
    const i = Math.floor(seg);
    return catmull(n[i], n[i + 1], n[i + 2], n[i + 3], seg - i);
  }
  if (n.length < 2) return n[0] ?? 0;
  const seg = Math.min(t * (n.length - 1), n.length - 1 - 1e-9);
  const i = Math.floor(seg);
  return n[i] + (n[i + 1] - n[i]) * (seg - i);
}

type Rgba = [number, number, number, number];
const hexColour = (s: string): Rgba | null => {
  const m = /^#?([0-9a-f]{6}|[0-9a-f]{8})$/i.exec(s.trim());
  if (!m) return null;
  const h = m[1];
  const byte = (i: number) => parseInt(h.slice(i, i + 2), 16) / 255;
  return h.length === 8 ? [byte(2), byte(4), byte(6), byte(0)] : [byte(0), byte(2), byte(4), 1];
};
function colourOf(e: unknown, ctx: MolangContext): Rgba {
  if (typeof e === 'string') return hexColour(e) ?? [1, 1, 1, 1];
  if (Array.isArray(e)) return [value(e[0], ctx, 1), value(e[1], ctx, 1), value(e[2], ctx, 1), value(e[3], ctx, 1)];
  return [1, 1, 1, 1];
}
/** The tint: a colour, or a gradient read at its interpolant (keys as positions, or a list spread over 0 to 1). */
export function tintOf(color: unknown, ctx: MolangContext): Rgba {
  if (!color || typeof color !== 'object' || Array.isArray(color)) return colourOf(color, ctx);
  const g = (color as Json).gradient;
  const x = value((color as Json).interpolant, ctx);
  const stops: [number, unknown][] = Array.isArray(g)
    ? g.map((c, i) => [g.length > 1 ? i / (g.length - 1) : 0, c])
    : Object.entries((g ?? {}) as Json)
        .map(([k, c]) => [Number(k), c] as [number, unknown])
        .filter(([k]) => Number.isFinite(k))
        .sort((a, b) => a[0] - b[0]);
  if (!stops.length) return [1, 1, 1, 1];
  if (x <= stops[0][0]) return colourOf(stops[0][1], ctx);
  const last = stops[stops.length - 1];
  if (x >= last[0]) return colourOf(last[1], ctx);
  let i = 0;
  while (stops[i + 1][0] < x) i++;
  const a = colourOf(stops[i][1], ctx);
  const b = colourOf(stops[i + 1][1], ctx);
  const p = (x - stops[i][0]) / (stops[i + 1][0] - stops[i][0]);
  return a.map((v, k) => v + (b[k] - v) * p) as Rgba;
}

export interface Particle {
  position: Vec3;
  velocity: Vec3;
  direction: Vec3;
  start: Vec3;
  age: number;
  lifetime: number;
  rotation: number;
  rotationRate: number;
  variables: Record<string, number>;
  fired: number;
  expired: boolean;
}

export interface EmitterOptions {
  random?: () => number;
  /** The floor (y) the collision component bounces on, in the particles' frame. */
  floorY?: number;
  /** The largest number of live particles, whatever the effect asks. */
  cap?: number;
  /** Where the emitter is now in the particles' frame (particles that stay where they were spawned); the frame's origin when absent. */
  origin?: () => Vec3;
}

const MAX_PARTICLES = 500;

/** One running effect: its clock, variables and particles. */
export class Emitter {
  readonly effect: ParticleEffect;
  readonly ctx: MolangContext;
  readonly particles: Particle[] = [];
  age = 0;
  private total = 0;
  private expired = false;
  private wasActive = false;
  private owed = 0;
  private readonly variables: Record<string, number> = {};
  private readonly floorY: number;
  private readonly cap: number;
  private readonly origin?: () => Vec3;

  constructor(effect: ParticleEffect, options: EmitterOptions = {}) {
    this.effect = effect;
    this.ctx = { variables: this.variables, queries: {}, random: options.random ?? Math.random };
    this.floorY = options.floorY ?? -Infinity;
    this.cap = Math.min(options.cap ?? MAX_PARTICLES, MAX_PARTICLES);
    this.origin = options.origin;
    for (let i = 1; i <= 4; i++) this.variables[`emitter_random_${i}`] = this.ctx.random();
    this.setEmitterClock();
    this.run(effect.c.emitter_initialization?.creation_expression);
  }

  /** True once the emitter stopped for good and its last particle is gone. */
  get ended(): boolean {
    return this.expired && this.particles.length === 0;
  }

  private run(e: unknown) {
    if (typeof e === 'string' && e.trim()) compileMolang(e)(this.ctx);
  }

  private setEmitterClock() {
    const lifetime = this.effect.c.emitter_lifetime_once ?? this.effect.c.emitter_lifetime_looping;
    this.variables.emitter_age = this.age;
    this.variables.emitter_lifetime = lifetime ? value(lifetime.active_time, this.ctx, 10) : 0;
    this.ctx.queries.emitter_age = this.age;
    this.ctx.queries.emitter_lifetime = this.variables.emitter_lifetime;
    this.ctx.queries.time = this.total;
  }

  /** Whether the emitter spawns now; a looping emitter starts a new cycle (its age back to 0) when its sleep is over. */
  private active(): boolean {
    const c = this.effect.c;
    if (c.emitter_lifetime_expression) {
      if (value(c.emitter_lifetime_expression.expiration_expression, this.ctx) !== 0) this.expired = true;
      return !this.expired && value(c.emitter_lifetime_expression.activation_expression, this.ctx, 1) !== 0;
    }
    if (c.emitter_lifetime_once) {
      const on = this.age < value(c.emitter_lifetime_once.active_time, this.ctx, 10);
      if (!on) this.expired = true;
      return on;
    }
    const looping = c.emitter_lifetime_looping;
    const activeTime = looping ? value(looping.active_time, this.ctx, 10) : Infinity;
    const sleep = looping ? value(looping.sleep_time, this.ctx, 0) : 0;
    if (this.age >= activeTime + sleep) {
      this.age -= activeTime + sleep;
      this.wasActive = false;
    }
    return this.age < activeTime;
  }

  /** Advances the emitter and its particles by dt seconds. */
  update(dt: number): void {
    // Spawning looks at the emitter as it is at the start of the step; then the clock moves on.
    this.setEmitterClock();
    this.run(this.effect.c.emitter_initialization?.per_update_expression);
    const on = !this.expired && this.active();
    const c = this.effect.c;
    if (on) {
      if (c.emitter_rate_instant && !this.wasActive) this.spawn(Math.floor(value(c.emitter_rate_instant.num_particles, this.ctx, 10)));
      if (c.emitter_rate_steady) {
        const max = value(c.emitter_rate_steady.max_particles, this.ctx, 50);
        this.owed += value(c.emitter_rate_steady.spawn_rate, this.ctx, 1) * dt;
        const n = Math.floor(this.owed);
        this.owed -= n;
        this.spawn(Math.max(0, Math.min(n, max - this.particles.length)));
      }
    }
    this.wasActive = on;
    this.age += dt;
    this.total += dt;
    for (const p of this.particles) this.move(p, dt);
    for (let i = this.particles.length - 1; i >= 0; i--) if (this.particles[i].expired) this.particles.splice(i, 1);
  }

  /** Spawns particles now (the manual rate's way; also used by the other rates). */
  spawn(count: number): void {
    const max = this.effect.c.emitter_rate_manual ? value(this.effect.c.emitter_rate_manual.max_particles, this.ctx, 50) : Infinity;
    for (let i = 0; i < count && this.particles.length < Math.min(this.cap, max); i++) this.particles.push(this.create());
  }

  private withParticle<T>(p: Particle, f: () => T): T {
    const outer = this.ctx.variables;
    this.ctx.variables = p.variables;
    this.ctx.queries.particle_age = p.age;
    this.ctx.queries.particle_lifetime = p.lifetime;
    this.ctx.queries.particle_speed = len(p.velocity);
    try {
      return f();
    } finally {
      this.ctx.variables = outer;
    }
  }

  private create(): Particle {
    const c = this.effect.c;
    const variables: Record<string, number> = Object.create(this.variables);
    for (let i = 1; i <= 4; i++) variables[`particle_random_${i}`] = this.ctx.random();
    variables.particle_age = 0;
    const p: Particle = { position: [0, 0, 0], velocity: [0, 0, 0], direction: [0, 1, 0], start: [0, 0, 0], age: 0, lifetime: Infinity, rotation: 0, rotationRate: 0, variables, fired: 0, expired: false };
    this.withParticle(p, () => {
      const [shaped, direction] = this.shape();
      const position = this.origin ? add(shaped, this.origin()) : shaped;
      p.position = position;
      p.start = [...position];
      p.direction = direction;
      const life = c.particle_lifetime_expression;
      p.lifetime = life?.max_lifetime !== undefined ? value(life.max_lifetime, this.ctx) : Infinity;
      variables.particle_lifetime = p.lifetime;
      const speed = c.particle_initial_speed?.value;
      if (Array.isArray(speed)) {
        const s = vec(speed, this.ctx);
        p.velocity = [s[0] * direction[0], s[1] * direction[1], s[2] * direction[2]];
      } else if (speed !== undefined) {
        const s = value(speed, this.ctx);
        p.velocity = [direction[0] * s, direction[1] * s, direction[2] * s];
      }
      p.rotation = value(c.particle_initial_spin?.rotation, this.ctx);
      p.rotationRate = value(c.particle_initial_spin?.rotation_rate, this.ctx);
      this.event(c.particle_lifetime_events?.creation_event);
    });
    return p;
  }

  /** The spawn position and direction of the emitter's shape. */
  private shape(): [Vec3, Vec3] {
    const c = this.effect.c;
    const r = () => this.ctx.random();
    const outwards = (pos: Vec3, offset: Vec3, d: unknown): Vec3 => {
      if (Array.isArray(d)) return norm(vec(d, this.ctx));
      const out = norm([pos[0] - offset[0], pos[1] - offset[1], pos[2] - offset[2]]);
      return d === 'inwards' ? [-out[0], -out[1], -out[2]] : out;
    };
    const sphere = c.emitter_shape_sphere;
    if (sphere) {
      const offset = vec(sphere.offset, this.ctx);
      const radius = value(sphere.radius, this.ctx, 1);
      let d: Vec3;
      do d = [r() * 2 - 1, r() * 2 - 1, r() * 2 - 1];
      while (len(d) > 1 || len(d) < 1e-6);
      const dist = sphere.surface_only ? radius : radius * Math.cbrt(r());
      const pos = add(offset, norm(d), dist);
      return [pos, outwards(pos, offset, sphere.direction)];
    }
    const box = c.emitter_shape_box ?? (c.emitter_shape_entity_aabb ? { ...c.emitter_shape_entity_aabb, offset: [0, 0.9, 0], half_dimensions: [0.3, 0.9, 0.3] } : undefined);
    if (box) {
      const offset = vec(box.offset, this.ctx);
      const half = vec(box.half_dimensions, this.ctx, [0.5, 0.5, 0.5]);
      const local: Vec3 = [(r() * 2 - 1) * half[0], (r() * 2 - 1) * half[1], (r() * 2 - 1) * half[2]];
      if (box.surface_only) {
        const axis = Math.floor(r() * 3) % 3;
        local[axis] = r() < 0.5 ? -half[axis] : half[axis];
      }
      const pos = add(offset, local);
      return [pos, outwards(pos, offset, box.direction)];
    }
    const disc = c.emitter_shape_disc;
    if (disc) {
      const offset = vec(disc.offset, this.ctx);
      const radius = value(disc.radius, this.ctx, 1);
      const plane = disc.plane_normal;
      const normal = norm(plane === 'x' ? [1, 0, 0] : plane === 'z' ? [0, 0, 1] : Array.isArray(plane) ? vec(plane, this.ctx) : [0, 1, 0]);
      const u = norm(cross(normal, Math.abs(normal[1]) < 0.9 ? [0, 1, 0] : [1, 0, 0]));
      const v = cross(normal, u);
      const angle = r() * 2 * Math.PI;
      const dist = disc.surface_only ? radius : radius * Math.sqrt(r());
      const pos = add(add(offset, u, Math.cos(angle) * dist), v, Math.sin(angle) * dist);
      return [pos, outwards(pos, offset, disc.direction)];
    }
    const point = c.emitter_shape_point ?? c.emitter_shape_custom ?? {};
    const pos = vec(point.offset, this.ctx);
    const d = point.direction;
    return [pos, Array.isArray(d) ? norm(vec(d, this.ctx)) : [0, 1, 0]];
  }

  /** Runs an event of the effect: its expression (spawning other effects is not supported). */
  private event(name: unknown) {
    for (const n of Array.isArray(name) ? name : [name]) {
      const e = typeof n === 'string' ? this.effect.events[n] : undefined;
      if (e) this.run(e.expression);
    }
  }

  private move(p: Particle, dt: number) {
    const c = this.effect.c;
    this.withParticle(p, () => {
      p.age += dt;
      p.variables.particle_age = p.age;
      this.ctx.queries.particle_age = p.age;
      this.run(c.particle_initialization?.per_update_expression);
      for (const [name, curve] of this.effect.curves) p.variables[name] = curveValue(curve, this.ctx);
      const timeline = Object.entries((c.particle_lifetime_events?.timeline ?? {}) as Json)
        .map(([t, e]) => [Number(t), e] as const)
        .sort((a, b) => a[0] - b[0]);
      while (p.fired < timeline.length && timeline[p.fired][0] <= p.age) this.event(timeline[p.fired++][1]);
      if (p.age >= p.lifetime || value(c.particle_lifetime_expression?.expiration_expression, this.ctx) !== 0) {
        p.expired = true;
        this.event(c.particle_lifetime_events?.expiration_event);
        return;
      }
      const parametric = c.particle_motion_parametric;
      if (parametric) {
        if (parametric.relative_position !== undefined) p.position = add(p.start, vec(parametric.relative_position as ExprVec, this.ctx));
        if (parametric.direction !== undefined) p.direction = norm(vec(parametric.direction as ExprVec, this.ctx));
        if (parametric.rotation !== undefined) p.rotation = value(parametric.rotation, this.ctx);
        return;
      }
      const dynamic = c.particle_motion_dynamic;
      if (dynamic) {
        const acc = vec(dynamic.linear_acceleration as ExprVec, this.ctx);
        const drag = value(dynamic.linear_drag_coefficient, this.ctx);
        p.velocity = [0, 1, 2].map((k) => p.velocity[k] + (acc[k] - drag * p.velocity[k]) * dt) as Vec3;
        p.rotationRate += (value(dynamic.rotation_acceleration, this.ctx) - value(dynamic.rotation_drag_coefficient, this.ctx) * p.rotationRate) * dt;
      }
      p.position = add(p.position, p.velocity, dt);
      p.rotation += p.rotationRate * dt;
      const collision = c.particle_motion_collision;
      if (collision && value(collision.enabled, this.ctx, 1) !== 0) {
        const radius = value(collision.collision_radius, this.ctx, 0.1);
        if (p.position[1] - radius < this.floorY) {
          if (collision.expire_on_contact) {
            p.expired = true;
            return;
          }
          p.position[1] = this.floorY + radius;
          p.velocity[1] = -p.velocity[1] * value(collision.coefficient_of_restitution, this.ctx);
          const flat = Math.hypot(p.velocity[0], p.velocity[2]);
          const slowed = Math.max(0, flat - value(collision.collision_drag, this.ctx) * dt);
          if (flat > 0) {
            p.velocity[0] *= slowed / flat;
            p.velocity[2] *= slowed / flat;
          }
        }
      }
    });
  }

  /** The look of a particle now: its quad (four corners), UV rectangle (0 to 1) and tint. */
  appearance(p: Particle, view: View): { corners: [Vec3, Vec3, Vec3, Vec3]; uv: [number, number, number, number]; tint: Rgba } | null {
    const c = this.effect.c;
    const billboard = c.particle_appearance_billboard;
    if (!billboard) return null;
    return this.withParticle(p, () => {
      this.run(c.particle_initialization?.per_render_expression);
      const size = vec(billboard.size as ExprVec, this.ctx, [0.1, 0.1, 0]);
      const d = billboard.direction as Json | undefined;
      if (d?.mode === 'custom') p.direction = norm(vec(d.custom_direction as ExprVec, this.ctx));
      else if (len(p.velocity) > value(d?.min_speed_threshold, this.ctx, 0.01)) p.direction = norm(p.velocity);
      const [right, up] = facing(String(billboard.facing_camera_mode ?? 'rotate_xyz'), p.position, p.direction, view);
      const a = (p.rotation * Math.PI) / 180;
      const r = add([0, 0, 0], right, Math.cos(a));
      const rr = add(r, up, Math.sin(a));
      const uu = add(add([0, 0, 0], right, -Math.sin(a)), up, Math.cos(a));
      const corner = (sx: number, sy: number): Vec3 => add(add(p.position, rr, sx * size[0]), uu, sy * size[1]);
      return { corners: [corner(-1, 1), corner(1, 1), corner(1, -1), corner(-1, -1)], uv: uvOf(billboard.uv as Json | undefined, p, this.ctx), tint: c.particle_appearance_tinting ? tintOf(c.particle_appearance_tinting.color, this.ctx) : [1, 1, 1, 1] };
    });
  }
}

/** Where the camera is, and its right and up axes, in the particles' frame. */
export interface View {
  position: Vec3;
  right: Vec3;
  up: Vec3;
}

/** The quad's right and up axes for a facing mode. */
export function facing(mode: string, at: Vec3, direction: Vec3, view: View): [Vec3, Vec3] {
  const worldUp: Vec3 = [0, 1, 0];
  const toCamera = norm([view.position[0] - at[0], view.position[1] - at[1], view.position[2] - at[2]]);
  const across = (up: Vec3, normal: Vec3): [Vec3, Vec3] => {
    let right = norm(cross(up, normal));
    if (len(right) < 1e-6) right = norm(cross(up, Math.abs(up[2]) < 0.9 ? [0, 0, 1] : [1, 0, 0]));
    return [right, up];
  };
  const flat = (v: Vec3): Vec3 => norm([v[0], 0, v[2]]);
  switch (mode) {
    case 'rotate_xz':
      return [len(flat(view.right)) ? flat(view.right) : [1, 0, 0], worldUp];
    case 'lookat_xyz': {
      const [right] = across(worldUp, toCamera);
      return [right, norm(cross(toCamera, right))];
    }
    case 'lookat_xz':
      return across(worldUp, flat(toCamera));
    case 'lookat_direction':
    case 'direction_y':
      return mode === 'direction_y' ? across(direction, Math.abs(direction[2]) < 0.9 ? [0, 0, 1] : [1, 0, 0]) : across(direction, toCamera);
    case 'direction_x': {
      const up = norm(add(worldUp, direction, -dot(worldUp, direction)));
      return [direction, len(up) ? up : [0, 0, 1]];
    }
    case 'direction_z': {
      const [right] = across(worldUp, direction);
      return [right, norm(cross(direction, right))];
    }
    case 'emitter_transform_xy':
      return [[1, 0, 0], [0, 1, 0]];
    case 'emitter_transform_xz':
      return [[1, 0, 0], [0, 0, 1]];
    case 'emitter_transform_yz':
      return [[0, 0, 1], [0, 1, 0]];
    default:
      return [view.right, view.up];
  }
}

/** The UV rectangle (u, v, width, height, each 0 to 1) of a particle, its flipbook frame included. */
export function uvOf(uv: Json | undefined, p: Pick<Particle, 'age' | 'lifetime'>, ctx: MolangContext): [number, number, number, number] {
  if (!uv) return [0, 0, 1, 1];
  const tw = value(uv.texture_width, ctx, 1) || 1;
  const th = value(uv.texture_height, ctx, 1) || 1;
  const book = uv.flipbook as Json | undefined;
  if (book) {
    const base = vec(book.base_UV as ExprVec, ctx);
    const size = vec(book.size_UV as ExprVec, ctx);
    const step = vec(book.step_UV as ExprVec, ctx);
    const max = Math.max(1, Math.floor(value(book.max_frame, ctx, 1)));
    let frame = book.stretch_to_lifetime && Number.isFinite(p.lifetime) && p.lifetime > 0 ? Math.floor((p.age / p.lifetime) * max) : Math.floor(p.age * value(book.frames_per_second, ctx, 8));
    frame = book.loop ? frame % max : Math.min(frame, max - 1);
    return [(base[0] + step[0] * frame) / tw, (base[1] + step[1] * frame) / th, size[0] / tw, size[1] / th];
  }
  const at = vec(uv.uv as ExprVec, ctx);
  const size = vec(uv.uv_size as ExprVec, ctx, [tw, th, 0]);
  return [at[0] / tw, at[1] / th, size[0] / tw, size[1] / th];
}

function particleMaterial(effect: ParticleEffect, texture: Texture | null): Material {
  const lit = !!effect.c.particle_appearance_lighting;
  const options = {
    map: texture,
    vertexColors: true,
    side: DoubleSide,
    transparent: effect.material === 'particles_blend' || effect.material === 'particles_add',
    blending: effect.material === 'particles_add' ? AdditiveBlending : NormalBlending,
    depthWrite: effect.material === 'particles_alpha' || effect.material === 'particles_opaque',
    alphaTest: effect.material === 'particles_alpha' ? 0.5 : 0,
  };
  return lit ? new MeshLambertMaterial(options) : new MeshBasicMaterial(options);
}

/** An emitter drawn: one mesh of quads, refilled each frame from the live particles. */
export class ParticleMesh extends Mesh {
  emitter: Emitter;
  private readonly capacity: number;

  constructor(emitter: Emitter, texture: Texture | null, capacity = MAX_PARTICLES) {
    const geometry = new BufferGeometry();
    geometry.setAttribute('position', new BufferAttribute(new Float32Array(capacity * 12), 3));
    geometry.setAttribute('uv', new BufferAttribute(new Float32Array(capacity * 8), 2));
    geometry.setAttribute('color', new BufferAttribute(new Float32Array(capacity * 16), 4));
    const index = new Uint16Array(capacity * 6);
    for (let i = 0; i < capacity; i++) index.set([i * 4, i * 4 + 1, i * 4 + 2, i * 4, i * 4 + 2, i * 4 + 3], i * 6);
    geometry.setIndex(new BufferAttribute(index, 1));
    geometry.setDrawRange(0, 0);
    super(geometry, particleMaterial(emitter.effect, texture));
    this.emitter = emitter;
    this.capacity = capacity;
    this.frustumCulled = false;
    this.name = `particles:${emitter.effect.identifier}`;
  }

  /** Fills the quads for the camera's view. */
  refresh(camera: Camera): void {
    this.updateWorldMatrix(true, false);
    const inverse = this.matrixWorld.clone().invert();
    const pos = new Vector3().setFromMatrixPosition(camera.matrixWorld).applyMatrix4(inverse);
    const axis = (i: number) => new Vector3().setFromMatrixColumn(camera.matrixWorld, i).transformDirection(inverse);
    const r = axis(0);
    const u = axis(1);
    const view: View = { position: [pos.x, pos.y, pos.z], right: [r.x, r.y, r.z], up: [u.x, u.y, u.z] };
    const position = this.geometry.attributes.position.array as Float32Array;
    const uv = this.geometry.attributes.uv.array as Float32Array;
    const colour = this.geometry.attributes.color.array as Float32Array;
    let n = 0;
    for (const p of this.emitter.particles) {
      if (n >= this.capacity) break;
      const look = this.emitter.appearance(p, view);
      if (!look) continue;
      look.corners.forEach((c, k) => position.set(c, n * 12 + k * 3));
      const [u0, v0, w, h] = look.uv;
      // Texture rows run top-down in the format; three's v runs bottom-up.
      uv.set([u0, 1 - v0, u0 + w, 1 - v0, u0 + w, 1 - v0 - h, u0, 1 - v0 - h], n * 8);
      for (let k = 0; k < 4; k++) colour.set(look.tint, n * 16 + k * 4);
      n++;
    }
    for (const name of ['position', 'uv', 'color']) this.geometry.attributes[name].needsUpdate = true;
    this.geometry.setDrawRange(0, n * 6);
  }

  dispose(): void {
    this.geometry.dispose();
    (this.material as Material).dispose();
  }
}

/** A frame for an emitter under a model-unit parent: particles are in blocks of 16 units. */
export function particleFrame(): Object3D {
  const frame = new Object3D();
  frame.scale.setScalar(16);
  frame.name = 'particle-frame';
  return frame;
}
