// The player model's fixed scene: camera, lights, the two-layer skin rig at 1/22 scale, the
// rest pose, the name tag, drag-to-turn, and cosmetics attached to the rig's parts. Nothing here
// needs a WebGL context, so the scene graph is tested without a renderer.
import {
  AmbientLight,
  CanvasTexture,
  DirectionalLight,
  Group,
  HemisphereLight,
  type Mesh,
  MeshStandardMaterial,
  NearestFilter,
  Object3D,
  PerspectiveCamera,
  Scene,
  SRGBColorSpace,
  Sprite,
  SpriteMaterial,
  Texture,
  DoubleSide,
  Vector3,
  type Camera,
} from 'three';
import { SkinObject } from 'skinview3d/libs/model.js';
import { armorRole, buildGeometry, parseGeometry, setBedrockRotation, type BuiltGeometry, type GeometryModel } from './geometry';
import { animationTime, passedEvents, samplePose, type Animation, type Vec3 } from './animation';
import { newMolangContext } from './molang';
import { Emitter, particleFrame, ParticleMesh, type ParticleEffect } from './particles';

export const MODEL_SCALE = 1 / 22;

/**
 * Which frames of a figure are drawn: one that would look otherwise than the last one drawn (a
 * part moved half a pixel or more on the canvas since), one after a change its parts do not show
 * (`dirty`: a new dress, a new size), and every one while particles fly. Every frame drawn is one
 * the web engine composites the whole window for; the idle moves the figure a fraction of a pixel
 * in most frames at 60 a second.
 */
export class FrameGate {
  private drawn: number[] = [];
  private next: number[] = [];
  /** Whether the last frame drawn showed particles: the first frame after they end clears them. */
  private drewParticles = false;

  shouldDraw(rig: PlayerRig, width: number, height: number, dirty: boolean): boolean {
    this.next = rig.screenPoints(width, height, this.next);
    const same = this.next.length === this.drawn.length && this.next.every((v, i) => Math.abs(v - this.drawn[i]) < 0.5);
    if (same && !dirty && !rig.hasParticles && !this.drewParticles) return false;
    [this.drawn, this.next] = [this.next, this.drawn];
    this.drewParticles = rig.hasParticles;
    return true;
  }
}
export const CAMERA_DISTANCE = 4.6;
export const DRAG_RAD_PER_PX = 0.012;
export const PITCH_LIMIT = (60 * Math.PI) / 180;
export const NAMETAG_HEIGHT = 36;
export const NAMETAG_HEIGHT_HAT = 39;
const DEG = Math.PI / 180;

export type PartName = 'head' | 'body' | 'rightArm' | 'leftArm' | 'rightLeg' | 'leftLeg';
const PARTS: PartName[] = ['head', 'body', 'rightArm', 'leftArm', 'rightLeg', 'leftLeg'];
/** Animation bone names of the player's parts. */
const BONE_PART: Record<string, PartName> = {
  bipedhead: 'head',
  head: 'head',
  bipedbody: 'body',
  body: 'body',
  bipedrightarm: 'rightArm',
  rightarm: 'rightArm',
  bipedleftarm: 'leftArm',
  leftarm: 'leftArm',
  bipedrightleg: 'rightLeg',
  rightleg: 'rightLeg',
  bipedleftleg: 'leftLeg',
  leftleg: 'leftLeg',
};

/** The rest pose (degrees, our axes) of each part. */
export const REST_POSE: Record<PartName, Vec3> = {
  head: [0, -10, 0],
  body: [0, 0, 0],
  rightArm: [0, 0, 5],
  leftArm: [0, 0, -5],
  rightLeg: [-7.5, 20, 0],
  leftLeg: [0, -10, 0],
};

export interface NameTag {
  text: string;
  icon?: HTMLImageElement | null;
}

