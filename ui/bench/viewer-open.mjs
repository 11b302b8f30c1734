// The viewer's open in headless Chromium over the fake bridge: the time from the F3
// key to the frame after the body shows its text (a 1 MiB text file) or its dump
// (a 128 KiB binary file), against the 100 ms goal. Median of seven opens each.
import { createServer } from 'node:http';
import { readFileSync, statSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const BUDGET_MS = 100;
const dist = fileURLToPath(new URL('../dist-e2e', import.meta.url));
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.mjs': 'text/javascript' };
const server = createServer((req, res) => {
  const file = join(dist, normalize(new URL(req.url, 'http://x').pathname));
  try {
    if (!file.startsWith(dist) || !statSync(file).isFile()) throw new Error();
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  } catch {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/e2e/fake.html`;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

async function measure(name, bytes, selector) {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  await page.addInitScript(`window.__setupFake = (fake) => {
    fake.addFolder('/home/me', '/home', ['${name}']);
    const data = new Uint8Array(${bytes});
    for (let i = 0; i < data.length; i++) data[i] = i % 64 === 63 ? 10 : 97 + (i % 26);
    if ('${selector}' === 'pre.hex') data[10] = 0;
    fake.handlers.set('read_slice', () => data.slice());
  };`);
  await page.goto(url);
  await page.locator('[data-side="left"] .row').nth(1).waitFor();
  await page.keyboard.press('ArrowDown');
  const times = [];
  for (let run = 0; run < 7; run++) {
    await page.evaluate((sel) => {
      window.__frameAt = undefined;
      addEventListener('keydown', () => (window.__keyAt = performance.now()), { capture: true, once: true });
      new MutationObserver((_, obs) => {
        const pre = document.querySelector(`.viewer ${sel}`);
        if (!pre || pre.textContent.length === 0) return;
        obs.disconnect();
        requestAnimationFrame(() => setTimeout(() => (window.__frameAt = performance.now()), 0));
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    }, selector);
    await page.keyboard.press('F3');
    await page.waitForFunction(() => window.__frameAt !== undefined, null, { timeout: 30000 });
    times.push(await page.evaluate(() => window.__frameAt - window.__keyAt));
    await page.keyboard.press('Escape');
    await page.locator('.viewer').waitFor({ state: 'detached' });
  }
  await page.context().close();
  times.sort((a, b) => a - b);
  return times[3];
}

const text = await measure('big.txt', 1048576, 'pre.text');
const hex = await measure('blob.bin', 131072, 'pre.hex');
await browser.close();
server.close();
let ok = true;
for (const [label, ms] of [['text, 1 MiB', text], ['hex, 128 KiB', hex]]) {
  console.log(`viewer open to painted ${label}: ${ms.toFixed(1)} ms (budget ${BUDGET_MS} ms, ${(ms / BUDGET_MS).toFixed(2)} of it)`);
  if (ms > BUDGET_MS) ok = false;
}
process.exit(ok ? 0 : 1);
