import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Mesh, MeshBasicMaterial, Vector3 } from 'three';
import { detectVariant, flatLayout, type Pixels } from './skinTexture';
import { FrameGate, PlayerRig, REST_POSE, NAMETAG_HEIGHT, NAMETAG_HEIGHT_HAT } from './scene';
import { buildGeometry, parseGeometry } from './geometry';
import { cosmeticSettings, equippedToInputs, localAssetUrl, particleTextureUrl, resetLocalAssetsForTests } from './cosmetics';
import { animationTime, parseAnimations, sampleChannel, samplePose } from './animation';
import { compileMolang, newMolangContext, seededRandom } from './molang';

const DEG = Math.PI / 180;

function skin(w: number, h: number, fill: (x: number, y: number) => number[]): Pixels {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) data.set(fill(x, y), (y * w + x) * 4);
  return { width: w, height: h, data };
}
const inArea = (x: number, y: number, s: number, areas: number[][]) => areas.some(([ax, ay, aw, ah]) => x >= ax * s && x < (ax + aw) * s && y >= ay * s && y < (ay + ah) * s);
const EDGES = [
  [50, 16, 2, 4],
  [54, 20, 2, 12],
  [42, 48, 2, 4],
  [46, 52, 2, 12],
];

describe('the "auto" variant', () => {
  it.each([
    ['four arm-edge areas fully transparent', skin(64, 64, (x, y) => (inArea(x, y, 1, EDGES) ? [0, 0, 0, 0] : [200, 100, 50, 255])), 'slim'],
    ['one edge pixel partly transparent', skin(64, 64, (x, y) => (x === 55 && y === 25 ? [0, 0, 0, 128] : inArea(x, y, 1, EDGES) ? [0, 0, 0, 0] : [200, 100, 50, 255])), 'classic'],
    ['all black', skin(64, 64, () => [0, 0, 0, 255]), 'classic'],
    ['a legacy 64 x 32 texture', skin(64, 32, () => [0, 0, 0, 0]), 'classic'],
    ['128 x 128 with the scaled areas transparent', skin(128, 128, (x, y) => (inArea(x, y, 2, EDGES) ? [0, 0, 0, 0] : [9, 9, 9, 255])), 'slim'],
  ])('%s', (_, img, expected) => expect(detectVariant(img)).toBe(expected));
});

describe('the flat picture', () => {
  it.each([
    ['classic', 64, 64, false, 16],
    ['slim', 64, 64, true, 14],
  ])('%s is %i x 32 wide', (_, w, h, slim, width) => {
    const l = flatLayout(w, h, slim);
    expect([l.width, l.height]).toEqual([width, 32]);
  });
  it('a 64 x 32 texture takes the right limbs for the left and has no body overlays', () => {
    const l = flatLayout(64, 32, false);
    const leftArm = l.blits.find((b) => b.dx === 12 && b.dy === 8)!;
    const leftLeg = l.blits.find((b) => b.dx === 8 && b.dy === 20)!;
    expect([leftArm.sx, leftArm.sy]).toEqual([44, 20]);
    expect([leftLeg.sx, leftLeg.sy]).toEqual([4, 20]);
    expect(l.blits.some((b) => b.sy === 36)).toBe(false);
  });
  it('refuses a texture of another size', () => expect(() => flatLayout(32, 32, false)).toThrow('flat skin: 32x32 is not a Minecraft skin texture'));
});

// A hat: a box above the head on an "armorHead" bone, a "biped" bone that must not be drawn,
// one mirrored-axis check and a per-face uv with inflate.
const HAT = {
  format_version: '1.12.0',
  'minecraft:geometry': [
    {
      description: { identifier: 'geometry.hat', texture_width: 32, texture_height: 32 },
      bones: [
        { name: 'bipedHead', pivot: [0, 24, 0], cubes: [{ origin: [-4, 24, -4], size: [8, 8, 8], uv: [0, 0] }] },
        {
          name: 'armorHead',
          parent: 'bipedHead',
          pivot: [0, 24, 0],
          cubes: [{ origin: [2, 32, -1], size: [2, 4, 2], inflate: 0.5, uv: { north: { uv: [4, 8], uv_size: [2, 4] } } }],
        },
        { name: 'feather', parent: 'armorHead', pivot: [3, 36, 0], rotation: [10, 20, 30], cubes: [{ origin: [3, 36, 0], size: [1, 3, 1], uv: [0, 16] }] },
      ],
    },
  ],
};