export class PlayerRig {
  readonly scene = new Scene();
  readonly camera = new PerspectiveCamera(40, 225 / 450, 0.1, 100);
  /** Feet at y = 0, model units; turned by dragging. */
  readonly player = new Group();
  readonly skin = new SkinObject();
  /** Cosmetic geometry in the format's frame (which faces the other way). */
  readonly cosmetics = new Group();
  nameTag: Sprite | null = null;
  yaw = 0;
  pitch = 0;
  private startYaw = 0;
  private hat = false;
  private readonly restPositions = new Map<PartName, Vec3>();
  private readonly anchors = new Map<PartName, Group>();
  private readonly built: { geometry: BuiltGeometry; type: string }[] = [];
  /** The frame of particles that stay where they were spawned (the effect's "world"). */
  private readonly world = particleFrame();
  private readonly animated: { geometry: BuiltGeometry; animation: Animation; effects: { effect: ParticleEffect; texture: Texture | null }[]; clock: number; last: number }[] = [];
  private readonly effects: { mesh: ParticleMesh; frame: Object3D; restart: boolean; start: () => Emitter }[] = [];
  private readonly molang = newMolangContext();

  constructor() {
    this.camera.position.set(0, 0, CAMERA_DISTANCE);
    this.scene.add(new AmbientLight(0xffffff, 0.85));
    this.scene.add(new HemisphereLight(0xffffff, 0xffffff, 0.35));
    const sun = new DirectionalLight(0xffffff, 1.1);
    sun.position.set(3, 3, 2);
    this.scene.add(sun);
    const scaled = new Group();
    scaled.scale.setScalar(MODEL_SCALE);
    scaled.position.y = -16 * MODEL_SCALE;
    scaled.add(this.player);
    scaled.add(this.world);
    this.scene.add(scaled);
    this.skin.position.y = 24;
    this.player.add(this.skin);
    this.cosmetics.rotation.y = Math.PI;
    this.player.add(this.cosmetics);
    for (const p of PARTS) {
      const part = this.skin[p];
      this.restPositions.set(p, [part.position.x, part.position.y, part.position.z]);
    }
    this.restPose();
  }

  /** A part's pivot in the player's frame (feet at 0). */
  pivotOf(part: PartName): Vec3 {
    const r = this.restPositions.get(part)!;
    return [r[0] + this.skin.position.x, r[1] + this.skin.position.y, r[2] + this.skin.position.z];
  }

  setSkin(texture: Texture | null, variant: 'slim' | 'classic') {
    if (texture) {
      texture.magFilter = NearestFilter;
      texture.minFilter = NearestFilter;
      texture.colorSpace = SRGBColorSpace;
      texture.needsUpdate = true;
    }
    this.skin.map = texture;
    this.skin.modelType = variant === 'slim' ? 'slim' : 'default';
  }

  restPose() {
    for (const p of PARTS) this.setPart(p, REST_POSE[p], [0, 0, 0]);
  }

  private setPart(p: PartName, rotationDeg: Vec3, offset: Vec3) {
    const part = this.skin[p];
    part.rotation.order = 'ZYX';
    part.rotation.set(rotationDeg[0] * DEG, rotationDeg[1] * DEG, rotationDeg[2] * DEG);
    const r = this.restPositions.get(p)!;
    part.position.set(r[0] + offset[0], r[1] + offset[1], r[2] + offset[2]);
  }

  /**
   * Applies an animation pose (the format's degrees and offsets). Player bones take it in our
   * axes; cosmetic bones of the same name take it on top of their own rotation.
   */
  applyPose(pose: Record<string, { rotation?: Vec3; position?: Vec3; scale?: Vec3 }>) {
    this.restPose();
    for (const [bone, v] of Object.entries(pose)) {
      const part = BONE_PART[bone.toLowerCase()];
      if (part) {
        const r = v.rotation ?? [0, 0, 0];
        const o = v.position ?? [0, 0, 0];
        this.setPart(part, [r[0], -r[1], -r[2]], [o[0], o[1], -o[2]]);
        if (v.scale) this.skin[part].scale.set(v.scale[0], v.scale[1], v.scale[2]);
        continue;
      }
      for (const { geometry } of this.built) {
        const g = geometry.bones.get(bone);
        if (!g) continue;
        const base = (g.userData.rest as Vec3 | undefined) ?? [0, 0, 0];
        const r = v.rotation ?? [0, 0, 0];
        setBedrockRotation(g, [base[0] + r[0], base[1] + r[1], base[2] + r[2]]);
      }
    }
  }

  /** Turns the model by a drag of (dx, dy) pixels; pitch only when both axes are allowed. */
  drag(dx: number, dy: number, axis: 'yaw' | 'both' = 'yaw') {
    this.yaw += dx * DRAG_RAD_PER_PX;
    if (axis === 'both') this.pitch = Math.min(PITCH_LIMIT, Math.max(-PITCH_LIMIT, this.pitch + dy * DRAG_RAD_PER_PX));
    this.applyTurn();
  }

