// Shared pieces of the browser tests: a static server for a built page and a
// headless Chromium with a fresh profile.
import { createServer, type Server } from 'node:http';
import { readFileSync, statSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll } from 'vitest';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

export async function serveDir(dir: string): Promise<{ url: string; close: () => Promise<void> }> {
  const server: Server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(dir, path);
    try {
      if (!file.startsWith(dir) || !statSync(file).isFile()) throw new Error('not found');
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const addr = server.address();
  const port = typeof addr === 'object' && addr ? addr.port : 0;
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(() => r())) };
}

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Headless Chromium; Playwright gives it a fresh temporary profile, and each context fresh storage. */
export function launchChromium(): Promise<Browser> {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS, timeout: 60_000 });
}

export async function newPage(browser: Browser): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  return { context, page };
}

/**
 * The set-up every test file over the fake-bridge page shares: one Chromium and one
 * server of the built page for the file, and for each test a fresh context that is
 * closed after it, so no storage or clock leaks from one test into the next.
 */
export interface FakePages {
  /** A page in a fresh context (1280 × 800), closed after the running test. */
  newPage(): Promise<Page>;
  /** The address of the fake-bridge page. */
  readonly url: string;
}

export function useFakePages(): FakePages {
  let browser: Browser | undefined;
  let server: { url: string; close: () => Promise<void> } | undefined;
  const contexts: BrowserContext[] = [];
  beforeAll(async () => {
    server = await serveDir(fileURLToPath(new URL('../dist-e2e', import.meta.url)));
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    for (const context of contexts.splice(0)) await context.close();
  });
  return {
    async newPage() {
      if (!browser) throw new Error('useFakePages: no browser outside a test');
      const made = await newPage(browser);
      contexts.push(made.context);
      return made.page;
    },
    get url() {
      if (!server) throw new Error('useFakePages: no server outside a test');
      return `${server.url}/e2e/fake.html`;
    },
  };
}

/** Freezes the page's clock at `pauseAt`: from then on time moves only when the test says so. */
export async function freezeClock(page: Page, pauseAt = new Date('2026-01-05T10:00:01').getTime()): Promise<void> {
  // Installed a while before the pause, so a slow machine cannot reach the pause time
  // first (pausing in the past is refused).
  await page.clock.install({ time: pauseAt - 6000 });
  await page.clock.pauseAt(pauseAt);
}
