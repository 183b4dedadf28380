import { describe, expect, it, vi } from 'vitest';
import { MeshBasicMaterial, PerspectiveCamera } from 'three';
import { curveValue, Emitter, facing, parseParticleEffect, ParticleMesh, tintOf, uvOf, type View } from './particles';
import { newMolangContext, seededRandom } from './molang';
import { parseAnimations, passedEvents } from './animation';
import { buildGeometry, parseGeometry } from './geometry';
import { PlayerRig } from './scene';
import { playSound } from './PlayerModel';

const effect = (components: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
  parseParticleEffect({
    format_version: '1.10.0',
    particle_effect: { description: { identifier: 'test:fx', basic_render_parameters: { material: 'particles_blend', texture: 'textures/particle/flame' } }, components, ...extra },
  });
const run = (e: Emitter, seconds: number, step = 0.05) => {
  for (let t = 0; t < seconds - 1e-9; t += step) e.update(step);
};
const dist = (a: number[], b: number[]) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

describe('particle emitters', () => {
  it.each([
    ['an instant burst lives its lifetime, then the emitter ends', { 'minecraft:emitter_rate_instant': { num_particles: 10 }, 'minecraft:emitter_lifetime_once': { active_time: 1 }, 'minecraft:particle_lifetime_expression': { max_lifetime: 0.5 } }, [[0.1, 10], [0.6, 0]], true],
    ['a steady rate stops at its maximum', { 'minecraft:emitter_rate_steady': { spawn_rate: 20, max_particles: 5 }, 'minecraft:emitter_lifetime_looping': { active_time: 10 } }, [[1, 5]], false],
    ['a looping burst fires again each cycle', { 'minecraft:emitter_rate_instant': { num_particles: 3 }, 'minecraft:emitter_lifetime_looping': { active_time: 0.5, sleep_time: 0.5 }, 'minecraft:particle_lifetime_expression': { max_lifetime: 0.3 } }, [[0.1, 3], [0.5, 0], [1.1, 3]], false],
    ['an expression lifetime runs while its activation holds', { 'minecraft:emitter_rate_steady': { spawn_rate: 10, max_particles: 100 }, 'minecraft:emitter_lifetime_expression': { activation_expression: 'v.emitter_age < 0.52', expiration_expression: 0 } }, [[0.5, 5], [1.5, 5]], false],
    ['a manual rate spawns nothing by itself', { 'minecraft:emitter_rate_manual': { max_particles: 5 } }, [[1, 0]], false],
  ])('%s', (_, components, counts, ends) => {
    const e = new Emitter(effect(components), { random: seededRandom(1) });
    let at = 0;
    for (const [time, count] of counts) {
      run(e, time - at);
      at = time;
      expect(e.particles.length).toBe(count);
    }
    run(e, 1);
    expect(e.ended).toBe(ends);
  });

  it('spawns on the shapes: a sphere surface, a flat disc, a box surface', () => {
    const shapes: [Record<string, unknown>, (p: number[], d: number[]) => void][] = [
      [{ 'minecraft:emitter_shape_sphere': { offset: [0, 1, 0], radius: 2, surface_only: true, direction: 'outwards' } }, (p, d) => {
        expect(dist(p, [0, 1, 0])).toBeCloseTo(2, 5);
        expect(dist(d, [p[0] / 2, (p[1] - 1) / 2, p[2] / 2])).toBeCloseTo(0, 5);
      }],
      [{ 'minecraft:emitter_shape_disc': { offset: [0, 3, 0], radius: 1, direction: 'inwards' } }, (p) => {
        expect(p[1]).toBeCloseTo(3, 9);
        expect(Math.hypot(p[0], p[2])).toBeLessThanOrEqual(1);
      }],
      [{ 'minecraft:emitter_shape_box': { half_dimensions: [1, 2, 3], surface_only: true, direction: [0, 0, 1] } }, (p, d) => {
        expect([Math.abs(p[0]) === 1, Math.abs(p[1]) === 2, Math.abs(p[2]) === 3].some(Boolean)).toBe(true);
        expect(d).toEqual([0, 0, 1]);
      }],
    ];
    for (const [shape, check] of shapes) {
      const e = new Emitter(effect({ ...shape, 'minecraft:emitter_rate_instant': { num_particles: 20 } }), { random: seededRandom(7) });
      e.update(0.01);
      expect(e.particles).toHaveLength(20);
      for (const p of e.particles) check(p.position, p.direction);
    }
  });

  it('moves particles by speed, acceleration and drag, and bounces them on the floor', () => {
    const fall = new Emitter(effect({ 'minecraft:emitter_rate_instant': { num_particles: 1 }, 'minecraft:particle_initial_speed': 2, 'minecraft:emitter_shape_point': { direction: [0, 1, 0] }, 'minecraft:particle_motion_dynamic': { linear_acceleration: [0, -10, 0] } }));
    run(fall, 0.2, 0.001);
    // y = 2t − 5t² at t = 0.2 (within the small steps' error)
    expect(fall.particles[0].position[1]).toBeCloseTo(0.2, 1);
    const bounce = new Emitter(
      effect({ 'minecraft:emitter_rate_instant': { num_particles: 1 }, 'minecraft:emitter_shape_point': { offset: [0, 1, 0], direction: [0, -1, 0] }, 'minecraft:particle_initial_speed': 5, 'minecraft:particle_motion_collision': { collision_radius: 0.1, coefficient_of_restitution: 0.5 } }),
      { floorY: 0 },
    );
    run(bounce, 0.3, 0.01);
    expect(bounce.particles[0].position[1]).toBeGreaterThanOrEqual(0.1);
    expect(bounce.particles[0].velocity[1]).toBeCloseTo(2.5, 5);
    const splat = new Emitter(effect({ 'minecraft:emitter_rate_instant': { num_particles: 1 }, 'minecraft:emitter_shape_point': { offset: [0, 1, 0], direction: [0, -1, 0] }, 'minecraft:particle_initial_speed': 5, 'minecraft:particle_motion_collision': { expire_on_contact: true } }), { floorY: 0 });
    run(splat, 0.3, 0.01);
    expect(splat.particles).toHaveLength(0);
  });

  it('runs its Molang per update and per particle, and keeps emitter and particle variables apart', () => {
    const e = new Emitter(
      effect({
        'minecraft:emitter_initialization': { creation_expression: 'v.base = 3;', per_update_expression: 'v.ticks = (v.ticks ?? 0) + 1;' },
        'minecraft:emitter_rate_instant': { num_particles: 2 },
        'minecraft:particle_initialization': { per_update_expression: 'v.mine = v.base + v.particle_age;' },
        'minecraft:particle_lifetime_expression': { max_lifetime: 5, expiration_expression: 'v.particle_age > 0.25' },
      }),
      { random: seededRandom(3) },
    );
    run(e, 0.2, 0.1);
    expect(e.particles[0].variables.mine).toBeCloseTo(3.2, 9);
    expect(e.ctx.variables.mine).toBeUndefined();
    expect(e.ctx.variables.ticks).toBe(2);
    run(e, 0.2, 0.1);
    expect(e.particles).toHaveLength(0);
  });

  it('refuses a file whose curve does not parse, or that is no particle effect', () => {
    expect(() => effect({}, { curves: { 'variable.size': { type: 'linear', input: 'v.particle_age +', nodes: [0, 1] } } })).toThrow();
    expect(() => parseParticleEffect({ animations: {} })).toThrow('particle file');
  });
});

describe('particle curves, tints and pictures', () => {
  const ctx = newMolangContext();
  it.each([
    ['linear', { type: 'linear', input: 0.25, nodes: [0, 1, 0] }, 0.5],
    ['linear over a range', { type: 'linear', input: 1, horizontal_range: 4, nodes: [0, 1, 0] }, 0.5],
    ['bezier', { type: 'bezier', input: 0.5, nodes: [0, 1, 1, 0] }, 0.75],
    ['catmull_rom', { type: 'catmull_rom', input: 0.5, nodes: [0, 0, 1, 1] }, 0.5],
    ['bezier_chain, middle', { type: 'bezier_chain', input: 0.5, nodes: { '0.0': { value: 0, slope: 0 }, '1.0': { value: 1, slope: 0 } } }, 0.5],
    ['bezier_chain, a quarter', { type: 'bezier_chain', input: 0.25, nodes: { '0.0': { value: 0, slope: 0 }, '1.0': { value: 1, slope: 0 } } }, 0.15625],
    ['bezier_chain, left and right values', { type: 'bezier_chain', input: 2, nodes: { '0': { value: 0 }, '1': { left_value: 1, right_value: 5 } } }, 1],
  ])('%s', (_, raw, expected) => {
    const [[, curve]] = effect({}, { curves: { 'variable.c': raw } }).curves;
    expect(curveValue(curve, ctx)).toBeCloseTo(expected, 9);
  });

  it('tints by a colour, a gradient by keys and a gradient by list', () => {
    const c = newMolangContext();
    c.variables.t = 0.5;
    expect(tintOf('#80FF0000', c)).toEqual([1, 0, 0, 128 / 255]);
    expect(tintOf([0.1, 0.2, 0.3], c)).toEqual([0.1, 0.2, 0.3, 1]);
    expect(tintOf({ interpolant: 'v.t', gradient: { '0.0': '#FFFF0000', '1.0': '#FF0000FF' } }, c)).toEqual([0.5, 0, 0.5, 1]);
    expect(tintOf({ interpolant: 'v.t', gradient: ['#000000', '#FFFFFF', '#000000'] }, c)).toEqual([1, 1, 1, 1]);
  });

  it('steps a flipbook by its rate, looping or held on the last frame, or stretched over the lifetime', () => {
    const book = (extra: Record<string, unknown>) => ({ texture_width: 64, texture_height: 16, flipbook: { base_UV: [0, 0], size_UV: [8, 8], step_UV: [8, 0], max_frame: 4, frames_per_second: 10, ...extra } });
    const ctx2 = newMolangContext();
    expect(uvOf(book({ loop: true }), { age: 0.25, lifetime: 9 }, ctx2)).toEqual([16 / 64, 0, 8 / 64, 0.5]);
    expect(uvOf(book({ loop: true }), { age: 0.55, lifetime: 9 }, ctx2)[0]).toBe(8 / 64);
    expect(uvOf(book({}), { age: 0.55, lifetime: 9 }, ctx2)[0]).toBe(24 / 64);
    expect(uvOf(book({ stretch_to_lifetime: true }), { age: 1, lifetime: 2 }, ctx2)[0]).toBe(16 / 64);
    expect(uvOf({ texture_width: 16, texture_height: 16, uv: [4, 8], uv_size: [4, 4] }, { age: 0, lifetime: 1 }, ctx2)).toEqual([0.25, 0.5, 0.25, 0.25]);
  });

  it('faces the camera or follows the direction as the mode says', () => {
    const view: View = { position: [0, 0, 10], right: [1, 0, 0], up: [0, 1, 0] };
    const normal = ([r, u]: number[][]) => [r[1] * u[2] - r[2] * u[1], r[2] * u[0] - r[0] * u[2], r[0] * u[1] - r[1] * u[0]];
    expect(facing('rotate_xyz', [5, 0, 0], [0, 1, 0], view)).toEqual([view.right, view.up]);
    const look = normal(facing('lookat_xyz', [5, 0, 0], [0, 1, 0], view));
    expect(dist(look, [-5 / Math.hypot(5, 10), 0, 10 / Math.hypot(5, 10)])).toBeCloseTo(0, 6);
    expect(facing('direction_y', [0, 0, 0], [1, 0, 0], view)[1]).toEqual([1, 0, 0]);
    expect(dist(normal(facing('direction_z', [0, 0, 0], [1, 0, 0], view)), [1, 0, 0])).toBeCloseTo(0, 9);
    expect(facing('rotate_xz', [0, 0, 0], [0, 1, 0], { ...view, right: [0, 0.6, 0.8] })).toEqual([[0, 0, 1], [0, 1, 0]]);
  });

  it('draws each live particle as a quad of its size, tint and picture', () => {
    const e = new Emitter(
      effect({
        'minecraft:emitter_rate_instant': { num_particles: 3 },
        'minecraft:particle_appearance_billboard': { size: [0.5, 0.25], facing_camera_mode: 'rotate_xyz' },
        'minecraft:particle_appearance_tinting': { color: [1, 0.5, 0, 1] },
      }),
    );
    e.update(0.01);
    const mesh = new ParticleMesh(e, null, 8);
    const camera = new PerspectiveCamera();
    camera.position.set(0, 0, 5);
    camera.updateMatrixWorld();
    mesh.refresh(camera);
    expect(mesh.geometry.drawRange.count).toBe(18);
    const pos = mesh.geometry.attributes.position.array;
    expect(pos[3] - pos[0]).toBeCloseTo(1, 6); // two half-widths
    expect(pos[1] - pos[7]).toBeCloseTo(0.5, 6);
    expect([...mesh.geometry.attributes.color.array.slice(0, 4)]).toEqual([1, 0.5, 0, 1]);
  });
});

describe("a cosmetic's own animation, particles and sounds", () => {
  const geo = parseGeometry({
    format_version: '1.12.0',
    'minecraft:geometry': [{ description: { identifier: 'geometry.wings' }, bones: [{ name: 'wing', pivot: [0, 24, 0], cubes: [{ origin: [0, 20, 0], size: [4, 4, 1], uv: [0, 0] }], locators: { tip: [2, 30, 0] } }] }],
  });
  const anim = parseAnimations({
    animations: {
      flap: {
        loop: true,
        animation_length: 1,
        bones: { wing: { rotation: { '0.0': [0, 0, 0], '1.0': [0, 0, 90] } } },
        particle_effects: { '0.5': { effect: 'sparkle', locator: 'tip' } },
        sound_effects: { '0.0': { effect: 'flap.start' }, '0.75': [{ effect: 'flap.end' }] },
      },
    },
  })[0];
  const sparkle = parseParticleEffect({
    particle_effect: { description: { identifier: 'tdx:sparkle', basic_render_parameters: { material: 'particles_add', texture: 'x' } }, components: { 'minecraft:emitter_rate_instant': { num_particles: 4 }, 'minecraft:emitter_lifetime_once': { active_time: 0.1 }, 'minecraft:particle_lifetime_expression': { max_lifetime: 0.2 }, 'minecraft:emitter_local_space': { position: true } } },
  });

  it('turns its bones by its own clock and starts the effects its timeline names, at the locator', () => {
    const rig = new PlayerRig();
    const built = buildGeometry(geo, new MeshBasicMaterial());
    rig.attach(built, 'BACK');
    rig.animate(built, anim, [{ effect: sparkle, texture: null }]);
    const meshes = () => built.locators.get('tip')!.children.flatMap((f) => f.children).filter((o) => o.name === 'particles:tdx:sparkle');
    rig.tick(0.25);
    expect(built.bones.get('wing')!.rotation.z).toBeCloseTo((22.5 * Math.PI) / 180, 6);
    expect(meshes()).toHaveLength(0);
    rig.tick(0.3);
    expect(meshes()).toHaveLength(1);
    rig.tick(0.3);
    rig.tick(0.3); // the burst is over: its mesh goes
    expect(meshes()).toHaveLength(0);
    rig.clearCosmetics();
  });

  it('without timeline marks, runs every effect again each time it ends', () => {
    const rig = new PlayerRig();
    const built = buildGeometry(geo, new MeshBasicMaterial());
    rig.attach(built, 'BACK');
    rig.animate(built, null, [{ effect: sparkle, texture: null }]);
    const count = () => built.locators.get('tip')!.children.flatMap((f) => f.children).filter((o) => o.name === 'particles:tdx:sparkle').length;
    for (let i = 0; i < 10; i++) rig.tick(0.1);
    expect(count()).toBe(1);
  });

  it('plays the sounds the emote passes, also across its loop', () => {
    expect(passedEvents(anim.sounds, -1, 0.1).map((e) => e.effect)).toEqual(['flap.start']);
    expect(passedEvents(anim.sounds, 0.1, 0.8).map((e) => e.effect)).toEqual(['flap.end']);
    expect(passedEvents(anim.sounds, 0.8, 0.05).map((e) => e.effect)).toEqual(['flap.start']);
    const played: string[] = [];
    vi.stubGlobal(
      'Audio',
      class {
        constructor(readonly src: string) {}
        play() {
          played.push(this.src);
          return Promise.resolve();
        }
      },
    );
    playSound('flap.end', { 'flap.end': '/sounds/flap.ogg' });
    playSound('unknown', { 'flap.end': '/sounds/flap.ogg' });
    expect(played).toEqual(['/sounds/flap.ogg']);
    vi.unstubAllGlobals();
  });
});

describe('cosmetics and emotes that do not load', () => {
  const GEO = { format_version: '1.12.0', 'minecraft:geometry': [{ description: { identifier: 'geometry.ok' }, bones: [{ name: 'b', pivot: [0, 0, 0], cubes: [{ origin: [0, 0, 0], size: [1, 1, 1], uv: [0, 0] }] }] }] };
  const FILES: Record<string, string> = {
    '/c/ok.geo.json': JSON.stringify(GEO),
    '/c/broken.geo.json': '{"minecraft:geometry": [',
    '/c/bad-molang.animation.json': JSON.stringify({ animations: { a: { animation_length: 1, bones: { b: { rotation: ['q.anim_time *', 0, 0] } } } } }),
    '/emotes/broken.json': 'not json',
  };
  it('are left out and logged once each; the others still load', async () => {
    vi.resetModules();
    const { createMockBridge } = await import('../../test/mockBridge');
    const mock = createMockBridge().answer('log_message_command', null).install();
    vi.stubGlobal('fetch', vi.fn(async (url: string) => (url in FILES ? new Response(FILES[url]) : new Response('', { status: 404 }))));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { loadCosmetic } = await import('./cosmetics');
    const { loadEmote } = await import('./idle');
    const inputs = [
      { id: 'ok', type: 'HAT', urls: { geo: '/c/ok.geo.json' } },
      { id: 'broken', type: 'HAT', urls: { geo: '/c/broken.geo.json' } },
      { id: 'molang', type: 'BACK', urls: { geo: '/c/ok.geo.json', animation: '/c/bad-molang.animation.json' } },
      { id: 'missing', type: 'BACK', urls: { geo: '/c/none.geo.json' } },
    ];
    for (let round = 0; round < 2; round++) {
      const loaded = await Promise.all(inputs.map(loadCosmetic));
      expect(loaded.map((l) => l?.input.id ?? null)).toEqual(['ok', null, null, null]);
      expect(await loadEmote('/emotes/broken.json')).toBeNull();
    }
    const warned = mock.callsOf('log_message_command').map((c) => String(c.args.message));
    for (const what of ['Cosmetic broken left out:', 'Cosmetic molang left out:', 'Cosmetic missing left out:', 'Emote /emotes/broken.json left out:'])
      expect(warned.filter((m) => m.startsWith(what))).toHaveLength(1);
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });
});