  setStartRotation(rad: number) {
    this.startYaw = rad;
    this.applyTurn();
  }

  private applyTurn() {
    this.player.rotation.y = this.startYaw + this.yaw;
    this.player.rotation.x = this.pitch;
  }

  setZoom(zoom: number) {
    this.camera.position.z = CAMERA_DISTANCE / (zoom > 0 ? zoom : 1);
  }

  /** The part's anchor: a frame equal to the cosmetics' frame at rest that moves with the part. */
  private anchor(part: PartName): Group {
    let a = this.anchors.get(part);
    if (!a) {
      a = new Group();
      const p = this.pivotOf(part);
      a.rotation.y = Math.PI;
      a.position.set(-p[0], -p[1], -p[2]);
      a.name = `anchor:${part}`;
      this.skin[part].add(a);
      this.anchors.set(part, a);
    }
    return a;
  }

  /** Attaches built geometry: "armor…" bones follow their part, the others stand free. */
  attach(geometry: BuiltGeometry, type: string, settings?: { scale?: number; offset?: Vec3; color?: string }) {
    for (const g of geometry.bones.values()) g.userData.rest = [-g.rotation.x / DEG, -g.rotation.y / DEG, g.rotation.z / DEG];
    for (const top of geometry.topLevel) {
      const role = armorRole(top.name);
      if (settings?.scale) top.scale.multiplyScalar(settings.scale);
      if (settings?.offset) top.position.add({ x: -settings.offset[0], y: settings.offset[1], z: settings.offset[2] } as never);
      // A colour tints the cosmetic's texture.
      if (settings?.color)
        top.traverse((o) => {
          const m = (o as Object3D & { material?: MeshStandardMaterial }).material;
          if (m?.color) m.color.set(settings.color!);
        });
      (role ? this.anchor(role) : this.cosmetics).add(top);
    }
    this.built.push({ geometry, type });
    if (type.toUpperCase() === 'HAT' && !this.hat) {
      this.hat = true;
      this.placeNameTag();
    }
  }

  /**
   * Gives an attached cosmetic its own animation and particle effects. Effects that the
   * animation's timeline names start at their marks (at the named locator); without such marks
   * every effect runs from now on, again each time it ends.
   */
  animate(geometry: BuiltGeometry, animation: Animation | null, effects: { effect: ParticleEffect; texture: Texture | null }[]) {
    for (const g of geometry.bones.values()) g.userData.restPosition = g.position.toArray();
    const named = new Set((animation?.particles ?? []).map((e) => e.effect));
    const byName = (name: string) => effects.find((e) => e.effect.identifier === name || e.effect.identifier.split(':').pop() === name);
    const timed = effects.filter((e) => [...named].some((n) => byName(n) === e));
    for (const e of effects) if (!timed.includes(e)) this.startEffect(geometry, e.effect, e.texture, undefined, true);
    if (animation) this.animated.push({ geometry, animation, effects, clock: 0, last: -1 });
  }

  /** Starts a particle effect at a cosmetic's locator (its first one, or its first bone, when none is named). */
  startEffect(geometry: BuiltGeometry, effect: ParticleEffect, texture: Texture | null, locator?: string, restart = false) {
    const at: Object3D = (locator && geometry.locators.get(locator)) || geometry.locators.values().next().value || geometry.topLevel[0] || this.cosmetics;
    const local = effect.c.emitter_local_space?.position === true;
    const frame = local ? particleFrame() : this.world;
    if (local) at.add(frame);
    const start = () => {
      if (local) return new Emitter(effect);
      // A world-space emitter spawns where its locator is now, and its particles stay there.
      return new Emitter(effect, {
        floorY: 0,
        origin: () => {
          at.updateWorldMatrix(true, false);
          const p = at.getWorldPosition(new Vector3());
          this.world.worldToLocal(p);
          return [p.x, p.y, p.z];
        },
      });
    };
    const mesh = new ParticleMesh(start(), texture);
    frame.add(mesh);
    this.effects.push({ mesh, frame, restart, start });
  }

