import { t } from '../../i18n';

export interface ClipEntry {
  path: string;
  name: string;
  favourite: boolean;
  game?: string | null;
  createdAt: number;
  sizeBytes: number;
  durationSeconds?: number | null;
  thumbnail?: string | null;
}

export interface CaptureStatus {
  running?: boolean;
  state?: string;
  runtime?: { state?: string; message?: string | null; progress?: number | null } | null;
  capture_method?: string | null;
  active_encoder?: string | null;
  dropped_frames?: number | null;
  capture_fps?: number | null;
  last_error?: { code?: string } | null;
  retry_in_seconds?: number | null;
}

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;

/** GB with one decimal from 1 GiB, whole MB from 1 MiB, else whole KB (at least 1). */
export function clipSize(bytes: number): string {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  if (bytes >= MIB) return `${Math.round(bytes / MIB)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

export const clipDuration = (s: number | null | undefined) => {
  const total = Math.round(s ?? 0);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
};

export type ClipSort = 'newest' | 'oldest' | 'largest';

export function sortClips(list: ClipEntry[], sort: ClipSort): ClipEntry[] {
  const out = [...list];
  if (sort === 'oldest') out.sort((a, b) => a.createdAt - b.createdAt);
  else if (sort === 'largest') out.sort((a, b) => b.sizeBytes - a.sizeBytes);
  else out.sort((a, b) => b.createdAt - a.createdAt);
  return out;
}

/** Month groups in the list's order ("December 2026"); one group without a heading when sorted by size. */
export function monthGroups(list: ClipEntry[], sort: ClipSort, locale = 'en'): { heading: string | null; clips: ClipEntry[] }[] {
  if (sort === 'largest') return [{ heading: null, clips: list }];
  const groups: { heading: string | null; clips: ClipEntry[] }[] = [];
  const fmt = new Intl.DateTimeFormat(locale, { month: 'long', year: 'numeric' });
  for (const c of list) {
    const heading = fmt.format(new Date(c.createdAt * 1000));
    const last = groups[groups.length - 1];
    if (last && last.heading === heading) last.clips.push(c);
    else groups.push({ heading, clips: [c] });
  }
  return groups;
}

/**
 * Lost frames: while buffering, more than max(5, fps × 2 s × 0.05) frames dropped since the
 * previous poll, in two polls in a row.
 */
export function createLostFrameWatch() {
  let last: number | null = null;
  let streak = 0;
  return (s: CaptureStatus): boolean => {
    const dropped = s.dropped_frames ?? 0;
    const grew = last !== null && dropped - last > Math.max(5, (s.capture_fps ?? 0) * 2 * 0.05);
    last = dropped;
    streak = s.state === 'buffering' && grew ? streak + 1 : 0;
    return streak >= 2;
  };
}

export function clipAge(createdAt: number, now: number, locale = 'en'): string {
  const minutes = Math.floor((now - createdAt * 1000) / 60000);
  if (minutes < 1) return t('clips.just_now');
  if (minutes < 60) return t('clips.minutes_ago', { count: minutes });
  if (minutes < 24 * 60) return t('clips.hours_ago', { count: Math.floor(minutes / 60) });
  return new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }).format(new Date(createdAt * 1000));
}

const METHODS: Record<string, string> = { 'graphics hook': 'clips.method_game', 'window capture': 'clips.method_window', 'screen capture': 'clips.method_screen' };

/** The status line of the header. */
export function statusLine(s: CaptureStatus | null, enabled: boolean, hotkey: string): string {
  if (!enabled) return t('clips.status_off');
  if (!s) return t('clips.status_waiting');
  if (s.runtime?.state === 'downloading') return t('clips.status_loading', { percent: Math.round((s.runtime.progress ?? 0) * 100) });
  if (s.runtime?.state === 'failed') return t('clips.status_engine_failed');
  switch (s.state) {
    case 'buffering': {
      const method = METHODS[s.capture_method ?? ''] ? t(METHODS[s.capture_method ?? '']) : '';
      const encoder = s.active_encoder ? (s.active_encoder === 'software' ? t('clips.encoder_cpu') : t('clips.encoder_gpu')) : '';
      return [t('clips.status_ready'), method, encoder, `${t('clips.save_with')} ${hotkey}`].filter(Boolean).join(' · ');
    }
    case 'attaching':
      return t('clips.status_looking');
    case 'blocked_fullscreen_exclusive':
      return t('clips.status_fullscreen');
    case 'failed':
      return [t('clips.status_failed', { error: s.last_error?.code ?? '' }), s.retry_in_seconds ? t('clips.retry_in', { seconds: s.retry_in_seconds }) : ''].filter(Boolean).join(' ');
    case 'paused':
      return t('clips.status_paused');
    default:
      return s.running ? t('clips.status_starting') : t('clips.status_waiting');
  }
}

/** The largest 9:16 frame inside a video, even in both directions. */
export function verticalSize(width: number, height: number): { width: number; height: number } {
  let h = height;
  let w = Math.floor((h * 9) / 16);
  if (w > width) {
    w = width;
    h = Math.floor((w * 16) / 9);
  }
  return { width: w - (w % 2), height: h - (h % 2) };
}
