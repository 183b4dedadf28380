export interface NavEntry {
  id: string;
  labelKey: string;
}

/** The navigation entries; clips is only offered where capture exists (never on Linux). */
export function navEntries(clipsAvailable: boolean, userAgent: string): NavEntry[] {
  const entries: NavEntry[] = [
    { id: 'play', labelKey: 'nav.play' },
    { id: 'profiles', labelKey: 'nav.profiles' },
    { id: 'mods', labelKey: 'nav.mods' },
    { id: 'skins', labelKey: 'nav.skins' },
    { id: 'shop', labelKey: 'nav.shop' },
  ];
  if (clipsAvailable && !/linux/i.test(userAgent)) entries.push({ id: 'clips', labelKey: 'nav.clips' });
  return entries;
}

/** The first path segment, with "profilesv2" counted as "profiles". */
export function activeNavId(pathname: string): string {
  const first = pathname.replace(/^\/+/, '').split('/')[0] ?? '';
  return first === 'profilesv2' ? 'profiles' : first;
}

/** Ctrl/Cmd + digit: the entry index to go to, or null. */
export function shortcutTarget(e: KeyboardEvent, count: number): number | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return null;
  if (!/^[1-9]$/.test(e.key)) return null;
  const el = e.target as HTMLElement | null;
  if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable))
    return null;
  const n = Number(e.key);
  return n <= count ? n - 1 : null;
}

export function headerTitle(first: string, labelOf: (id: string) => string | null): string {
  if (!first) return labelOf('play') ?? 'Play';
  const known = labelOf(first);
  if (known) return known;
  const plain = first.replace(/-/g, ' ');
  return plain.charAt(0).toUpperCase() + plain.slice(1);
}
