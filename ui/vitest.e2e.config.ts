import { defineConfig } from 'vitest/config';
import './vitest.node-compat.ts';

// Browser tests: headless Chromium driven by playwright-core, one file at a time.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 60000,
    hookTimeout: 120000,
    fileParallelism: false,
    expect: { poll: { timeout: 20000 } },
    globalSetup: ['e2e/build-fake.ts'],
  },
});
