// The settings dialog's tabs and sections, and the words each row is found by. Keyword lists
// carry the English and the German wording of the row (and a few extra words in both), so a
// search finds a row whatever the UI language is.

export type TabId = 'general' | 'appearance' | 'advanced' | 'debug';
export const TAB_IDS: TabId[] = ['general', 'appearance', 'advanced', 'debug'];
export const SEARCHABLE_TABS: TabId[] = ['general', 'appearance', 'advanced'];

export interface RowDef {
  id: string;
  labelKey: string;
  keywords: string[];
}
export interface SectionDef {
  id: string;
  titleKey: string;
  keywords: string[];
  rows: RowDef[];
}
export interface TabDef {
  id: TabId;
  titleKey: string;
  descriptionKey: string;
  sections: SectionDef[];
}

const row = (id: string, labelKey: string, ...keywords: string[]): RowDef => ({ id, labelKey, keywords });

export const TABS: TabDef[] = [
  {
    id: 'general',
    titleKey: 'settings.tab_general',
    descriptionKey: 'settings.tab_general_description',
    sections: [
      {
        id: 'language',
        titleKey: 'settings.section_language',
        keywords: ['language', 'sprache', 'locale', 'translation', 'übersetzung'],
        rows: [row('language', 'settings.language', 'language', 'sprache', 'locale', 'display language', 'anzeigesprache')],
      },
      {
        id: 'behaviour',
        titleKey: 'settings.section_behaviour',
        keywords: ['behavior', 'behaviour', 'verhalten'],
        rows: [
          row('auto_check_updates', 'settings.auto_updates', 'auto updates', 'automatische updates', 'update', 'aktualisierung'),
          row('enable_discord_presence', 'settings.discord_presence', 'discord', 'presence', 'discord-status', 'rich presence', 'aktivität'),
          row('is_experimental', 'settings.experimental_mode', 'experimental', 'experimenteller modus', 'beta', 'unstable', 'instabil'),
          row('open_logs_after_starting', 'settings.open_logs', 'logs', 'protokolle', 'logs nach dem start öffnen', 'debug'),
          row('hide_on_process_start', 'settings.hide_on_launch', 'hide window', 'fenster beim start ausblenden', 'minimize', 'ausblenden'),
        ],
      },
      {
        id: 'interface',
        titleKey: 'settings.section_downloads',
        keywords: ['downloads', 'herunterladen'],
        rows: [
          row('concurrent_downloads', 'settings.concurrent_downloads', 'concurrent downloads', 'gleichzeitige downloads', 'bandwidth', 'bandbreite', 'parallel'),
          row('concurrent_io_limit', 'settings.concurrent_io', 'i/o', 'io', 'disk', 'festplatte', 'gleichzeitige e/a-vorgänge', 'parallel'),
        ],
      },
    ],
  },
  {
    id: 'appearance',
    titleKey: 'settings.tab_appearance',
    descriptionKey: 'settings.tab_appearance_description',
    sections: [
      {
        id: 'accent',
        titleKey: 'appearance.accent_title',
        keywords: ['accent', 'akzentfarbe', 'color', 'colour', 'farbe'],
        rows: [
          row('color', 'appearance.color', 'color', 'farbe', 'preset', 'vorlage'),
          row('custom_color', 'appearance.custom_color', 'custom color', 'eigene farbe', 'hex', 'picker'),
        ],
      },
      {
        id: 'theme',
        titleKey: 'appearance.theme_title',
        keywords: ['theme', 'design', 'christmas', 'weihnachten', 'advent', 'season', 'saison'],
        rows: [row('theme', 'appearance.theme_title', 'theme', 'design', 'christmas', 'weihnachten')],
      },
      {
        id: 'font',
        titleKey: 'appearance.font_title',
        keywords: ['font', 'schriftart', 'schrift', 'typeface'],
        rows: [row('font', 'appearance.font_title', 'font', 'schriftart', 'system font', 'systemschrift')],
      },
      {
        id: 'ui',
        titleKey: 'appearance.interface_title',
        keywords: ['interface', 'oberfläche'],
        rows: [
          row('radius', 'appearance.radius', 'corner radius', 'eckenradius', 'rounded', 'abgerundet'),
          row('animations', 'appearance.animations', 'animations', 'animationen', 'motion', 'bewegung'),
          row('skin_animation', 'appearance.skin_animation', 'skin animation', 'skin-animation', '3d', 'webgl'),
        ],
      },
      {
        id: 'background',
        titleKey: 'appearance.background_title',
        keywords: ['background', 'hintergrund', 'effect', 'effekt'],
        rows: [
          row('effect', 'appearance.background_title', 'calm', 'ruhig', 'grid', 'raster'),
          row('snow', 'appearance.snow', 'snow', 'schnee', 'schneeeffekt', 'winter'),
        ],
      },
      {
        id: 'custom-background',
        titleKey: 'appearance.custom_background_title',
        keywords: ['custom background', 'eigener hintergrund', 'image', 'bild', 'video', 'wallpaper'],
        rows: [row('media', 'appearance.media', 'image', 'bild', 'video', 'file', 'datei')],
      },
    ],
  },
  {
    id: 'advanced',
    titleKey: 'settings.tab_advanced',
    descriptionKey: 'settings.tab_advanced_description',
    sections: [
      {
        id: 'login_cache',
        titleKey: 'settings.section_login_cache',
        keywords: ['login', 'anmeldung', 'cache', 'zwischenspeicher'],
        rows: [
          row('use_browser_based_login', 'settings.browser_login', 'browser', 'browser-anmeldung', 'login', 'anmeldung', 'microsoft', 'flatpak'),
          row('cache_natives_extraction', 'settings.cache_natives', 'cache', 'native', 'bibliotheken', 'zwischenspeicher'),
        ],
      },
      {
        id: 'gamedir',
        titleKey: 'settings.section_gamedir',
        keywords: ['game directory', 'spielverzeichnis', 'folder', 'ordner', 'path', 'pfad'],
        rows: [row('custom_game_directory', 'settings.section_gamedir', 'directory', 'verzeichnis', 'folder', 'ordner')],
      },
      {
        id: 'hooks',
        titleKey: 'settings.section_hooks',
        keywords: ['hook', 'hooks', 'befehl', 'command'],
        rows: [
          row('pre_launch', 'settings.hook_pre_launch', 'hook', 'pre-launch', 'vor dem start'),
          row('wrapper', 'settings.hook_wrapper', 'hook', 'wrapper', 'firejail', 'gamemoderun'),
          row('post_exit', 'settings.hook_post_exit', 'hook', 'post-exit', 'nach dem beenden'),
        ],
      },
      {
        id: 'licenses',
        titleKey: 'settings.section_licenses',
        keywords: ['licenses', 'lizenzen', 'open source', 'third party', 'drittanbieter'],
        rows: [row('licenses', 'settings.open_source_licenses', 'license', 'lizenz')],
      },
    ],
  },
  {
    id: 'debug',
    titleKey: 'settings.tab_debug',
    descriptionKey: 'settings.tab_debug_description',
    sections: [
      {
        id: 'launcher',
        titleKey: 'settings.debug.log_level_title',
        keywords: ['log level', 'protokollstufe', 'logging', 'trace', 'debug'],
        rows: [row('log_level', 'settings.debug.log_level', 'log level', 'protokollstufe', 'launcher.log')],
      },
      { id: 'list_launcher_logs', titleKey: 'debug.launcher_logs', keywords: [], rows: [] },
      { id: 'list_all_mc_logs', titleKey: 'debug.mc_logs', keywords: [], rows: [] },
      { id: 'list_process_logs', titleKey: 'debug.process_logs', keywords: [], rows: [] },
      { id: 'list_crash_reports', titleKey: 'debug.crash_reports', keywords: [], rows: [] },
      { id: 'permissions', titleKey: 'debug.permissions', keywords: [], rows: [] },
      { id: 'testing', titleKey: 'debug.testing', keywords: [], rows: [] },
    ],
  },
];

export const tabById = (id: string | null | undefined): TabDef => TABS.find((t) => t.id === id) ?? TABS[0];

export type Translate = (key: string) => string;

/**
 * For a search text: per section id, the ids of its rows to show (a section found by its
 * title or keywords keeps all rows); sections without a match are absent.
 */
export function searchMatches(query: string, tr: Translate, english: Translate): Map<string, Set<string>> {
  const q = query.trim().toLowerCase();
  const found = new Map<string, Set<string>>();
  if (!q) return found;
  const has = (texts: string[]) => texts.some((x) => x.toLowerCase().includes(q));
  for (const tab of TABS.filter((t) => SEARCHABLE_TABS.includes(t.id)))
    for (const s of tab.sections) {
      if (has([tr(s.titleKey), english(s.titleKey), ...s.keywords])) {
        found.set(s.id, new Set(s.rows.map((r) => r.id)));
        continue;
      }
      const rows = s.rows.filter((r) => has([tr(r.labelKey), english(r.labelKey), ...r.keywords]));
      if (rows.length) found.set(s.id, new Set(rows.map((r) => r.id)));
    }
  return found;
}
