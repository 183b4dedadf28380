import { assetUrl } from '../shared/bridge';
import type { EditDoc } from './editorLogic';

/** A separate track of the clip, decoded by the engine into a file of its own. */
export interface PreviewTrack {
  stream: number;
  path: string;
}

/** A track file above this size is not decoded in the page. */
export const PREVIEW_MAX_BYTES = 512 * 1024 * 1024;
/** Playback of the tracks is started again when it drifts this far from the picture. */
const PREVIEW_DRIFT = 0.15;

/**
 * How loud a track plays at clip time `t`, as a factor: its volume, nothing inside one of its
 * silenced pieces, and nothing outside its own range while tracks are separate — as it is saved.
 */
export function trackGain(doc: EditDoc, stream: number, t: number): number {
  if (doc.separate) {
    const w = doc.windows[stream];
    if (t < (w?.start ?? doc.start) || t >= (w?.end ?? doc.end)) return 0;
  }
  if ((doc.cuts.muted[stream] ?? []).some((p) => t >= p.startSeconds && t < p.endSeconds)) return 0;
  return Math.min(200, Math.max(0, doc.volumes[stream] ?? 100)) / 100;
}

interface Loaded {
  stream: number;
  buffer: AudioBuffer;
  gain: GainNode;
  source: AudioBufferSourceNode | null;
}

/**
 * Plays the decoded tracks together in step with the picture, each through its own gain, so
 * the sliders are heard as they move.
 */
export class PreviewMixer {
  private ctx: AudioContext | null = null;
  private tracks: Loaded[] = [];
  private startedAt = 0; // context time when playback started
  private offset = 0; // clip time at that moment
  private playing = false;

  constructor(
    private readonly makeContext: () => AudioContext = () => new AudioContext(),
    private readonly fetcher: typeof fetch = (input, init) => fetch(input, init),
  ) {}

  /** Fetches and decodes every track; fails as a whole when one cannot be had. */
  async load(tracks: PreviewTrack[]): Promise<void> {
    if (tracks.length === 0) throw new Error('the preview lists no tracks');
    const ctx = this.makeContext();
    this.ctx = ctx;
    try {
      this.tracks = await Promise.all(
        tracks.map(async (t) => {
          const r = await this.fetcher(assetUrl(t.path));
          if (!r.ok) throw new Error(`track ${t.stream}: HTTP ${r.status}`);
          const size = Number(r.headers.get('content-length') ?? 0);
          if (size > PREVIEW_MAX_BYTES) throw new Error(`track ${t.stream} is too large to preview`);
          const bytes = await r.arrayBuffer();
          if (bytes.byteLength > PREVIEW_MAX_BYTES) throw new Error(`track ${t.stream} is too large to preview`);
          const buffer = await ctx.decodeAudioData(bytes);
          const gain = ctx.createGain();
          gain.connect(ctx.destination);
          return { stream: t.stream, buffer, gain, source: null };
        }),
      );
    } catch (e) {
      this.close();
      throw e;
    }
  }

  get ready(): boolean {
    return this.ctx !== null && this.tracks.length > 0;
  }

  /** Starts every track at clip time `at` (again, when already playing). */
  play(at: number, doc: EditDoc): void {
    const ctx = this.ctx;
    if (!ctx || this.tracks.length === 0) return;
    this.stopSources();
    if (ctx.state === 'suspended') void ctx.resume().catch(() => undefined);
    this.startedAt = ctx.currentTime;
    this.offset = Math.max(0, at);
    for (const t of this.tracks) {
      const source = ctx.createBufferSource();
      source.buffer = t.buffer;
      source.connect(t.gain);
      if (this.offset < t.buffer.duration) source.start(0, this.offset);
      t.source = source;
    }
    this.playing = true;
    this.follow(doc, at);
  }

  stop(): void {
    this.stopSources();
    this.playing = false;
  }

  /** Where the tracks are now, in clip time (null when not playing). */
  position(): number | null {
    if (!this.ctx || !this.playing) return null;
    return this.offset + (this.ctx.currentTime - this.startedAt);
  }

  /** Keeps the gains on the edit at clip time `t` and the tracks in step with the picture. */
  follow(doc: EditDoc, t: number): void {
    for (const x of this.tracks) x.gain.gain.value = trackGain(doc, x.stream, t);
    const at = this.position();
    if (at !== null && Math.abs(at - t) > PREVIEW_DRIFT) this.play(t, doc);
  }

  close(): void {
    this.stop();
    for (const t of this.tracks) t.gain.disconnect();
    this.tracks = [];
    const ctx = this.ctx;
    this.ctx = null;
    if (ctx) void ctx.close().catch(() => undefined);
  }

  private stopSources() {
    for (const t of this.tracks) {
      if (!t.source) continue;
      try {
        t.source.stop();
      } catch {
        // never started (its offset lay past the track's end)
      }
      t.source.disconnect();
      t.source = null;
    }
  }
}
