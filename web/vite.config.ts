/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// One script bundle, one stylesheet and the logo; names carry a content hash so the same
// sources always give the same files.
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
    modulePreload: false,
    target: 'es2020',
    reportCompressedSize: false,
  },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  test: { environment: 'node', include: ['src/**/*.test.ts'] },
});
