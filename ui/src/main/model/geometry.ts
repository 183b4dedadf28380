// Bedrock Edition geometry ("minecraft:geometry") as three.js groups. The format's X axis is
// mirrored against ours: x positions, and the x and y rotations, are negated; rotations apply
// in Z-Y-X order. Each bone becomes a group at its pivot holding its cubes and child bones.
import { BoxGeometry, Group, Mesh, Object3D, type Material } from 'three';

type V3 = [number, number, number];
interface FaceUv {
  uv: [number, number];
  uv_size?: [number, number];
  uv_rotation?: number;
}
interface Cube {
  origin?: V3;
  size?: V3;
  uv?: [number, number] | Record<string, FaceUv>;
  inflate?: number;
  mirror?: boolean;
  pivot?: V3;
  rotation?: V3;
}
interface Bone {
  name: string;
  parent?: string;
  pivot?: V3;
  rotation?: V3;
  mirror?: boolean;
  inflate?: number;
  cubes?: Cube[];
  locators?: Record<string, V3 | { offset: V3 }>;
}
export interface GeometryDescription {
  identifier?: string;
  texture_width?: number;
  texture_height?: number;
}
export interface GeometryModel {
  description: GeometryDescription;
  bones: Bone[];
}

const DEG = Math.PI / 180;
const LIMIT_BONES = 256;
const LIMIT_CUBES = 4096;

const v3 = (v: unknown, d: V3 = [0, 0, 0]): V3 =>
  Array.isArray(v) && v.length >= 3 && v.slice(0, 3).every((x) => typeof x === 'number' && Number.isFinite(x)) ? [v[0], v[1], v[2]] : d;

/** The first model of a geometry file (new "minecraft:geometry" form, or the old "geometry.x" keys). */
export function parseGeometry(json: unknown, identifier?: string): GeometryModel {
  const o = json as Record<string, unknown>;
  let models: { description?: GeometryDescription; bones?: Bone[] }[] = [];
  if (Array.isArray(o?.['minecraft:geometry'])) models = o['minecraft:geometry'] as typeof models;
  else if (o && typeof o === 'object')
    models = Object.entries(o)
      .filter(([k]) => k.startsWith('geometry.'))
      .map(([k, v]) => ({ ...(v as object), description: { identifier: k, ...((v as { texturewidth?: number; textureheight?: number }).texturewidth ? { texture_width: (v as { texturewidth: number }).texturewidth, texture_height: (v as { textureheight: number }).textureheight } : {}) } }));
  const model = (identifier && models.find((m) => m.description?.identifier === identifier)) || models[0];
  if (!model || !Array.isArray(model.bones)) throw new Error('geometry has no bones');
  if (model.bones.length > LIMIT_BONES) throw new Error('geometry has too many bones');
  const cubes = model.bones.reduce((n, b) => n + (Array.isArray(b?.cubes) ? b.cubes.length : 0), 0);
  if (cubes > LIMIT_CUBES) throw new Error('geometry has too many cubes');
  for (const b of model.bones) if (!b || typeof b.name !== 'string') throw new Error('geometry bone without a name');
  return { description: model.description ?? {}, bones: model.bones };
}

/** A position of the format in our axes. */
export const toThree = (p: V3): V3 => [-p[0], p[1], p[2]];
/** Sets a rotation of the format (degrees) on an object: x and y negated, Z-Y-X order. */
export function setBedrockRotation(o: Object3D, r: V3): void {
  o.rotation.order = 'ZYX';
  o.rotation.set(-r[0] * DEG, -r[1] * DEG, r[2] * DEG);
}

type Rect = { u: number; v: number; w: number; h: number; rot: number };
const FACES = ['east', 'west', 'up', 'down', 'south', 'north'] as const; // BoxGeometry's group order: +x, -x, +y, -y, +z, -z

/** The six face rectangles of a box UV at (u, v) for a cube of size (w, h, d), mirrored when asked. */
export function boxUvRects(u: number, v: number, size: V3, mirror: boolean): Record<(typeof FACES)[number], Rect> {
  const [w, h, d] = size.map((x) => Math.floor(x)) as V3;
  const r = (x: number, y: number, rw: number, rh: number): Rect => ({ u: u + x, v: v + y, w: rw, h: rh, rot: 0 });
  const rects = {
    east: r(0, d, d, h),
    west: r(d + w, d, d, h),
    up: r(d + w, d, -w, -d),
    down: r(d + w * 2, 0, -w, d),
    south: r(d * 2 + w, d, w, h),
    north: r(d, d, w, h),
  };
  if (mirror) {
    const { east, west } = rects;
    rects.east = { ...west, u: west.u + west.w, w: -west.w };
    rects.west = { ...east, u: east.u + east.w, w: -east.w };
    for (const f of ['up', 'down', 'south', 'north'] as const) rects[f] = { ...rects[f], u: rects[f].u + rects[f].w, w: -rects[f].w };
  }
  return rects;
}

function faceRects(cube: Cube, size: V3, mirror: boolean): Partial<Record<(typeof FACES)[number], Rect>> {
  if (Array.isArray(cube.uv)) return boxUvRects(cube.uv[0] ?? 0, cube.uv[1] ?? 0, size, mirror);
  const out: Partial<Record<(typeof FACES)[number], Rect>> = {};
  if (cube.uv && typeof cube.uv === 'object')
    for (const f of FACES) {
      const face = cube.uv[f];
      if (!face || !Array.isArray(face.uv)) continue;
      const [w, h] = face.uv_size ?? [0, 0];
      out[f] = { u: face.uv[0], v: face.uv[1], w, h, rot: ((face.uv_rotation ?? 0) % 360 + 360) % 360 };
    }
  return out;
}

