// The photo rescue view in Chromium over page-server and the real core: Start bridge
// binds a loopback listener that answers, and the token the view shows is the one in
// the bridge's token file, which the listener accepts; the folder downloads are accepted
// from is the one chosen in the view.
import { test, before, after } from 'node:test';
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, startPageServer } from './page_server.mjs';

let root;
let home;
let server;
let url;
let browser;
let origin;
let pageToken;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'ovk-rescue-'));
  home = join(root, 'home');
  mkdirSync(home, { recursive: true });
  ({ server, url } = await startPageServer(home));
  origin = new URL(url).origin;
  pageToken = new URLSearchParams(new URL(url).hash.slice(1)).get('token');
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

async function pageRoute(path, body) {
  const res = await fetch(`${origin}${path}`, {
    method: 'POST',
    headers: { 'x-ovk-page-token': pageToken, 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  const text = await res.text();
  assert.equal(res.status, 200, `${path}: ${text}`);
  return text === '' ? null : JSON.parse(text);
}

test('Change… names the folder downloads are accepted from: one there is filed, one in the old folder refused', async () => {
  const chosen = join(home, 'Pictures', 'browser');
  const dest = join(home, 'Rescued');
  mkdirSync(chosen, { recursive: true });
  mkdirSync(join(home, 'Downloads'), { recursive: true });
  mkdirSync(dest, { recursive: true });
  // A whole JPEG, as the standard encoder writes it from a small picture.
  const ppm = join(root, 'picture.ppm');
  const pixels = Buffer.alloc(64 * 48 * 3);
  for (let i = 0; i < pixels.length; i++) pixels[i] = (i * 7) % 256;
  writeFileSync(ppm, Buffer.concat([Buffer.from('P6\n64 48\n255\n'), pixels]));
  const sample = join(root, 'sample.jpg');
  execFileSync('cjpeg', ['-quality', '80', '-outfile', sample, ppm]);
  copyFileSync(sample, join(chosen, 'c.jpg'));
  copyFileSync(sample, join(home, 'Downloads', 'd.jpg'));

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(url);
  await page.locator('.panel[data-side="left"] .row').first().waitFor();
  await page.keyboard.press('Shift+Control+P');
  const view = page.getByRole('dialog', { name: 'Google Photos rescue', exact: true });
  const accepting = view.locator('.accepting');
  await until('the default folder', async () =>
    (await accepting.textContent().catch(() => '')) === `Downloads are accepted from ${join(home, 'Downloads')}`);

  await pageRoute('/test/pick_folder', { path: chosen });
  await view.getByRole('button', { name: 'Change…' }).click();
  await until('the chosen folder', async () =>
    (await accepting.textContent().catch(() => '')) === `Downloads are accepted from ${chosen}`);
  const file = JSON.parse(readFileSync(join(home, '.config', 'com.pexmoor.orvanekestrune', 'bridge-token.json'), 'utf8'));
  assert.equal(file.download_dir, chosen);

  // The bridge as the extension meets it: inventory, the page's request, two reports.
  const info = await pageRoute('/ipc/rescue_bridge_start', {});
  const bridge = (path, body) => fetch(`http://127.0.0.1:${info.port}${path}`, {
    method: 'POST',
    headers: { 'x-ovk-token': info.token, 'content-type': 'application/json' },
    body: JSON.stringify(body),
  }).then((r) => r.json());
  const size = statSync(sample).size;
  const items = [{ media_key: 'kc', label: 'c.jpg', size_bytes: size }, { media_key: 'kd', label: 'd.jpg', size_bytes: size }];
  assert.deepEqual(await bridge('/inventory', { items }), { added: 2, updated: 0 });
  const rows = (await pageRoute('/ipc/list_dir', { path: 'photos://' })).entries.map((e) => e.name);
  assert.equal(await pageRoute('/ipc/photos_request_transfer', { names: rows, destDir: dest, deleteAfter: false }), 2, rows.join());
  const filed = await bridge('/downloaded', { media_key: 'kc', local_path: join(chosen, 'c.jpg'), bytes: size });
  assert.equal(filed.state, 'verified', JSON.stringify(filed));
  const refused = await bridge('/downloaded', { media_key: 'kd', local_path: join(home, 'Downloads', 'd.jpg'), bytes: size });
  assert.deepEqual(refused, { detail: 'download path not allowed', state: 'failed', verdict: 'unreadable' });
  await until('the download filed', async () => existsSync(join(dest, 'c.jpg')) && !existsSync(join(chosen, 'c.jpg')));
  assert.ok(existsSync(join(home, 'Downloads', 'd.jpg')), 'the refused download stays where it was');

  // The chosen folder gone: the default is in force again, and the view says so.
  rmSync(chosen, { recursive: true, force: true });
  await page.keyboard.press('Escape');
  await page.keyboard.press('Shift+Control+P');
  await until('the fallback', async () =>
    (await view.locator('.fell-back').textContent().catch(() => '')) ===
      `${chosen}: no longer there, so downloads are accepted from the default folder again.`);
  assert.equal(await accepting.textContent(), `Downloads are accepted from ${join(home, 'Downloads')}`);
  await context.close();
});
