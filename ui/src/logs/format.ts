/** "900MB", or from 1,024 MB on "3.6GB". */
export function formatMemory(bytes: number): string {
  const mb = bytes / 1048576;
  if (mb >= 1024) return `${(mb / 1024).toFixed(1)}GB`;
  return `${Math.round(mb)}MB`;
}

export type MeterTone = 'normal' | 'warning' | 'error';

export function memoryTone(used: number, max: number): MeterTone {
  if (max > 0 && used > max) return 'warning';
  if (max > 0 && used / max > 0.8) return 'error';
  return 'normal';
}

export const cpuTone = (percent: number): MeterTone => (percent > 80 ? 'error' : 'normal');

/** h:mm:ss, or m:ss under an hour; "0:00" when negative. */
export function formatElapsed(ms: number): string {
  if (!(ms > 0)) return '0:00';
  const total = Math.floor(ms / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const mm = String(m).padStart(2, '0');
  const ss = String(s).padStart(2, '0');
  return h > 0 ? `${h}:${mm}:${ss}` : `${m}:${ss}`;
}

export const timeOfDay = (d: Date | null) =>
  d ? `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}:${String(d.getSeconds()).padStart(2, '0')}` : '';
