// The page's remote and photo operations in Chromium over page-server and the real core.
// S3 (s3rver), WebDAV (Apache's mod_dav) and SFTP (OpenSSH) run on loopback, started by
// ovk-remote-places; secrets go to the keyring of the suite's own session (run under
// with-keyring.sh). For each place: a connection saved through Ctrl+K and opened in a
// panel, then the daily keys on it, each checked on the server's side; a copy from one
// remote place to another; and the photos folder filed through the rescue's loopback routes.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { dialog, launchBrowser, openPanels, panelSelector as panel, startPageServer } from './page_server.mjs';

// A step inside the page may take this long on a loaded two-core machine.
const STEP_MS = 20000;
// A server or a program coming up.
const START_MS = 60000;
const REMOTE_PREVIEW_NOTE =
  'Image, media, HTML, and PDF previews need a local copy. Press 1 for text or 2 for hex, which read the remote file directly.';
const PHOTOS_REFUSAL = 'That works on files on this computer; F5 or F6 files photos to a folder first';

let root;
let home;
let places;
let placesProcess;
let server;
let url;
let browser;
let context;

const configDir = () => join(home, '.config', 'com.pexmoor.orvanekestrune');

/** Polls `check` until it answers something truthy; fails with the last thing it (or `describe`) saw. */
async function until(what, check, ms = STEP_MS, describe = undefined) {
  const deadline = Date.now() + ms;
  let seen;
  for (;;) {
    try {
      seen = await check();
      if (seen) return seen;
    } catch (e) {
      if (e instanceof assert.AssertionError) throw e;
      seen = e;
    }
    if (Date.now() > deadline) {
      if (describe) seen = await describe();
      assert.fail(`waited ${ms} ms in vain for ${what}; last seen: ${String(seen)}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Starts the three servers and reads what connecting to them takes. */
function startPlaces() {
  const child = spawn(process.env.OVK_REMOTE_PLACES, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`the servers did not start within ${START_MS} ms`)), START_MS);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (!text.includes('\n')) return;
      clearTimeout(timer);
      resolve({ child, info: JSON.parse(text.split('\n')[0]) });
    });
    child.on('exit', (code) => reject(new Error(`ovk-remote-places ended with ${code}`)));
  });
}

/** A file on disk served by a server that runs under an account of its own. */
function writeOwned(base, rel, body, owner) {
  const path = join(base, rel);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, body);
  for (let p = path; p.length > base.length; p = dirname(p)) chownSync(p, owner.uid, owner.gid);
}

/** What each server holds, read and written beside the program rather than through it. */
function serverSide(kind) {
  if (kind === 's3') {
    const object = (key) => `${places.s3.endpoint}/b/${key.split('/').map(encodeURIComponent).join('/')}`;
    return {
      async write(key, body) {
        const r = await fetch(object(key), { method: 'PUT', body });
        assert.equal(r.status, 200, `putting ${key}`);
      },
      async read(key) {
        const r = await fetch(object(key));
        return r.status === 200 ? r.text() : null;
      },
      // A folder is a key that ends in "/" or a prefix that other keys share.
      async hasFolder(key) {
        const r = await fetch(`${places.s3.endpoint}/b/?list-type=2&prefix=${encodeURIComponent(`${key}/`)}`);
        return (await r.text()).includes(`<Key>${key}/`);
      },
    };
  }
  const { files, owner } = kind === 'dav' ? places.dav : places.sftp;
  return {
    async write(rel, body) { writeOwned(files, rel, body, owner); },
    async read(rel) { return existsSync(join(files, rel)) ? readFileSync(join(files, rel), 'utf8') : null; },
    async hasFolder(rel) { return existsSync(join(files, rel)) && statSync(join(files, rel)).isDirectory(); },
  };
}

// The places, and how the connections dialog is filled for each.
const PLACES = [
  {
    kind: 's3', button: 'S3 / compatible', name: 'Bucket Place', id: 'bucket-place',
    fields: () => ({ Bucket: 'b', Endpoint: places.s3.endpoint, 'Access key ID': places.s3.key, 'Secret access key': places.s3.secret }),
  },
  {
    kind: 'dav', button: 'WebDAV', name: 'Dav Place', id: 'dav-place',
    fields: () => ({ Endpoint: places.dav.endpoint, Username: places.dav.user, Password: places.dav.password }),
  },
  {
    kind: 'sftp', button: 'SFTP', name: 'Sftp Place', id: 'sftp-place', trust: true,
    fields: () => ({ Host: places.sftp.host, Port: String(places.sftp.port), Username: places.sftp.user, Password: places.sftp.password }),
  },
];
const remoteRoot = (place) => `ovk://${place.id}/`;
const localDir = (place) => join(home, `local-${place.kind}`);

/** The files each place and its local folder start with. */
async function seed(place) {
  const remote = serverSide(place.kind);
  await remote.write('up/a.txt', `old ${place.kind} a`);
  await remote.write('back.txt', `remote back of ${place.kind}`);
  await remote.write('moveme.txt', `moved from ${place.kind}`);
  await remote.write('doomed.txt', 'doomed');
  await remote.write('readme.txt', `first line on ${place.kind}\nsecond line\n`);
  await remote.write('cross.txt', `across from ${place.kind}`);
  const local = localDir(place);
  mkdirSync(join(local, 'up'), { recursive: true });
  writeFileSync(join(local, 'up', 'a.txt'), `new local a for ${place.kind}`);
  writeFileSync(join(local, 'up', 'b.txt'), 'b');
  writeFileSync(join(local, 'back.txt'), 'stale local copy');
}

/** A JPEG of the given size in pixels, made by libjpeg's own encoder from a PPM. */
function makeJpeg(path, width, height) {
  const pixels = Buffer.alloc(width * height * 3);
  for (let i = 0; i < pixels.length; i++) pixels[i] = (i * 37) % 251;
  const ppm = Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), pixels]);
  const r = spawnSync('cjpeg', ['-quality', '85'], { input: ppm });
  assert.equal(r.status, 0, `cjpeg: ${r.stderr}`);
  writeFileSync(path, r.stdout);
  return r.stdout.length;
}

/** Two photos downloaded and verified before: the library as the rescue store keeps it. */
function seedPhotos() {
  const downloads = join(home, 'Downloads');
  mkdirSync(downloads, { recursive: true });
  mkdirSync(join(home, 'filed'));
  const items = [['IMG_0001.jpg', 'AF1QipPhotoKeyOne0001', 320], ['IMG_0002.jpg', 'AF1QipPhotoKeyTwo0002', 200]].map(([file, key, w], i) => {
    const path = join(downloads, file);
    const bytes = makeJpeg(path, w, 240);
    return {
      media_key: key, label: file, size_text: `${bytes} B`, size_bytes: bytes, taken_ms: 1700000000000 + i * 1000,
      taken_has_time: true, state: 'verified', local_path: path, downloaded_bytes: bytes, verdict: 'ok',
      detail: '', approved: false, dest_dir: '', delete_after: false, attempts: 0, file_error: '', seq: 0,
    };
  });
  mkdirSync(configDir(), { recursive: true, mode: 0o700 });
  writeFileSync(join(configDir(), 'photos-rescue.json'), JSON.stringify(items, null, 2));
  return items;
}

let photoItems;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'ovk-remote-places-'));
  home = join(root, 'home');
  mkdirSync(home, { recursive: true });
  ({ child: placesProcess, info: places } = await startPlaces());
  for (const place of PLACES) await seed(place);
  photoItems = seedPhotos();
  ({ server, url } = await startPageServer(home));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  server?.kill();
  placesProcess?.stdin.end();
  if (placesProcess && placesProcess.exitCode === null) {
    await until('the servers to stop', () => placesProcess.exitCode !== null, START_MS).catch(() => placesProcess.kill('SIGKILL'));
  }
  rmSync(root, { recursive: true, force: true });
});