  /** Whether particles fly: they move every frame, whatever the figure does. */
  get hasParticles(): boolean {
    return this.effects.length > 0;
  }

  /**
   * Where the figure falls on a canvas of `width` × `height` pixels: the corners of the box of
   * every shown mesh and sprite (the skin's parts, cosmetics, the name tag), in pixels, into `out`.
   * Two frames whose points lie within a fraction of a pixel of each other look the same.
   */
  screenPoints(width: number, height: number, out: number[] = []): number[] {
    out.length = 0;
    this.scene.updateMatrixWorld();
    this.camera.updateMatrixWorld();
    const v = new Vector3();
    this.scene.traverseVisible((o) => {
      const geometry = (o as Mesh).isMesh || (o as Sprite).isSprite ? (o as Mesh).geometry : null;
      if (!geometry) return;
      if (!geometry.boundingBox) geometry.computeBoundingBox();
      const b = geometry.boundingBox!;
      for (let i = 0; i < 8; i++) {
        v.set(i & 1 ? b.max.x : b.min.x, i & 2 ? b.max.y : b.min.y, i & 4 ? b.max.z : b.min.z);
        v.applyMatrix4(o.matrixWorld).project(this.camera);
        out.push(((v.x + 1) * width) / 2, ((1 - v.y) * height) / 2);
      }
    });
    return out;
  }

  /** Advances the cosmetics' own animations and the particles by dt seconds, drawn for the camera. */
  tick(dt: number, camera: Camera = this.camera) {
    for (const a of this.animated) {
      a.clock += dt;
      const { time } = animationTime(a.animation, a.clock);
      this.applyCosmeticPose(a.geometry, samplePose(a.animation, time, this.molang));
      for (const e of passedEvents(a.animation.particles, a.last, time)) {
        const found = a.effects.find((x) => x.effect.identifier === e.effect || x.effect.identifier.split(':').pop() === e.effect);
        if (found) this.startEffect(a.geometry, found.effect, found.texture, e.locator);
      }
      a.last = time;
    }
    for (let i = this.effects.length - 1; i >= 0; i--) {
      const e = this.effects[i];
      e.mesh.emitter.update(dt);
      if (e.mesh.emitter.ended) {
        if (e.restart) e.mesh.emitter = e.start();
        else {
          this.removeEffect(e);
          this.effects.splice(i, 1);
          continue;
        }
      }
      e.mesh.refresh(camera);
    }
  }

  /** A cosmetic's own pose: the format's degrees on its bones' rest rotation, offsets and scale. */
  applyCosmeticPose(geometry: BuiltGeometry, pose: Record<string, { rotation?: Vec3; position?: Vec3; scale?: Vec3 }>) {
    for (const [bone, v] of Object.entries(pose)) {
      const g = geometry.bones.get(bone);
      if (!g) continue;
      const base = (g.userData.rest as Vec3 | undefined) ?? [0, 0, 0];
      const r = v.rotation ?? [0, 0, 0];
      setBedrockRotation(g, [base[0] + r[0], base[1] + r[1], base[2] + r[2]]);
      const rest = (g.userData.restPosition as Vec3 | undefined) ?? [g.position.x, g.position.y, g.position.z];
      const o = v.position ?? [0, 0, 0];
      g.position.set(rest[0] - o[0], rest[1] + o[1], rest[2] + o[2]);
      const sc = v.scale ?? [1, 1, 1];
      g.scale.set(sc[0], sc[1], sc[2]);
    }
  }

  private removeEffect(e: { mesh: ParticleMesh; frame: Object3D }) {
    e.mesh.removeFromParent();
    e.mesh.dispose();
    if (e.frame !== this.world) e.frame.removeFromParent();
  }

  /** Removes every attached cosmetic, its animation and its particles. */
  clearCosmetics() {
    for (const { geometry } of this.built) for (const top of geometry.topLevel) top.removeFromParent();
    this.built.length = 0;
    for (const e of this.effects) this.removeEffect(e);
    this.effects.length = 0;
    this.animated.length = 0;
    this.hat = false;
    this.placeNameTag();
  }

