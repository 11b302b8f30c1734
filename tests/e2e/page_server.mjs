// Shared pieces of the tests that run the real page against the real core: page-server
// started with a given HOME, and Debian's Chromium driven through playwright-core.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const source = process.env.OVK_SOURCE_DIR;
const build = process.env.OVK_BUILD_DIR;
const require = createRequire(join(source, 'ui', 'package.json'));
export const { chromium } = require('playwright-core');

export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

/**
 * Starts page-server with `home` as HOME; resolves with the process and the page URL it prints.
 * `prefix` runs it through another program (for instance to drop privileges); `env` adds variables.
 */
export function startPageServer(home, { prefix = [], env = {} } = {}) {
  const program = join(build, 'tools', 'page-server');
  const [command, ...args] = [...prefix, program];
  const server = spawn(command, args, {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let text = '';
    server.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve({ server, url: text.split('\n')[0].trim() });
    });
    server.on('exit', (code) => reject(new Error(`page-server ended with ${code}`)));
  });
}

/** Headless Chromium on its own profile folder, which must exist and be empty. */
export function launchWithProfile(profile) {
  return chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

/** Headless Chromium whose every new context starts with fresh storage. */
export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}
