// The real page against the real core: page-server serves the embedded page and the
// router over loopback HTTP; Debian's Chromium (headless, through playwright-core) runs it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync, mkdirSync, truncateSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchWithProfile, startPageServer } from './page_server.mjs';

let server;
let context;
let page;
let url;
let home;

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'ovk-e2e-'));
  ({ server, url } = await startPageServer(home));
  const profile = join(home, 'chromium-profile');
  mkdirSync(profile);
  context = await launchWithProfile(profile);
  page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.ovkBridge !== undefined);
});

after(async () => {
  await context?.close();
  server?.kill();
  rmSync(home, { recursive: true, force: true });
});

test('the page starts through the bridge: version query and start folder', async () => {
  assert.equal(await page.evaluate(() => window.ovkBridge.getVersion()), '0.9.19');
  await page.waitForFunction(
    (h) => document.querySelector('.panel[data-side="left"] input.path')?.value === h, home);
  assert.equal(await page.inputValue('.panel[data-side="right"] input.path'), home);
});

test('a command round trip resolves with the core value', async () => {
  const value = await page.evaluate(() => window.ovkBridge.invoke('start_path'));
  assert.equal(value, home);
});

test('a failing command rejects with the core message text', async () => {
  const error = await page.evaluate(() => window.ovkBridge.invoke('no_such_command', {}).then(() => 'resolved', (e) => e));
  assert.equal(error, 'Command no_such_command not found');
});

test('an event emitted by the core reaches the listener', async () => {
  await page.evaluate(() => {
    window.seen = [];
    return window.ovkBridge.listen('menu', (e) => window.seen.push(e.payload)).then((stop) => { window.stopMenu = stop; });
  });
  const token = new URL(url).hash.replace('#token=', '');
  const res = await fetch(new URL('/test/emit', url), {
    method: 'POST',
    headers: { 'x-ovk-page-token': token },
    body: JSON.stringify({ event: 'menu', payload: 'check-updates' }),
  });
  assert.equal(res.status, 200);
  await page.waitForFunction(() => window.seen.length === 1);
  assert.deepEqual(await page.evaluate(() => window.seen), ['check-updates']);
  // After the stop function ran, the listener hears nothing more.
  await page.evaluate(() => window.stopMenu());
  await fetch(new URL('/test/emit', url), {
    method: 'POST', headers: { 'x-ovk-page-token': token },
    body: JSON.stringify({ event: 'menu', payload: 'known-issues' }),
  });
  await page.waitForTimeout(300);
  assert.deepEqual(await page.evaluate(() => window.seen), ['check-updates']);
});

test('an asset URL of a path with blank, #, ? and % loads the file, whole and by range', async () => {
  const dir = join(home, 'odd # dir ? 100%');
  mkdirSync(dir);
  const file = join(dir, 'a b#c?d%e.txt');
  writeFileSync(file, 'hello asset world');
  const got = await page.evaluate(async (path) => {
    const u = window.ovkBridge.assetUrl(path);
    const whole = await fetch(u).then((r) => r.text());
    const part = await fetch(u, { headers: { Range: 'bytes=6-10' } });
    return { u, whole, status: part.status, range: part.headers.get('content-range'), part: await part.text() };
  }, file);
  const asset = new URL(got.u);
  assert.ok(!asset.pathname.slice('/asset/'.length).match(/[/#?]/), got.u);
  assert.equal(asset.searchParams.get('token'), new URL(url).hash.replace('#token=', ''));
  assert.equal(got.whole, 'hello asset world');
  assert.equal(got.status, 206);
  assert.equal(got.range, 'bytes 6-10/17');
  assert.equal(got.part, 'asset');
});

test('a call without the page token is refused', async () => {
  const res = await fetch(new URL('/ipc/start_path', url), { method: 'POST', body: '{}' });
  assert.equal(res.status, 403);
  assert.equal(await res.text(), "IPC call refused: the caller is not the program's page");
});

/** A GET with a Host header of our choosing (fetch always sends the URL's own). */
function getWithHost(target, host) {
  return new Promise((resolve, reject) => {
    const u = new URL(target);
    const req = request({ host: u.hostname, port: u.port, path: u.pathname + u.search, headers: { Host: host } }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end();
  });
}

test('assets need the page token and every route needs the server\'s own Host', async () => {
  const file = join(home, 'secret.txt');
  writeFileSync(file, 'not for strangers');
  const token = new URL(url).hash.replace('#token=', '');
  const asset = new URL(`/asset/${encodeURIComponent(file)}`, url);
  assert.equal((await fetch(asset)).status, 403);
  asset.searchParams.set('token', 'wrong');
  assert.equal((await fetch(asset)).status, 403);
  asset.searchParams.set('token', token);
  assert.equal(await (await fetch(asset)).text(), 'not for strangers');
  const own = `127.0.0.1:${new URL(url).port}`;
  assert.equal(await getWithHost(asset, own), 200);
  for (const host of [`attacker.example:${new URL(url).port}`, `localhost:${new URL(url).port}`, '127.0.0.1']) {
    assert.equal(await getWithHost(asset, host), 403, host);
    assert.equal(await getWithHost(new URL('/', url), host), 403, host);
  }
});

test('a 1 TiB sparse asset is streamed: its first bytes arrive and the server lives on', async () => {
  const file = join(home, 'huge.bin');
  writeFileSync(file, '');
  truncateSync(file, 2 ** 40);
  const token = new URL(url).hash.replace('#token=', '');
  const asset = new URL(`/asset/${encodeURIComponent(file)}?token=${token}`, url);
  const res = await fetch(asset);
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('content-length'), String(2 ** 40));
  const reader = res.body.getReader();
  let got = 0;
  while (got < 1 << 20) {
    const { value, done } = await reader.read();
    assert.ok(!done);
    got += value.length;
  }
  await reader.cancel();
  const tail = await fetch(asset, { headers: { Range: `bytes=${2 ** 40 - 4}-` } });
  assert.equal(tail.status, 206);
  assert.equal((await tail.arrayBuffer()).byteLength, 4);
  assert.equal(await page.evaluate(() => window.ovkBridge.invoke('start_path')), home);
});
