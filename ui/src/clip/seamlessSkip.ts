import type { Piece } from './editorLogic';

/** What the skip needs of a video element (tests hand in plain objects). */
export interface VideoLike {
  currentTime: number;
  readonly paused: boolean;
  readonly seeking: boolean;
  readonly readyState: number;
  muted: boolean;
  play(): Promise<void>;
  pause(): void;
  style: { visibility: string };
}

/** The hidden copy waits at the end of a removed piece this long before the piece comes. */
const STANDBY_LEAD = 1.5;
/** The hidden copy plays this long after the jump while the shown video seeks behind it. */
const TAKEOVER = 0.3;
/** The hidden copy shows at most this much longer when the shown video is still seeking. */
const TAKEOVER_GRACE = 1;
const HAVE_CURRENT_DATA = 2;

/** The first removed piece that starts within STANDBY_LEAD after `now`, before `end`. */
export function nextRemoved(removed: Piece[], now: number, end: number): Piece | null {
  let best: Piece | null = null;
  for (const p of removed)
    if (p.startSeconds >= now - 1e-3 && p.startSeconds - now <= STANDBY_LEAD && p.startSeconds < end && (!best || p.startSeconds < best.startSeconds)) best = p;
  return best;
}

const same = (a: Piece | null, b: Piece) => !!a && Math.abs(a.startSeconds - b.startSeconds) < 1e-6 && Math.abs(a.endSeconds - b.endSeconds) < 1e-6;

/**
 * Playing over removed pieces without a visible stall: a second, hidden copy of the clip waits
 * at the end of the next removed piece; when the playhead reaches the piece, the copy shows and
 * plays while the main video seeks past the jump, then hands back.
 */
export class SeamlessSkip {
  private prepared: Piece | null = null;
  private until: number | null = null;
  /** Takeovers so far (shown to page tests on the hidden video). */
  count = 0;

  constructor(
    readonly main: VideoLike,
    private readonly standby: VideoLike | null,
  ) {}

  /** True while the hidden copy is showing. */
  get active(): boolean {
    return this.until !== null;
  }

  /**
   * One step while playing: the clip time shown, and whether it jumped (the sound has to
   * follow).
   */
  step(removed: Piece[], end: number): { time: number; jumped: boolean } {
    const { main, standby } = this;
    if (this.until !== null && standby) {
      const t = standby.currentTime;
      if ((t >= this.until - 1e-3 && !main.seeking) || t >= this.until + TAKEOVER_GRACE || standby.paused) {
        const behind = main.seeking || Math.abs(main.currentTime - t) > 0.1;
        this.handBack(true);
        if (behind) main.currentTime = Math.min(end, t);
        return { time: main.currentTime, jumped: false };
      }
      return { time: t, jumped: false };
    }
    const now = main.currentTime;
    const inside = removed.find((p) => now >= p.startSeconds - 1e-3 && now < p.endSeconds - 0.01);
    if (inside) {
      const ready =
        standby &&
        same(this.prepared, inside) &&
        !standby.seeking &&
        standby.readyState >= HAVE_CURRENT_DATA &&
        Math.abs(standby.currentTime - inside.endSeconds) < 0.05;
      if (standby && ready && inside.endSeconds < end) {
        standby.muted = main.muted;
        standby.style.visibility = 'visible';
        void standby.play().catch(() => undefined);
        this.until = Math.min(end, inside.endSeconds + TAKEOVER);
        this.count++;
        main.pause();
        main.currentTime = this.until;
      } else {
        // Not ready (a seek just before the piece): jump over it directly.
        main.currentTime = inside.endSeconds;
      }
      this.prepared = null;
      return { time: inside.endSeconds, jumped: true };
    }
    const next = nextRemoved(removed, now, end);
    if (standby && next && !same(this.prepared, next)) {
      standby.pause();
      standby.currentTime = next.endSeconds;
      this.prepared = next;
    }
    return { time: now, jumped: false };
  }

  /**
   * Ends a takeover: the hidden copy hides and the main video plays on (`resume`) or stays
   * paused at the copy's time.
   */
  handBack(resume: boolean): void {
    const { main, standby } = this;
    if (this.until === null || !standby) return;
    const t = standby.currentTime;
    standby.pause();
    standby.style.visibility = 'hidden';
    this.until = null;
    this.prepared = null;
    if (resume) void main.play().catch(() => undefined);
    else main.currentTime = t;
  }

  /** Forgets the prepared piece (after a seek or an edit of the pieces). */
  reset(): void {
    this.handBack(false);
    this.prepared = null;
  }
}