describe('the scene graph', () => {
  it('starts in the rest pose at 1/22 with the camera at 4.6 and a 40° view', () => {
    const rig = new PlayerRig();
    expect(rig.camera.position.z).toBeCloseTo(4.6);
    expect(rig.camera.fov).toBe(40);
    expect(rig.player.parent!.scale.x).toBeCloseTo(1 / 22);
    for (const [part, r] of Object.entries(REST_POSE)) {
      const o = rig.skin[part as keyof typeof REST_POSE].rotation;
      expect([o.x, o.y, o.z].map((v) => v / DEG)).toEqual(r.map((v) => expect.closeTo(v, 6)));
    }
  });

  it('floats the name tag 36 units above the feet, 39 with a hat', () => {
    const rig = new PlayerRig();
    rig.setNameTag({ text: 'Alex' });
    expect(rig.nameTag!.position.y).toBe(NAMETAG_HEIGHT);
    expect(NAMETAG_HEIGHT).toBe(36);
    rig.attach(buildGeometry(parseGeometry(HAT), new MeshBasicMaterial()), 'HAT');
    expect(rig.nameTag!.position.y).toBe(NAMETAG_HEIGHT_HAT);
    expect(NAMETAG_HEIGHT_HAT).toBe(39);
  });

  // The start page's figure at its size (193 × 387) playing each calm idle at 60 frames a second
  // for a whole loop: a frame is drawn only once a part moved half a pixel since the last one
  // drawn, which is a small part of the frames while the figure still moves all the time; a
  // change its parts do not show is drawn at once, a drag too.
  it.each(['launcheridle', 'launcheridle2'])('draws a frame of the calm idle %s only when the picture changed', async (name) => {
    const { readFileSync } = await import('node:fs');
    const { join } = await import('node:path');
    const [anim] = parseAnimations(JSON.parse(readFileSync(join(import.meta.dirname, '../../../public/emotes', `${name}.animation.json`), 'utf8')));
    const rig = new PlayerRig();
    rig.camera.aspect = 193 / 387;
    rig.camera.updateProjectionMatrix();
    const gate = new FrameGate();
    const ctx = newMolangContext();
    const frames = Math.round(anim.length * 60);
    let drawn = 0;
    let longest = 0;
    let since = 0;
    for (let f = 0; f < frames; f++) {
      rig.applyPose(samplePose(anim, animationTime(anim, f / 60).time, ctx));
      if (gate.shouldDraw(rig, 193, 387, false)) {
        drawn++;
        longest = Math.max(longest, since);
        since = 0;
      } else since++;
    }
    expect(drawn).toBeGreaterThan(anim.length * 2); // it moves all through the loop
    expect(drawn).toBeLessThan(frames / 2);
    expect(longest).toBeLessThan(60); // never a second without a frame
    // A frame that would look the same is not drawn, unless something the parts do not show changed.
    expect(gate.shouldDraw(rig, 193, 387, false)).toBe(false);
    expect(gate.shouldDraw(rig, 193, 387, true)).toBe(true);
    rig.drag(10, 0);
    expect(gate.shouldDraw(rig, 193, 387, false)).toBe(true);
  });

  it('draws once more when the particles end, so that the last frame drawn does not keep them', () => {
    const still = [10, 20, 30, 40];
    const rig = { hasParticles: true, screenPoints: (_w: number, _h: number, out: number[] = []) => Object.assign(out, still) };
    const gate = new FrameGate();
    const draws = (n: number) => Array.from({ length: n }, () => gate.shouldDraw(rig as unknown as PlayerRig, 193, 387, false));
    expect(draws(3)).toEqual([true, true, true]); // they fly: every frame
    rig.hasParticles = false;
    expect(draws(3)).toEqual([true, false, false]); // the frame without them, then nothing moves
  });

  it('turns 1.2 rad for a 100 px drag and stops the pitch at ±60°', () => {
    const rig = new PlayerRig();
    rig.drag(100, 0);
    expect(rig.player.rotation.y).toBeCloseTo(1.2);
    rig.drag(0, 10_000);
    expect(rig.player.rotation.x).toBe(0);
    rig.drag(0, 10_000, 'both');
    expect(rig.player.rotation.x).toBeCloseTo(60 * DEG);
    rig.drag(0, -20_000, 'both');
    expect(rig.player.rotation.x).toBeCloseTo(-60 * DEG);
  });

  it('builds the geometry mirrored, Z-Y-X, with per-face uv and inflate; "biped" bones are not drawn', () => {
    const built = buildGeometry(parseGeometry(HAT), new MeshBasicMaterial());
    expect(built.bones.has('bipedHead')).toBe(false);
    const feather = built.bones.get('feather')!;
    expect(feather.rotation.order).toBe('ZYX');
    expect([feather.rotation.x, feather.rotation.y, feather.rotation.z].map((v) => v / DEG)).toEqual([expect.closeTo(-10, 6), expect.closeTo(-20, 6), expect.closeTo(30, 6)]);
    const hatBox = built.bones.get('armorHead')!.children.find((c) => c instanceof Mesh) as Mesh;
    const params = (hatBox.geometry as unknown as { parameters: { width: number; height: number } }).parameters;
    expect([params.width, params.height]).toEqual([3, 5]);
    // The box spans x 2..4 in the file: mirrored, its centre is at -3.
    expect(hatBox.position.x).toBeCloseTo(-3);
    const uv = hatBox.geometry.attributes.uv.array;
    const north = 5 * 8;
    expect(Array.from(uv.slice(north, north + 8))).toEqual([4 / 32, 1 - 8 / 32, 6 / 32, 1 - 8 / 32, 4 / 32, 1 - 12 / 32, 6 / 32, 1 - 12 / 32].map((v) => expect.closeTo(v, 6)));
  });

  it('makes "armorHead" follow the head', () => {
    const rig = new PlayerRig();
    const built = buildGeometry(parseGeometry(HAT), new MeshBasicMaterial());
    rig.attach(built, 'HAT');
    const hat = built.bones.get('armorHead')!;
    rig.scene.updateMatrixWorld(true);
    const before = hat.getWorldPosition(new Vector3());
    const featherBefore = built.bones.get('feather')!.getWorldPosition(new Vector3());
    expect(before.y).toBeCloseTo(featherBefore.y - (12 * 1) / 22, 5);
    rig.skin.head.rotation.set(0, 0, Math.PI / 2);
    rig.scene.updateMatrixWorld(true);
    const after = built.bones.get('feather')!.getWorldPosition(new Vector3());
    expect(after.distanceTo(featherBefore)).toBeGreaterThan(0.1);
    expect(hat.getWorldPosition(new Vector3()).distanceTo(before)).toBeLessThan(1e-6);
  });

  it('finds a particle texture in the particle folder only when listed', () => {
    const data = { dir: '/c/wings/', particleFiles: ['flame.png'] };
    expect(particleTextureUrl('minecraft:particle/flame', data)).toBe('/c/wings/particle/flame.png');
    expect(particleTextureUrl('minecraft:particle/flame', { ...data, particleFiles: [] })).toBe('/c/wings/flame.png');
  });

  it.each([
    ['offset as the core writes it', { scale: 1.5, offset: { x: 1, y: 2, z: 3 } }, { scale: 1.5, offset: [1, 2, 3], color: undefined }],
    ['offset as a list, colour as text', { offset: [1, 2], color: 'FF8800' }, { scale: undefined, offset: [1, 2, 0], color: '#FF8800' }],
    ['a colour as a number', { color: 0x00ff00 }, { scale: undefined, offset: undefined, color: '#00ff00' }],
    ['values of the wrong kind', { scale: '2', offset: 'up', color: 'red' }, { scale: undefined, offset: undefined, color: undefined }],
  ])('reads the placement of the metadata the core answers: %s', (_, defaultSettings, expected) => {
    const [input] = equippedToInputs({ cosmetics: [{ cosmeticId: 'c1', type: 'HAT', urls: { geo: '/p/hat.geo.json', metadataJson: { name: 'Hat', defaultSettings } } }] });
    expect(input.urls.metadataJson).toEqual({ name: 'Hat', defaultSettings });
    expect(cosmeticSettings(input.urls.metadataJson)).toEqual(expected);
  });

  it("loads the maker's pictures from the core's local copy, once per address; others as they are", async () => {
    const { createMockBridge } = await import('../../test/mockBridge');
    resetLocalAssetsForTests();
    const mock = createMockBridge()
      .answer('get_or_download_asset_model', ({ url }: Record<string, unknown>) => {
        if (String(url).includes('elsewhere')) throw { message: 'Invalid Input: Not an asset-model URL', kind: 'InvalidInput' };
        return '/meta/assets/assets-models/icons/default_icons.png';
      })
      .install();
    const icon = 'https://assets.example/icons/default_icons.png';
    expect(await localAssetUrl(icon)).toBe('asset://localhost/' + encodeURIComponent('/meta/assets/assets-models/icons/default_icons.png'));
    expect(await localAssetUrl(icon)).toBe(await localAssetUrl(icon));
    expect(await localAssetUrl('https://elsewhere.example/cape.png')).toBe('https://elsewhere.example/cape.png');
    expect(await localAssetUrl('/emotes/x.json')).toBe('/emotes/x.json');
    expect(mock.callsOf('get_or_download_asset_model')).toHaveLength(2);
  });
});

