import { defineConfig } from 'vite';

// The program serves these files itself under a policy that allows only its own scripts, styles
// and fonts, so nothing is inlined as a data: URL and no inline script is emitted.
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  server: {
    // `CALVORINE_URL=http://127.0.0.1:PORT npm exec vite` develops against a running program.
    proxy: process.env.CALVORINE_URL
      ? {
          '/ipc': process.env.CALVORINE_URL,
          '/api': process.env.CALVORINE_URL,
          '/launch': process.env.CALVORINE_URL,
        }
      : undefined,
  },
});
