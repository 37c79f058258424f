// Production build of the launcher page: one page, one module script, one stylesheet and
// the emblem, which the desktop shell embeds as they come out of dist/.
import { defineConfig } from 'vite';

export default defineConfig({
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The shell serves the page under a policy that admits only the page's own script;
    // keep everything in that one module (no preload helper).
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
  },
});