  setNameTag(tag: NameTag | null) {
    if (this.nameTag) {
      this.nameTag.removeFromParent();
      (this.nameTag.material as SpriteMaterial).map?.dispose();
      this.nameTag.material.dispose();
      this.nameTag = null;
    }
    if (!tag) return;
    const drawn = drawNameTag(tag);
    const material = new SpriteMaterial({ map: drawn?.texture ?? null, transparent: true, depthWrite: false });
    this.nameTag = new Sprite(material);
    this.nameTag.name = 'nametag';
    const aspect = drawn ? drawn.width / drawn.height : 4;
    this.nameTag.scale.set(3.2 * aspect, 3.2, 1);
    this.player.add(this.nameTag);
    this.placeNameTag();
  }

  private placeNameTag() {
    if (this.nameTag) this.nameTag.position.set(0, this.hat ? NAMETAG_HEIGHT_HAT : NAMETAG_HEIGHT, 0);
  }

  dispose() {
    this.scene.traverse((o: Object3D) => {
      const mesh = o as Object3D & { geometry?: { dispose(): void } };
      mesh.geometry?.dispose();
    });
    this.skin.map?.dispose();
    this.setNameTag(null);
  }
}

/** The name tag's picture: the text in the game's font on a dark plate, the icon before it. */
function drawNameTag(tag: NameTag): { texture: CanvasTexture; width: number; height: number } | null {
  const canvas = document.createElement('canvas');
  const g = canvas.getContext('2d');
  if (!g) return null;
  const font = '28px "MinecraftTen", "Minecraft", sans-serif';
  g.font = font;
  const icon = tag.icon ? 32 : 0;
  const textWidth = Math.ceil(g.measureText(tag.text).width);
  canvas.width = textWidth + icon + (icon ? 8 : 0) + 20;
  canvas.height = 44;
  g.font = font;
  g.fillStyle = 'rgba(0, 0, 0, 0.45)';
  g.fillRect(0, 0, canvas.width, canvas.height);
  if (tag.icon) {
    g.imageSmoothingEnabled = false;
    g.drawImage(tag.icon, 10, 6, 32, 32);
  }
  g.fillStyle = '#ffffff';
  g.textBaseline = 'middle';
  g.fillText(tag.text, 10 + icon + (icon ? 8 : 0), canvas.height / 2 + 1);
  const texture = new CanvasTexture(canvas);
  texture.colorSpace = SRGBColorSpace;
  return { texture, width: canvas.width, height: canvas.height };
}

export function cosmeticMaterial(texture: Texture | null): MeshStandardMaterial {
  if (texture) {
    texture.magFilter = NearestFilter;
    texture.minFilter = NearestFilter;
    texture.colorSpace = SRGBColorSpace;
    texture.needsUpdate = true;
  }
  return new MeshStandardMaterial({ map: texture, transparent: true, alphaTest: 0.05, side: DoubleSide });
}

/** The built-in cape: a 22 × 17 texture cropped from the cape sheet, under the body. */
export const CAPE_GEOMETRY: GeometryModel = parseGeometry({
  format_version: '1.12.0',
  'minecraft:geometry': [
    {
      description: { identifier: 'geometry.tdx.cape', texture_width: 22, texture_height: 17 },
      bones: [
        { name: 'armorBody', pivot: [0, 24, 0] },
        { name: 'cape', parent: 'armorBody', pivot: [0, 24, 2], rotation: [-9, 180, 0], cubes: [{ origin: [-5, 8, 1], size: [10, 16, 1], uv: [0, 0] }] },
      ],
    },
  ],
});

/** The built-in elytra: two wings on a 64 × 32 texture, the right one mirrored. */
export const ELYTRA_GEOMETRY: GeometryModel = parseGeometry({
  format_version: '1.12.0',
  'minecraft:geometry': [
    {
      description: { identifier: 'geometry.tdx.elytra', texture_width: 64, texture_height: 32 },
      bones: [
        { name: 'armorBody', pivot: [0, 24, 0] },
        { name: 'leftWing', parent: 'armorBody', pivot: [5, 24, 2], rotation: [15, 0, -15], cubes: [{ origin: [-5, 4, 2], size: [10, 20, 2], uv: [22, 0], inflate: 1 }] },
        { name: 'rightWing', parent: 'armorBody', pivot: [-5, 24, 2], rotation: [15, 0, 15], mirror: true, cubes: [{ origin: [-5, 4, 2], size: [10, 20, 2], uv: [22, 0], inflate: 1, mirror: true }] },
      ],
    },
  ],
});

export { buildGeometry };
