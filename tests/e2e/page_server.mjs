// Shared pieces of the tests that run the real page against the real core: page-server
// started with a given HOME, and Debian's Chromium driven through playwright-core.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const source = process.env.OVK_SOURCE_DIR;
const build = process.env.OVK_BUILD_DIR;
const require = createRequire(join(source, 'ui', 'package.json'));
export const { chromium } = require('playwright-core');

export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Deadlines fit for a loaded two-core machine: a program or server coming up, and one
// step inside a test.
export const START_MS = 60_000;
export const STEP_MS = 20_000;

/**
 * Calls `check` (which may be async) every 50 ms until it returns true, for up to `ms`;
 * it runs once more at the deadline, so a step that just made it counts. A failure
 * names `what`.
 */
export async function waitUntil(check, what, ms = STEP_MS) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  if (await check()) return;
  throw new Error(`waited ${ms / 1000} s in vain for ${what}`);
}

/**
 * Starts page-server with `home` as HOME; resolves with the process and the page URL it prints,
 * within START_MS. `prefix` runs it through another program (for instance to drop privileges);
 * `env` adds variables.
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
    const timer = setTimeout(() => {
      server.kill();
      reject(new Error(`page-server printed no URL in ${START_MS / 1000} s; it printed: ${JSON.stringify(text)}`));
    }, START_MS);
    server.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve({ server, url: text.split('\n')[0].trim() });
      }
    });
    server.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`page-server ended with ${code}`));
    });
  });
}

/** Headless Chromium on its own profile folder, which must exist and be empty. */
export function launchWithProfile(profile) {
  return chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    timeout: START_MS,
  });
}

/** Headless Chromium whose every new context starts with fresh storage. */
export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS, timeout: START_MS });
}

/** A panel of the page, by side ("left" or "right"). */
export const panelSelector = (side) => `.panel[data-side="${side}"]`;

/** The dialog whose title is exactly `title`. */
export const dialog = (page, title) => page.getByRole('dialog', { name: title, exact: true });

/** The name the left panel's cursor row shows. */
export const cursorName = (page) => page.locator(`${panelSelector('left')} .row.cursor .c-name`).textContent();

/** Walks the left panel's cursor from its first row to the one showing `name`. */
export async function cursorTo(page, name) {
  await page.keyboard.press('Home');
  for (let i = 0; i < 12 && (await cursorName(page)) !== name; i++) await page.keyboard.press('ArrowDown');
  assert.equal(await cursorName(page), name);
}

/** Waits until the footer's flash line reads `text`. */
export async function flashIs(page, text) {
  await page.waitForFunction((t) => document.querySelector('.footer .flash')?.textContent === t, text);
}

/**
 * A fresh page in a new context of `browser` whose panels show `left` and `right`, both
 * read; `init` are further scripts run before the page's own. Resolves with both.
 */
export async function openPanels(browser, url, left, right, { width = 1280, height = 800, init = [], timeout = 20000 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  await page.addInitScript((paths) => localStorage.setItem('ovk-session-paths', JSON.stringify(paths)), { left, right });
  for (const script of init) await page.addInitScript(script);
  await page.goto(url);
  for (const [side, path] of [['left', left], ['right', right]]) {
    await page.waitForFunction(([sel, p]) => document.querySelector(`${sel} input.path`)?.value === p &&
      !document.querySelector(`${sel} .veil`) && document.querySelectorAll(`${sel} .row`).length > 0,
    [panelSelector(side), path], { timeout });
  }
  return { context, page };
}
