import { invoke } from '../../shared/bridge';
import type { Profile } from '../stores/types';

export function greetingKey(hour: number): string {
  if (hour < 5 || hour >= 22) return 'play.greeting_late';
  if (hour < 11) return 'play.greeting_morning';
  if (hour < 18) return 'play.greeting_day';
  return 'play.greeting_evening';
}

/** A progress of an event: above 1 it is percent; clamped to 0..1. */
export function normaliseProgress(p: number): number {
  const v = p > 1 ? p / 100 : p;
  return Math.min(1, Math.max(0, v));
}

/** The profile the launch bar shows. */
export function shownProfile(profiles: Profile[], storedId: string, selected: Profile | null): Profile | null {
  return profiles.find((p) => p.id === storedId) ?? (selected && profiles.find((p) => p.id === selected.id)) ?? selected ?? profiles[0] ?? null;
}

export const CALM_IDLES = ['/emotes/launcheridle.animation.json', '/emotes/launcheridle2.animation.json'];
export const LAST_IDLE_KEY = 'tdx-launcher-last-idle';

/** A calm idle other than the one played last; remembered for the next load. */
export function pickCalmIdle(storage: Storage, random: () => number = Math.random): string {
  const last = storage.getItem(LAST_IDLE_KEY);
  const choices = CALM_IDLES.filter((c) => c !== last);
  const pick = choices[Math.floor(random() * choices.length)] ?? CALM_IDLES[0];
  storage.setItem(LAST_IDLE_KEY, pick);
  return pick;
}

export type IdleKind = 'randomLocal' | 'special' | 'calm';
export function drawIdleKind(random: () => number = Math.random): IdleKind {
  const r = random() * 100;
  if (r < 20) return 'randomLocal';
  if (r < 30) return 'special';
  return 'calm';
}

export interface ChangelogEntry {
  version: string;
  de: string[];
  en: string[];
}

/**
 * Where the "Feedback" links of the beta pages lead: the invitation to the maker's community
 * chat, the deployment value TDX_MAKER_CHAT (README "Deploying"), whose default this is.
 */
export const FEEDBACK_URL = 'https://discord.gg/rivedovuzod';

let launcherApiRequest: Promise<string> | null = null;
/**
 * The base of the product's launcher API, as the build and the endpoint file set it: the core's
 * answer, asked once per window. The pages' content policy allows exactly its host, so a fixed
 * address here would be refused wherever the endpoint is moved.
 */
export function launcherApi(): Promise<string> {
  launcherApiRequest ??= invoke<string>('get_launcher_api').then((base) => {
    if (typeof base !== 'string' || !/^https?:\/\//.test(base)) throw new Error(`no launcher API address: ${String(base)}`);
    return base.replace(/\/+$/, '');
  });
  // A failed answer is asked again by the next caller.
  launcherApiRequest.catch(() => (launcherApiRequest = null));
  return launcherApiRequest;
}
export const resetLauncherApiForTests = () => (launcherApiRequest = null);

/** The first 8 entries; null when unreachable or malformed. */
export async function loadChangelog(fetcher: typeof fetch = fetch): Promise<ChangelogEntry[] | null> {
  try {
    const r = await fetcher(`${await launcherApi()}/changelog.json`, { cache: 'no-store' });
    if (!r.ok) return null;
    const data = await r.json();
    if (!Array.isArray(data)) return null;
    return data
      .filter((e) => e && typeof e === 'object' && typeof e.version === 'string')
      .slice(0, 8)
      .map((e) => ({
        version: e.version,
        de: Array.isArray(e.de) ? e.de.map(String) : [],
        en: Array.isArray(e.en) ? e.en.map(String) : [],
      }));
  } catch {
    return null;
  }
}

export async function loadFeaturedServer(fetcher: typeof fetch = fetch): Promise<{ name: string; address: string } | null> {
  try {
    const r = await fetcher(`${await launcherApi()}/servers.json`, { cache: 'no-store' });
    if (!r.ok) return null;
    const data = await r.json();
    const s = (data?.servers ?? []).find((x: { address?: unknown }) => typeof x?.address === 'string' && x.address.trim() !== '');
    if (!s) return null;
    const name = typeof s.name === 'string' && s.name.trim() ? s.name.trim() : s.address;
    return { name, address: s.address };
  } catch {
    return null;
  }
}
