// The idle animation of this window, chosen once and shared by the start page and the skin
// dialog: a weighted draw of its kind and a calm idle other than the one played last.
import { invoke } from '../../shared/bridge';
import { log } from '../../shared/log';
import { drawIdleKind, pickCalmIdle } from '../pages/startPageLogic';
import { fetchJson, loadableUrl } from './cosmetics';
import { parseAnimations, type Animation } from './animation';

export const SPECIAL_IDLE = '/emotes/launcheridle3.animation.json';

let idleChoice: { kind: string; calm: string } | null = null;
export function idleForThisLoad() {
  if (!idleChoice) {
    let calm = '/emotes/launcheridle.animation.json';
    try {
      calm = pickCalmIdle(localStorage);
    } catch {
      /* storage unavailable: any calm idle */
    }
    idleChoice = { kind: drawIdleKind(), calm };
  }
  return idleChoice;
}

export interface IdleStep {
  url: string;
  loop: boolean;
}

/** The idle's steps: an optional first play once, then the calm idle looping. */
export async function idleSteps(): Promise<IdleStep[]> {
  const { kind, calm } = idleForThisLoad();
  const loopCalm = { url: calm, loop: true };
  if (kind === 'special') return [{ url: SPECIAL_IDLE, loop: false }, loopCalm];
  if (kind === 'randomLocal') {
    try {
      const e = await invoke<{ animation?: string } | null>('get_random_local_emote');
      const url = loadableUrl(e?.animation);
      if (url) return [{ url, loop: false }, loopCalm];
    } catch (err) {
      log.warn('Random local emote not available:', err);
    }
  }
  return [loopCalm];
}

const emotes = new Map<string, Promise<Animation | null>>();
const reported = new Set<string>();
/** An emote file's first animation, loaded once per window; one that does not load is logged once and yields null. */
export function loadEmote(url: string): Promise<Animation | null> {
  let p = emotes.get(url);
  if (!p) {
    p = fetchJson(url).then(
      (json) => parseAnimations(json)[0] ?? null,
      (e) => {
        if (!reported.has(url)) {
          reported.add(url);
          log.warn(`Emote ${url} left out:`, e instanceof Error ? e.message : e);
        }
        return null;
      },
    );
    emotes.set(url, p);
  }
  return p;
}
