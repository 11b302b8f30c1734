// The photo rescue view in Chromium over page-server and the real core: Start bridge
// binds a loopback listener that answers, and the token the view shows is the one in
// the bridge's token file, which the listener accepts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, startPageServer } from './page_server.mjs';

let root;
let home;
let server;
let url;
let browser;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'ovk-rescue-'));
  home = join(root, 'home');
  mkdirSync(home, { recursive: true });
  ({ server, url } = await startPageServer(home));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  server?.kill();
  rmSync(root, { recursive: true, force: true });
});

async function until(what, check) {
  for (let i = 0; i < 200; i++) {
    const v = await check();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`waited in vain for ${what}`);
}

test('Start bridge binds a listener on loopback; the token shown is the file\'s and is accepted', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(url);
  await page.locator('.panel[data-side="left"] .row').first().waitFor();
  await page.keyboard.press('Shift+Control+P');
  const view = page.getByRole('dialog', { name: 'Google Photos rescue', exact: true });
  await view.getByRole('button', { name: 'Start bridge' }).click();
  const status = await until('the listening text', async () => {
    const t = (await view.locator('.status').textContent().catch(() => '')) ?? '';
    return /^Listening on 127\.0\.0\.1:\d+\. Paste the token into the extension\.$/.test(t) ? t : '';
  });
  const port = Number(/:(\d+)\./.exec(status)[1]);
  assert.equal(await view.locator('.running').textContent(), `Bridge running on 127.0.0.1:${port}`);

  const health = await fetch(`http://127.0.0.1:${port}/health`);
  assert.equal(health.status, 200);
  assert.equal((await health.json()).app, 'orvane-kestrune');

  const shown = await view.locator('.token').textContent();
  const file = JSON.parse(readFileSync(join(home, '.config', 'com.pexmoor.orvanekestrune', 'bridge-token.json'), 'utf8'));
  assert.match(shown, /^[0-9a-f]{32}$/);
  assert.equal(shown, file.token);
  assert.equal((await fetch(`http://127.0.0.1:${port}/deletable`, { headers: { 'x-ovk-token': shown } })).status, 200);
  assert.equal((await fetch(`http://127.0.0.1:${port}/deletable`, { headers: { 'x-ovk-token': 'f'.repeat(32) } })).status, 401);

  // A second start answers the running bridge; reopening the view shows it running.
  await page.keyboard.press('Escape');
  await page.keyboard.press('Shift+Control+P');
  await until('the running bridge', async () => (await view.locator('.running').count()) === 1);
  assert.equal(await view.locator('.token').textContent(), shown);
  await context.close();
});