describe('keyframes', () => {
  const anim = parseAnimations({
    format_version: '1.8.0',
    animations: {
      a: {
        loop: 'hold_on_last_frame',
        animation_length: 4,
        bones: {
          lin: { rotation: { '0': [0, 0, 0], '2': [10, 20, 30] } },
          step: { rotation: { '0': { post: [5, 5, 5], lerp_mode: 'step' }, '2': [15, 15, 15] } },
          prepost: { position: { '0': [0, 0, 0], '1': { pre: [1, 1, 1], post: { vector: [9, 9, 9] } }, '2': [9, 9, 9] } },
          cat: { rotation: { '0': { post: [0, 0, 0], lerp_mode: 'catmullrom' }, '1': { post: [10, 10, 10], lerp_mode: 'catmullrom' }, '2': { post: [20, 20, 20], lerp_mode: 'catmullrom' }, '3': { post: [30, 30, 30], lerp_mode: 'catmullrom' } } },
          bez: { rotation: { '0': { post: [0, 0, 0], lerp_mode: 'bezier', bezier_right_time: [0.5, 0.5, 0.5], bezier_right_value: [0, 0, 0] }, '1': { post: [10, 10, 10], lerp_mode: 'bezier', bezier_left_time: [-0.5, -0.5, -0.5], bezier_left_value: [0, 0, 0] } } },
          mol: { rotation: ['q.anim_time * 10', 0, 'math.sin(90) * 3'] },
          eased: { rotation: { '0': [0, 0, 0], '1': { post: [10, 10, 10], easing: 'easeInQuad' } } },
        },
      },
    },
  })[0];
  const ctx = newMolangContext();
  const at = (bone: string, ch: 'rotation' | 'position', t: number) => {
    ctx.queries.anim_time = t;
    return sampleChannel(anim.bones[bone][ch]!, t, ctx).map((v) => Math.round(v * 1000) / 1000);
  };
  it.each([
    ['linear halfway', 'lin', 'rotation', 1, [5, 10, 15]],
    ['linear after the last key holds it', 'lin', 'rotation', 3, [10, 20, 30]],
    ['step keeps the earlier key', 'step', 'rotation', 1.9, [5, 5, 5]],
    ['pre is reached from the left', 'prepost', 'position', 0.5, [0.5, 0.5, 0.5]],
    ['post holds from its time on', 'prepost', 'position', 1.5, [9, 9, 9]],
    ['catmullrom through the middle key', 'cat', 'rotation', 1, [10, 10, 10]],
    ['catmullrom between evenly spaced keys', 'cat', 'rotation', 1.5, [15, 15, 15]],
    ['bezier with flat handles is symmetric', 'bez', 'rotation', 0.5, [5, 5, 5]],
    ['Molang components', 'mol', 'rotation', 2, [20, 0, 3]],
    ['an easing shapes the segment', 'eased', 'rotation', 0.5, [2.5, 2.5, 2.5]],
  ] as const)('%s', (_, bone, ch, t, expected) => expect(at(bone, ch, t)).toEqual(expected));

  it.each([
    [true, 5, 1, false],
    [false, 5, 4, true],
    ['hold_on_last_frame', 5, 4, false],
  ] as const)('loop %s at 5 s of 4 → %s', (loop, elapsed, time, ended) => expect(animationTime({ ...anim, loop }, elapsed)).toEqual({ time, ended }));
});