/** Writes one face's four UVs (BoxGeometry's corner order: top-left, top-right, bottom-left, bottom-right). */
function setFaceUv(uv: Float32Array | number[], face: number, r: Rect | undefined, tw: number, th: number) {
  const base = face * 8;
  if (!r) {
    for (let i = 0; i < 8; i++) uv[base + i] = 0;
    return;
  }
  let corners: [number, number][] = [
    [r.u, r.v],
    [r.u + r.w, r.v],
    [r.u, r.v + r.h],
    [r.u + r.w, r.v + r.h],
  ];
  // A rotation turns the picture clockwise on the face: rotate the corner assignment.
  for (let k = 0; k < r.rot / 90; k++) corners = [corners[2], corners[0], corners[3], corners[1]];
  corners.forEach(([x, y], i) => {
    uv[base + i * 2] = x / tw;
    uv[base + i * 2 + 1] = 1 - y / th;
  });
}

export interface BuiltGeometry {
  root: Group;
  bones: Map<string, Group>;
  locators: Map<string, Object3D>;
  /** Top-level bones (no parent in the file), which the caller attaches. */
  topLevel: Group[];
}

/** Builds the model's bones and cubes with one material; bones named "biped…" are left out. */
export function buildGeometry(model: GeometryModel, material: Material, textureSize?: [number, number]): BuiltGeometry {
  const tw = textureSize?.[0] ?? model.description.texture_width ?? 64;
  const th = textureSize?.[1] ?? model.description.texture_height ?? 64;
  const root = new Group();
  const bones = new Map<string, Group>();
  const pivots = new Map<string, V3>();
  const locators = new Map<string, Object3D>();
  for (const bone of model.bones) {
    if (/^biped/i.test(bone.name)) continue;
    const g = new Group();
    g.name = bone.name;
    const pivot = toThree(v3(bone.pivot));
    pivots.set(bone.name, pivot);
    setBedrockRotation(g, v3(bone.rotation));
    bones.set(bone.name, g);
    for (const cube of Array.isArray(bone.cubes) ? bone.cubes : []) {
      const inflate = typeof cube.inflate === 'number' ? cube.inflate : (bone.inflate ?? 0);
      const size = v3(cube.size);
      const origin = v3(cube.origin);
      const box = new BoxGeometry(Math.max(size[0] + inflate * 2, 0.001), Math.max(size[1] + inflate * 2, 0.001), Math.max(size[2] + inflate * 2, 0.001));
      const uv = box.attributes.uv.array as Float32Array;
      const rects = faceRects(cube, size, cube.mirror ?? bone.mirror ?? false);
      FACES.forEach((f, i) => setFaceUv(uv, i, rects[f], tw, th));
      box.attributes.uv.needsUpdate = true;
      const mesh = new Mesh(box, material);
      // The cube's centre in our axes, relative to the bone's pivot.
      const centre = toThree([origin[0] + size[0] / 2, origin[1] + size[1] / 2, origin[2] + size[2] / 2]);
      if (cube.rotation) {
        const cp = toThree(v3(cube.pivot, [origin[0] + size[0] / 2, origin[1] + size[1] / 2, origin[2] + size[2] / 2]));
        const holder = new Group();
        holder.position.set(cp[0] - pivot[0], cp[1] - pivot[1], cp[2] - pivot[2]);
        setBedrockRotation(holder, v3(cube.rotation));
        mesh.position.set(centre[0] - cp[0], centre[1] - cp[1], centre[2] - cp[2]);
        holder.add(mesh);
        g.add(holder);
      } else {
        mesh.position.set(centre[0] - pivot[0], centre[1] - pivot[1], centre[2] - pivot[2]);
        g.add(mesh);
      }
    }
    for (const [name, raw] of Object.entries(bone.locators ?? {})) {
      const at = toThree(v3(Array.isArray(raw) ? raw : raw?.offset));
      const l = new Object3D();
      l.name = name;
      l.position.set(at[0] - pivot[0], at[1] - pivot[1], at[2] - pivot[2]);
      g.add(l);
      locators.set(name, l);
    }
  }
  const topLevel: Group[] = [];
  for (const bone of model.bones) {
    const g = bones.get(bone.name);
    if (!g) continue;
    const pivot = pivots.get(bone.name)!;
    const parent = bone.parent ? bones.get(bone.parent) : undefined;
    if (parent) {
      const pp = pivots.get(bone.parent!)!;
      g.position.set(pivot[0] - pp[0], pivot[1] - pp[1], pivot[2] - pp[2]);
      parent.add(g);
    } else {
      g.position.set(pivot[0], pivot[1], pivot[2]);
      topLevel.push(g);
      root.add(g);
    }
  }
  return { root, bones, locators, topLevel };
}

/** The player part an "armor…" bone follows, or null for a free bone. */
export function armorRole(name: string): 'head' | 'body' | 'rightArm' | 'leftArm' | 'rightLeg' | 'leftLeg' | null {
  const m = /^armor(Head|Body|RightArm|LeftArm|RightLeg|LeftLeg|RightBoot|LeftBoot)(Slim)?$/.exec(name);
  if (!m) return null;
  const role = m[1].replace('Boot', 'Leg');
  return (role.charAt(0).toLowerCase() + role.slice(1)) as 'head';
}
