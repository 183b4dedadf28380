import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';

// The font files the style sheet's faces name, and each family's licence beside them: taken at
// build time from the font packages pinned in the lock file and carried in the build under
// "/fonts/", where the embedded table serves them. The variable builds carry every weight of a
// family in one file per script range (Archivo's also its widths, for the display stretch).
const packages = resolve(import.meta.dirname, '..', 'node_modules', '@fontsource-variable');
const file = (pkg: string, name: string) => resolve(packages, pkg, 'files', name);
const licence = (pkg: string) => resolve(packages, pkg, 'LICENSE');

/** Name under "/fonts/" -> the file of the package it is taken from. */
export const FONT_FILES: Record<string, string> = {
  'inter-latin.woff2': file('inter', 'inter-latin-wght-normal.woff2'),
  'inter-latin-ext.woff2': file('inter', 'inter-latin-ext-wght-normal.woff2'),
  'archivo-latin.woff2': file('archivo', 'archivo-latin-wdth-normal.woff2'),
  'archivo-latin-ext.woff2': file('archivo', 'archivo-latin-ext-wdth-normal.woff2'),
  'jetbrainsmono-latin.woff2': file('jetbrains-mono', 'jetbrains-mono-latin-wght-normal.woff2'),
  'jetbrainsmono-latin-ext.woff2': file('jetbrains-mono', 'jetbrains-mono-latin-ext-wght-normal.woff2'),
  // Carried for pages that may name it; no face of the style sheet does.
  'sora-latin.woff2': file('sora', 'sora-latin-wght-normal.woff2'),
  'sora-latin-ext.woff2': file('sora', 'sora-latin-ext-wght-normal.woff2'),
  'OFL-inter.txt': licence('inter'),
  'OFL-archivo.txt': licence('archivo'),
  'OFL-jetbrainsmono.txt': licence('jetbrains-mono'),
  'OFL-sora.txt': licence('sora'),
};

/**
 * Writes the files into the public folder's "fonts/" (kept out of git) before anything is built:
 * Vite then copies them into the build as they are, serves them while developing, and the style
 * sheet's addresses resolve. A file already equal to its source is left alone.
 */
export function fontFiles(): Plugin {
  const into = resolve(import.meta.dirname, '..', 'public', 'fonts');
  return {
    name: 'tdx-font-files',
    buildStart() {
      mkdirSync(into, { recursive: true });
      for (const [name, from] of Object.entries(FONT_FILES)) {
        const bytes = readFileSync(from);
        const to = resolve(into, name);
        if (!existsSync(to) || !readFileSync(to).equals(bytes)) writeFileSync(to, bytes);
      }
    },
  };
}