afterEach(async () => {
  await context?.close();
  context = undefined;
});

const flashes = (page) => page.evaluate(() => window.__flashes);

/** A fresh page whose panels show `left` and `right`, both read; the left one has the focus. */
async function open(left, right) {
  // Every text the footer's flash line shows, in order, so a passing one is not missed.
  const recordFlashes = () => {
    window.__flashes = [];
    new MutationObserver(() => {
      const t = document.querySelector('.footer .flash')?.textContent ?? '';
      if (t !== '' && window.__flashes.at(-1) !== t) window.__flashes.push(t);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  };
  let page;
  ({ context, page } = await openPanels(browser, url, left, right, { init: [recordFlashes], timeout: STEP_MS }));
  return page;
}

/** Waits until a panel shows `path` with its rows read. */
function panelAt(page, side, path) {
  return page.waitForFunction(([sel, p]) => document.querySelector(`${sel} input.path`)?.value === p &&
    !document.querySelector(`${sel} .veil`) && document.querySelectorAll(`${sel} .row`).length > 0,
  [panel(side), path], { timeout: STEP_MS });
}

/** The full names (files with their extension) of a panel's rows. */
const rowNames = (page, side) =>
  page.evaluate((sel) => [...document.querySelectorAll(`${sel} .row .c-name`)].map((e) => e.title || e.textContent), panel(side));
const cursorName = (page, side) =>
  page.evaluate((sel) => { const e = document.querySelector(`${sel} .row.cursor .c-name`); return e ? e.title || e.textContent : null; }, panel(side));

/** Focuses a panel and walks its cursor to the row named `name` (its full name). */
async function cursorTo(page, side, name) {
  const other = side === 'left' ? 'right' : 'left';
  if (await page.locator(`${panel(side)} .row.cursor`).count() === 0) await page.keyboard.press('Tab');
  assert.equal(await page.locator(`${panel(other)} .row.cursor`).count(), 0, `the ${side} panel has the focus`);
  await until(`the row ${name} in the ${side} panel`, async () => (await rowNames(page, side)).includes(name));
  await page.keyboard.press('Home');
  const rows = (await rowNames(page, side)).length;
  for (let i = 0; i < rows && (await cursorName(page, side)) !== name; i++) await page.keyboard.press('ArrowDown');
  assert.equal(await cursorName(page, side), name);
}

async function flashIs(page, text) {
  await until(`the flash "${text}"`, async () => {
    const seen = await flashes(page);
    if (seen.some((t) => / failed: /.test(t))) assert.fail(`flashes: ${seen.join(' | ')}`);
    return seen.includes(text);
  }, STEP_MS, async () => (await flashes(page)).join(' | '));
}

/** Runs a destination dialog to its end: Enter, then the conflict dialog's `decision` if one comes. */
async function confirmTransfer(page, title, dest, decision) {
  const d = dialog(page, title);
  await d.waitFor({ timeout: STEP_MS });
  assert.equal(await d.locator('input').inputValue(), dest);
  await page.keyboard.press('Enter');
  if (decision) {
    const conflict = dialog(page, 'Destination already exists');
    await conflict.waitFor({ timeout: STEP_MS });
    await conflict.getByRole('button', { name: decision, exact: true }).click();
  }
}

for (const place of PLACES) {
  test(`${place.kind}: a connection saved through Ctrl+K opens in the focused panel`, async () => {
    const local = localDir(place);
    const page = await open(local, local);
    await page.keyboard.press('Control+k');
    const d = dialog(page, 'Connections');
    await d.waitFor();
    await d.getByRole('button', { name: place.button, exact: true }).click();
    const field = (label) => d.locator('label', { has: page.locator(':scope > span', { hasText: new RegExp(`^${label}$`) }) })
      .locator('input, select');
    await field('Name').fill(place.name);
    for (const [label, value] of Object.entries(place.fields())) await field(label).fill(value);
    if (place.trust) await d.getByText("Trust this host's key on first connect", { exact: true }).click();
    await d.getByRole('button', { name: 'Save', exact: true }).click();
    await d.locator('.row .name', { hasText: place.name }).waitFor({ timeout: STEP_MS });
    await d.getByRole('button', { name: 'Connect', exact: true }).click();
    await d.waitFor({ state: 'detached', timeout: STEP_MS });
    await panelAt(page, 'left', remoteRoot(place));
    // The rows of the local folder stay until the remote listing replaces them.
    const expected = ['back.txt', 'cross.txt', 'doomed.txt', 'moveme.txt', 'readme.txt', 'up'].join();
    await until('the remote listing', async () => (await rowNames(page, 'left')).filter((n) => n !== '..').sort().join() === expected,
      STEP_MS, async () => (await rowNames(page, 'left')).join());
    const saved = JSON.parse(readFileSync(join(configDir(), 'connections.json'), 'utf8'));
    assert.ok(saved.some((c) => c.id === place.id), `saved: ${saved.map((c) => c.id)}`);
    // The password stays in the keyring (s3rver's secret is its key id, which the file rightly holds).
    const secret = place.fields().Password;
    if (secret) assert.ok(!readFileSync(join(configDir(), 'connections.json'), 'utf8').includes(secret));
  });

  // The daily keys on the place, left = its local folder, right = the place.
  const ACTIONS = [
    ['F5 of a local folder with a conflict into it: Keep Both', async (page, remote) => {
      await cursorTo(page, 'left', 'up');
      await page.keyboard.press('F5');
      await confirmTransfer(page, 'Copy "up" to:', remoteRoot(place), 'Keep Both');
      await flashIs(page, 'Copy 2 files done');
      assert.equal(await remote.read('up/a.txt'), `old ${place.kind} a`);
      assert.equal(await remote.read('up/a (2).txt'), `new local a for ${place.kind}`);
      assert.equal(await remote.read('up/b.txt'), 'b');
    }],
    ['F5 of a remote file onto a local one: Overwrite', async (page, remote) => {
      await cursorTo(page, 'right', 'back.txt');
      await page.keyboard.press('F5');
      await confirmTransfer(page, 'Copy "back.txt" to:', localDir(place), 'Overwrite');
      await flashIs(page, 'Copy 1 file done');
      assert.equal(readFileSync(join(localDir(place), 'back.txt'), 'utf8'), `remote back of ${place.kind}`);
      assert.equal(await remote.read('back.txt'), `remote back of ${place.kind}`);
    }],
    ['F6 of a remote file: gone there, here locally', async (page, remote) => {
      await cursorTo(page, 'right', 'moveme.txt');
      await page.keyboard.press('F6');
      await confirmTransfer(page, 'Move "moveme.txt" to:', localDir(place));
      await flashIs(page, 'Move 1 file done');
      assert.equal(readFileSync(join(localDir(place), 'moveme.txt'), 'utf8'), `moved from ${place.kind}`);
      await until('the remote file to be gone', async () => (await remote.read('moveme.txt')) === null);
    }],
    ['F7 in the remote folder: the folder is on the server and the cursor on it', async (page, remote) => {
      await cursorTo(page, 'right', 'readme.txt');
      await page.keyboard.press('F7');
      await dialog(page, 'New folder').waitFor();
      await page.keyboard.type('Fresh');
      await page.keyboard.press('Enter');
      await flashIs(page, 'Created Fresh');
      await until('the cursor on Fresh', async () => (await cursorName(page, 'right')) === 'Fresh');
      assert.equal(await remote.hasFolder('Fresh'), true);
    }],
    ['Ctrl+Alt+Backspace on a remote file: the server\'s warning, then gone', async (page, remote) => {
      await cursorTo(page, 'right', 'doomed.txt');
      await page.keyboard.press('Control+Alt+Backspace');
      const d = dialog(page, 'Delete permanently?');
      await d.waitFor();
      assert.match(await d.textContent(),
        /"doomed\.txt" will be deleted from the server\. Remote services have no Trash, so this cannot be undone\./);
      await d.getByRole('button', { name: 'Delete permanently', exact: true }).click();
      await flashIs(page, 'Deleted 1 item permanently');
      assert.equal(await remote.read('doomed.txt'), null);
      await until('the row to go', async () => !(await rowNames(page, 'right')).includes('doomed.txt'));
    }],
    ['F8 on a remote file asks the permanent question, since there is no Trash there; Cancel keeps it', async (page, remote) => {
      await cursorTo(page, 'right', 'cross.txt');
      await page.keyboard.press('F8');
      const d = dialog(page, 'Delete permanently?');
      await d.waitFor();
      assert.match(await d.textContent(), /"cross\.txt" will be deleted from the server\./);
      await d.getByRole('button', { name: 'Cancel', exact: true }).click();
      await d.waitFor({ state: 'detached' });
      assert.equal(await remote.read('cross.txt'), `across from ${place.kind}`);
    }],
    ['Shift+F6 on a remote file is refused before any name is asked for, and the file keeps its name', async (page, remote) => {
      await cursorTo(page, 'right', 'readme.txt');
      await page.keyboard.press('Shift+F6');
      // The refusal names the remote file, and no rename dialog opens to lose a typed name.
      await until('the refusal naming readme.txt', async () =>
        (await flashes(page)).some((t) => /^ovk:\/\/.*\/readme\.txt: That operation is local-only for now$/.test(t)),
      STEP_MS, async () => (await flashes(page)).join(' | '));
      assert.equal(await dialog(page, 'Rename "readme.txt"').count(), 0);
      assert.equal(await remote.read('renamed.txt'), null);
      assert.equal(await remote.read('readme.txt'), `first line on ${place.kind}\nsecond line\n`);
    }],
    ['F3 on a remote text file: the text, and mode 3 asks for a local copy', async (page) => {
      await cursorTo(page, 'right', 'readme.txt');
      await page.keyboard.press('F3');
      const viewer = dialog(page, 'Viewer: readme.txt');
      await viewer.waitFor();
      await until('the text', async () => (await viewer.locator('pre.text').textContent().catch(() => '')) ===
        `first line on ${place.kind}\nsecond line\n`);
      assert.equal(await viewer.locator('.mode.active').textContent(), '1 Text');
      await page.keyboard.press('3');
      await until('the local-copy note', async () => (await viewer.locator('.centre').textContent().catch(() => '')) === REMOTE_PREVIEW_NOTE);
      await page.keyboard.press('Escape');
      await viewer.waitFor({ state: 'detached' });
    }],
  ];
  for (const [what, run] of ACTIONS) {
    test(`${place.kind}: ${what}`, async () => {
      const page = await open(localDir(place), remoteRoot(place));
      await run(page, serverSide(place.kind));
    });
  }
}

test('F5 from one remote place to another: SFTP to WebDAV', async () => {
  const [sftp, dav] = ['sftp', 'dav'].map((k) => PLACES.find((p) => p.kind === k));
  const page = await open(remoteRoot(sftp), remoteRoot(dav));
  await cursorTo(page, 'left', 'cross.txt');
  await page.keyboard.press('F5');
  await confirmTransfer(page, 'Copy "cross.txt" to:', remoteRoot(dav), 'Overwrite');
  await flashIs(page, 'Copy 1 file done');
  assert.equal(await serverSide('dav').read('cross.txt'), 'across from sftp');
  assert.equal(await serverSide('sftp').read('cross.txt'), 'across from sftp');
});

test('s3: a file and a folder of one name are two rows, marked, copied and deleted one at a time', async () => {
  const place = PLACES.find((p) => p.kind === 's3');
  const s3 = serverSide('s3');
  await s3.write('twin', 'the file twin');
  await s3.write('twin/x.txt', 'in the folder twin');
  const page = await open(localDir(place), remoteRoot(place));
  const right = panel('right');
  const marked = () => page.evaluate((sel) => [...document.querySelectorAll(`${sel} .row.selected`)]
    .map((e) => `${e.querySelector('.c-name').textContent}${e.classList.contains('dir') ? '/' : ''}`), right);
  const onFolder = () => page.evaluate((sel) => document.querySelector(`${sel} .row.cursor`)?.classList.contains('dir'), right);
  // Folders first: the folder row comes first, the file row among the files.
  await cursorTo(page, 'right', 'twin');
  assert.equal(await onFolder(), true);
  const rows = (await rowNames(page, 'right')).length;
  for (let i = 0; i < rows && (await cursorName(page, 'right') !== 'twin' || await onFolder()); i++)
    await page.keyboard.press('ArrowDown');
  assert.equal(await cursorName(page, 'right'), 'twin');
  assert.equal(await onFolder(), false);
  await page.keyboard.press(' ');
  assert.deepEqual(await marked(), ['twin']);
  await page.keyboard.press('F5');
  await confirmTransfer(page, 'Copy "twin" to:', localDir(place));
  await flashIs(page, 'Copy 1 file done');
  assert.equal(readFileSync(join(localDir(place), 'twin'), 'utf8'), 'the file twin');
  await until('the file row unmarked', async () => (await marked()).length === 0);
  assert.equal(await onFolder(), false);
  await page.keyboard.press('Control+Alt+Backspace');
  const d = dialog(page, 'Delete permanently?');
  await d.waitFor();
  assert.match(await d.textContent(), /"twin" will be deleted from the server\./);
  await d.getByRole('button', { name: 'Delete permanently', exact: true }).click();
  await flashIs(page, 'Deleted 1 item permanently');
  assert.equal(await s3.read('twin'), null);
  assert.equal(await s3.read('twin/x.txt'), 'in the folder twin');
  await until('the file row to go', async () => (await rowNames(page, 'right')).filter((n) => n === 'twin').length === 1);
  await cursorTo(page, 'right', 'twin');
  assert.equal(await onFolder(), true);
  await page.keyboard.press('Control+Alt+Backspace');
  await dialog(page, 'Delete permanently?').getByRole('button', { name: 'Delete permanently', exact: true }).click();
  await until('the folder to go', async () => (await s3.read('twin/x.txt')) === null && !(await s3.hasFolder('twin')));
});

test('photos: F5 of one item queues it, the download reported on the loopback route is filed there; F8 is refused', async () => {
  const filed = join(home, 'filed');
  const page = await open('photos://', filed);
  // Start the bridge from the rescue view, as a user pairing the extension does.
  await page.keyboard.press('Shift+Control+P');
  const view = dialog(page, 'Google Photos rescue');
  await view.getByRole('button', { name: 'Start bridge' }).click();
  const status = await until('the bridge to listen', async () => {
    const t = (await view.locator('.status').textContent().catch(() => '')) ?? '';
    return /^Listening on 127\.0\.0\.1:\d+\./.test(t) && t;
  });
  const port = Number(/:(\d+)\./.exec(status)[1]);
  const token = JSON.parse(readFileSync(join(configDir(), 'bridge-token.json'), 'utf8')).token;
  await page.keyboard.press('Escape');
  await view.waitFor({ state: 'detached' });

  const [first, second] = photoItems;
  await cursorTo(page, 'left', first.label);
  await page.keyboard.press('F8');
  await flashIs(page, PHOTOS_REFUSAL);
  assert.ok(existsSync(first.local_path));

  await page.keyboard.press('F5');
  await confirmTransfer(page, `Copy "${first.label}" to:`, filed);
  await flashIs(page, `Queued 1 to copy into ${filed}.`);

  // The extension's side: the queue names the item and its folder; the download is reported.
  const bridge = (route, init = {}) => fetch(`http://127.0.0.1:${port}${route}`,
    { ...init, headers: { 'x-ovk-token': token, 'content-type': 'application/json', ...(init.headers ?? {}) } });
  const queue = await (await bridge('/queue?limit=10&wait_ms=2000')).json();
  assert.deepEqual(queue.items.map((i) => [i.media_key, i.dest_dir]), [[first.media_key, filed]]);
  const answer = await (await bridge('/downloaded', {
    method: 'POST', body: JSON.stringify({ media_key: first.media_key, local_path: first.local_path, bytes: first.size_bytes }),
  })).json();
  assert.equal(answer.state, 'verified', JSON.stringify(answer));

  const target = join(filed, first.label);
  await until(`${target} to be filed`, () => existsSync(target));
  assert.equal(statSync(target).size, first.size_bytes);
  await until('the download to leave the download folder', () => !existsSync(first.local_path));
  // The other item stays where it was, untouched.
  assert.equal(statSync(second.local_path).size, second.size_bytes);
  assert.ok(!existsSync(join(filed, second.label)));
});