describe('Molang', () => {
  const run = (text: string, setup?: (c: ReturnType<typeof newMolangContext>) => void, seed = 7) => {
    const c = newMolangContext(seededRandom(seed));
    setup?.(c);
    return compileMolang(text)(c);
  };
  it.each([
    ['1 + 2 * 3', 7],
    ['(1 + 2) * 3', 9],
    ['1 > 0 ? 4 : 5', 4],
    ['0 ? 4 : 5', 5],
    ['0 ? 4', 0],
    ['!0 && 1', 1],
    ['math.sin(30)', 0.5],
    ['math.cos(180)', -1],
    ['math.asin(1)', 90],
    ['math.clamp(12, 0, 10)', 10],
    ['math.lerp(0, 10, 0.25)', 2.5],
    ['math.hermite_blend(0.5)', 0.5],
    ['math.lerprotate(350, 10, 0.5)', 360],
    ['math.mod(7, 3)', 1],
    ['math.pi', Math.PI],
    ['v.x = 3; t.y = v.x * 2; return t.y + variable.x;', 9],
  ])('%s = %d', (text, expected) => expect(run(text)).toBeCloseTo(expected as number, 6));

  it('reads queries and variables under both names', () => {
    expect(run('q.anim_time * 2 + query.anim_time', (c) => (c.queries.anim_time = 1.5))).toBeCloseTo(4.5);
    expect(run('v.speed + variable.speed', (c) => (c.variables.speed = 2))).toBe(4);
  });

  it('rolls the same dice for the same seed', () => {
    const a = run('math.die_roll(3, 1, 6)', undefined, 42);
    expect(run('math.die_roll(3, 1, 6)', undefined, 42)).toBe(a);
    expect(a).toBeGreaterThanOrEqual(3);
    expect(a).toBeLessThanOrEqual(18);
    const i = run('math.die_roll_integer(2, 1, 6)', undefined, 42);
    expect(Number.isInteger(i)).toBe(true);
  });

  it('refuses what does not parse', () => {
    expect(() => compileMolang('1 +')).toThrow();
    expect(() => compileMolang('math.nope(1)')).toThrow();
    expect(() => compileMolang('a.b.c')).toThrow();
  });
});

