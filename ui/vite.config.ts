import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

// JSX goes through esbuild's automatic runtime; no React plugin is used.
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    sourcemap: false,
    // The page's policy allows only its own scripts; keep every script a file of its own.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      // The icon set marks its modules for server components; that marker means nothing here.
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  test: {
    // Model tests run in plain Node; a test of what the page draws says `// @vitest-environment jsdom` at
    // its top (setting up a document for every file took most of the suite's time on two processors).
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}', 'tests/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/setup/fileBroadcastChannel.ts'],
    // Files run in child processes (the default pool): side by side in worker threads the suite was no
    // faster on two processors (medians of interleaved runs within the spread between runs).
    testTimeout: 60000,
    // Vitest leaves one processor to itself, so a two-processor machine would run the files one at a time;
    // its own process mostly waits meanwhile.
    maxWorkers: Math.max(2, availableParallelism() - 1),
  },
});
