import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The page over the fake bridge, built for the browser tests into dist-e2e/.
export default defineConfig({
  plugins: [svelte()],
  base: './',
  build: {
    outDir: 'dist-e2e',
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: { input: 'e2e/fake.html' },
  },
});
