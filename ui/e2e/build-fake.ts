// Builds the fake-bridge page once before the browser tests run.
import { build } from 'vite';
import { fileURLToPath } from 'node:url';

export default async function setup(): Promise<void> {
  const root = fileURLToPath(new URL('..', import.meta.url));
  await build({ root, configFile: fileURLToPath(new URL('../vite.e2e.config.ts', import.meta.url)), logLevel: 'error' });
}
