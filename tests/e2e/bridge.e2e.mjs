// The real page against the real core: page-server serves the embedded page and the
// router over loopback HTTP; Debian's Chromium (headless, through playwright-core) runs it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync, mkdirSync, truncateSync, readFileSync } from 'node:fs';
import { request } from 'node:http';
import { connect } from 'node:net';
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

/** The server's resident memory in KiB, from /proc. */
function residentKiB(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]);
}

/**
 * Sends only `head` (request line and headers) on a fresh connection and resolves with
 * the socket and whatever the server answered before it ended its side.
 */
function answerToHeaders(head) {
  return new Promise((resolve, reject) => {
    const socket = connect(Number(new URL(url).port), '127.0.0.1');
    let text = '';
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`no complete answer to the headers within 20 s; got: ${JSON.stringify(text)}`));
    }, 20000);
    socket.on('data', (d) => { text += d.toString('latin1'); });
    socket.on('end', () => { clearTimeout(timer); resolve({ socket, text }); });
    socket.on('error', (e) => { clearTimeout(timer); reject(new Error(`${e.message}; got: ${JSON.stringify(text)}`)); });
    socket.write(head);
  });
}

/** Writes up to `total` bytes with backpressure; stops when the server drops the link. */
async function pushBody(socket, total) {
  const piece = Buffer.alloc(1 << 20, 0x61);
  let gone = false;
  socket.on('error', () => { gone = true; });
  socket.on('close', () => { gone = true; });
  let sent = 0;
  while (sent < total && !gone) {
    sent += piece.length;
    if (socket.write(piece)) continue;
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the body neither drained nor was cut within 20 s (${sent} bytes written)`)), 20000);
      const done = () => { clearTimeout(timer); resolve(); };
      socket.once('drain', done);
      socket.once('close', done);
      socket.once('error', done);
    });
  }
  socket.destroy();
  return sent;
}

test('a request is judged on its headers: refused before its body is sent, the body never held', async () => {
  const token = new URL(url).hash.replace('#token=', '');
  const own = `127.0.0.1:${new URL(url).port}`;
  const huge = 3 * 2 ** 30;
  const cases = [
    { what: 'a huge body without the token', head: `POST /ipc/start_path HTTP/1.1\r\nHost: ${own}\r\nContent-Length: ${huge}\r\n\r\n`,
      status: 403, text: "IPC call refused: the caller is not the program's page" },
    { what: 'a huge body with a wrong token', head: `POST /test/emit HTTP/1.1\r\nHost: ${own}\r\nx-ovk-page-token: ${'0'.repeat(64)}\r\nContent-Length: ${huge}\r\n\r\n`,
      status: 403, text: "IPC call refused: the caller is not the program's page" },
    { what: 'a huge body to another Host', head: `POST /ipc/start_path HTTP/1.1\r\nHost: localhost:${new URL(url).port}\r\nx-ovk-page-token: ${token}\r\nContent-Length: ${huge}\r\n\r\n`,
      status: 403, text: 'refused: unexpected Host' },
    { what: 'a body over 64 MiB with the token', head: `POST /ipc/start_path HTTP/1.1\r\nHost: ${own}\r\nx-ovk-page-token: ${token}\r\nContent-Length: ${64 * 2 ** 20 + 1}\r\n\r\n`,
      status: 413, text: 'refused: request body over 64 MiB' },
    { what: 'a body of unknown length with the token', head: `POST /ipc/start_path HTTP/1.1\r\nHost: ${own}\r\nx-ovk-page-token: ${token}\r\nTransfer-Encoding: chunked\r\n\r\n`,
      status: 411, text: 'refused: request body without a Content-Length' },
    { what: 'a huge body on a page route', head: `GET /index.html HTTP/1.1\r\nHost: ${own}\r\nContent-Length: ${huge}\r\n\r\n`,
      status: 413, text: 'refused: request body over 64 MiB' },
  ];
  for (const c of cases) {
    const before = residentKiB(server.pid);
    const { socket, text } = await answerToHeaders(c.head);
    assert.match(text, new RegExp(`^HTTP/1\\.1 ${c.status} `), c.what);
    assert.ok(text.endsWith(`\r\n\r\n${c.text}`), `${c.what}: ${JSON.stringify(text)}`);
    // The client goes on sending regardless: the server takes none of it in.
    const sent = await pushBody(socket, 256 * 2 ** 20);
    const after = residentKiB(server.pid);
    assert.ok(after - before < 32 * 1024, `${c.what}: resident memory went from ${before} to ${after} KiB after ${sent} bytes were offered`);
  }
  // A request within the bounds is still answered.
  assert.equal(await page.evaluate(() => window.ovkBridge.invoke('start_path')), home);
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