describe('stills', () => {
  let stills: typeof import('./stills');
  beforeEach(async () => {
    vi.resetModules();
    vi.doMock('./figure', () => ({ dressRig: vi.fn(async () => ({ variant: 'classic', cosmetics: [] })), DEFAULT_SKIN: '/skins/steve.png' }));
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ animations: { a: { animation_length: 1, bones: {} } } }))));
    stills = await import('./stills');
    (await import('./webgl')).resetWebglForTests(true);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.doUnmock('./figure');
  });

  it('keys ignore key order and absent values, and follow the emote text', async () => {
    const read = async () => 'emote text';
    const a = await stills.stillKey({ skin: 'data:x', variant: 'slim', nametag: undefined }, read);
    const b = await stills.stillKey({ variant: 'slim', skin: 'data:x' }, read);
    expect(a).toBe(b);
    expect(a).toMatch(/^[0-9a-f]{40}$/);
    expect(await stills.stillKey({ skin: 'data:x', variant: 'slim' }, async () => 'other text')).not.toBe(a);
    const missing = await stills.stillKey({ skin: 'data:x', variant: 'slim' }, async () => null);
    expect(missing).not.toBe(a);
    expect(stills.canonicalJson({ b: 1, a: { d: undefined, c: [1, null] } })).toBe('{"a":{"c":[1,null]},"b":1}');
  });

  it("knows the page's own emotes by the hash of their files, without reading them", async () => {
    const { readFileSync, readdirSync } = await import('node:fs');
    const { createHash } = await import('node:crypto');
    const { EMOTE_HASHES } = await import('./emoteHashes');
    const { join } = await import('node:path');
    const dir = join(process.cwd(), 'public', 'emotes');
    const files = readdirSync(dir).filter((f) => f.endsWith('.json'));
    expect(Object.keys(EMOTE_HASHES).sort()).toEqual(files.map((f) => `/emotes/${f}`).sort());
    for (const f of files) expect(EMOTE_HASHES[`/emotes/${f}`]).toBe(createHash('sha1').update(readFileSync(join(dir, f))).digest('hex'));
    const text = readFileSync(join(dir, 'launcheridle3.animation.json'), 'utf8');
    const known = await stills.stillKey({ skin: 'data:x', variant: 'slim' });
    expect(fetch).not.toHaveBeenCalled();
    expect(known).toBe(await stills.stillKey({ skin: 'data:x', variant: 'slim' }, async () => text));
  });

  async function withBridge(store: (args: Record<string, unknown>) => unknown, cached: string | null = null) {
    const { createMockBridge } = await import('../../test/mockBridge');
    return createMockBridge().answer('get_cached_skin_render', cached).answer('store_skin_render', store).answer('log_message_command', null).install();
  }
  const fakeRenderer = () => {
    const made = { count: 0, draws: 0, disposed: 0 };
    stills.setStillRendererForTests(() => {
      made.count++;
      return { draw: async () => (made.draws++, new Blob([new Uint8Array([137, 80, 78, 71])])), dispose: () => made.disposed++ };
    });
    return made;
  };

  it('two stills at once share one render and one stored file; a cache hit renders nothing', async () => {
    const made = fakeRenderer();
    const mock = await withBridge(() => '/cache/render_cache/k.png');
    const [a, b] = await Promise.all([stills.stillUrl({ skin: 'data:s', variant: 'classic' }), stills.stillUrl({ skin: 'data:s', variant: 'classic' })]);
    expect(a).toBe(b);
    expect(a).toBe('asset://localhost/' + encodeURIComponent('/cache/render_cache/k.png'));
    expect(made.draws).toBe(1);
    expect(mock.callsOf('store_skin_render')).toHaveLength(1);

    stills.resetStillsForTests();
    const hit = await withBridge(() => 'unused', '/cache/render_cache/hit.png');
    expect(await stills.stillUrl({ skin: 'data:t', variant: 'classic' })).toContain('hit.png');
    expect(made.draws).toBe(1);
    expect(hit.callsOf('store_skin_render')).toHaveLength(0);
  });

  it('a failed store keeps the picture in memory and logs why', async () => {
    fakeRenderer();
    const mock = await withBridge(() => {
      throw { message: 'disk full' };
    });
    const url = await stills.stillUrl({ skin: 'data:u', variant: 'classic' });
    expect(url).toMatch(/^data:image\/png;base64,/);
    expect(mock.callsOf('log_message_command').map((c) => c.args.message)).toContainEqual(expect.stringContaining('[SkinPreview] Failed to cache render on disk:'));
  });

  it('a still picture that does not load shows the default full-body picture', async () => {
    const { createElement } = await import('react');
    const { render, screen, fireEvent, waitFor } = await import('@testing-library/react');
    const { SkinStill } = await import('./SkinStill');
    await withBridge(() => 'unused', '/cache/render_cache/gone.png');
    render(createElement(SkinStill, { options: { skin: 'data:g', variant: 'classic' }, width: 40, height: 60 }));
    const img = await screen.findByTestId('skin-still');
    expect(img.getAttribute('src')).toContain('gone.png');
    fireEvent.error(img);
    await waitFor(() => expect(img.getAttribute('src')).toBe('/skins/default_steve_full.png'));
    fireEvent.error(img);
    expect(img.getAttribute('src')).toBe('/skins/default_steve_full.png');
  });

  it('disposes the shared renderer 15 s after its last use', async () => {
    const made = fakeRenderer();
    await withBridge(() => '/cache/k.png');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await stills.stillUrl({ skin: 'data:v', variant: 'classic' });
    await stills.stillUrl({ skin: 'data:w', variant: 'classic' });
    expect(made.count).toBe(1);
    expect(stills.liveRendererCount()).toBe(1);
    vi.advanceTimersByTime(14_999);
    expect(made.disposed).toBe(0);
    vi.advanceTimersByTime(1);
    expect(made.disposed).toBe(1);
    expect(stills.liveRendererCount()).toBe(0);
  });
});
