import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { availableParallelism } from 'node:os';
import { resolve } from 'node:path';
import { fontFiles } from './tools/fontFiles';

const page = (name: string) => resolve(import.meta.dirname, name);

// Five entry pages, one per window kind; shared code lands in common chunks that every page
// preloads. No page carries an inline script: the shell's policy only admits 'self' scripts.
export default defineConfig({
  plugins: [react(), fontFiles()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        main: page('index.html'),
        minecraftLogWindow: page('minecraft-log-window.html'),
        singleLogWindow: page('single-log-window.html'),
        clipEditorWindow: page('clip-editor-window.html'),
        updater: page('updater.html'),
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    testTimeout: 20000,
    // One worker per core. The runner's own default leaves a core to itself, which on a
    // two-core machine is one worker: the UI's unit tests took 145 s there, 93 s with two.
    maxWorkers: availableParallelism(),
  },
});
