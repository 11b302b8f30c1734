// The context menu and Calculate Folder Sizes in Chromium over page-server and real
// folders: page-server keeps the menus the page creates and chooses their items as a
// click on the native menu would.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { lstatSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { dialog, launchBrowser, panelSelector as panel, startPageServer } from './page_server.mjs';

let root;
let home;
let server;
let url;
let origin;
let token;
let browser;
let context;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'ovk-menu-'));
  home = join(root, 'home');
  const work = join(home, 'work');
  mkdirSync(join(work, 'Docs'), { recursive: true });
  writeFileSync(join(work, 'a.txt'), 'a');
  writeFileSync(join(work, 'b.txt'), 'b');
  const sizes = join(home, 'sizes');
  for (const [name, files] of [['big', [100000, 100000, 100000]], ['mid', [40000]], ['.cache', [70000]], ['tiny', [10]], ['empty', []]]) {
    mkdirSync(join(sizes, name, 'sub'), { recursive: true });
    files.forEach((n, i) => writeFileSync(join(sizes, name, i === 0 ? `f${i}` : join('sub', `f${i}`)), Buffer.alloc(n, 1)));
  }
  writeFileSync(join(sizes, 'loose.bin'), Buffer.alloc(5000, 2));
  ({ server, url } = await startPageServer(home));
  origin = new URL(url).origin;
  token = new URLSearchParams(new URL(url).hash.slice(1)).get('token');
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  server?.kill();
  rmSync(root, { recursive: true, force: true });
});

afterEach(async () => {
  await context?.close();
  context = undefined;
});

const row = (page, name) =>
  page.locator(`${panel('left')} .row`).filter({ has: page.locator('.c-name', { hasText: new RegExp(`^${name.replace('.', '\\.')}$`) }) });

async function open(left) {
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript((paths) => localStorage.setItem('ovk-session-paths', JSON.stringify(paths)), { left, right: home });
  await page.goto(url);
  await page.waitForFunction(([sel, p]) => document.querySelector(`${sel} input.path`)?.value === p &&
    document.querySelectorAll(`${sel} .row`).length > 1, [panel('left'), left]);
  return page;
}

async function testRoute(method, path, body) {
  const res = await fetch(`${origin}${path}`, {
    method,
    headers: { 'x-ovk-page-token': token, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, body: res.headers.get('content-type')?.startsWith('application/json') ? await res.json() : await res.text() };
}

/** Waits for a menu newer than `after` to pop up; answers it. */
/** The id of the menu the server saw last (0 before any), so a test waits for a newer one. */
async function lastMenu() {
  const { body } = await testRoute('GET', '/test/menu');
  return body?.rid ?? 0;
}

async function shownMenu(after = 0) {
  for (let i = 0; i < 200; i++) {
    const { body } = await testRoute('GET', '/test/menu');
    if (body && body.rid > after && body.shown) return body;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail('no menu popped up');
}

const lines = (items) =>
  items.map((i) => (i.separator ? '---' : `${i.enabled ? '' : '[off] '}${i.text}${i.items ? ' »' : ''}`));

/** The page's size text: decimal units, chosen before rounding. */
function formatSize(bytes) {
  if (bytes < 1000) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return `${value >= 100 ? value.toFixed(0) : value.toFixed(1)} ${units[unit]}`;
}

/** Allocated bytes of a tree, the folders themselves included, as the file system reports them. */
function allocatedBytes(path) {
  const st = lstatSync(path);
  let bytes = st.blocks * 512;
  if (st.isDirectory()) for (const name of readdirSync(path)) bytes += allocatedBytes(join(path, name));
  return bytes;
}

test('a right-click on a file lists its items, and choosing New Folder opens its dialog', async () => {
  const work = join(home, 'work');
  const page = await open(work);
  const earlier = await lastMenu();
  await row(page, 'a').click({ button: 'right' });
  const menu = await shownMenu(earlier);
  assert.deepEqual(lines(menu.items), [
    'Open', 'Open With »', 'Show in File Manager', 'Open Terminal Here', '---',
    'Copy \u201ca.txt\u201d', 'Copy Path', '---',
    'Get Info', 'View', 'Edit', 'Calculate Folder Sizes', '---',
    'Rename', 'Duplicate', 'New Folder', '---', 'Move to Trash', 'Delete Permanently\u2026',
  ]);
  assert.equal(menu.items.find((i) => i.text === 'Rename').accelerator, 'Shift+F6');
  assert.equal(lines(menu.items.find((i) => i.text === 'Open With').items).at(-1), 'Other…');
  // The clicked row took the cursor.
  assert.equal(await page.locator(`${panel('left')} .row.cursor .c-name`).textContent(), 'a');

  // A second right-click closes the first menu; its items' channels end with it.
  await row(page, 'Docs').click({ button: 'right' });
  const folderMenu = await shownMenu(menu.rid);
  assert.ok(!lines(folderMenu.items).includes('Edit'));
  assert.equal((await testRoute('POST', '/test/menu_pick', { path: ['Nope'] })).status, 404);

  const picked = await testRoute('POST', '/test/menu_pick', { path: ['New Folder'] });
  assert.equal(picked.status, 200);
  await dialog(page, 'New folder').waitFor();
});

test('a right-click on the up row acts on the folder itself', async () => {
  const page = await open(join(home, 'work'));
  const earlier = await lastMenu();
  await row(page, '..').click({ button: 'right' });
  const menu = await shownMenu(earlier);
  assert.deepEqual(lines(menu.items), [
    'Show in File Manager', 'Open Terminal Here', '---', 'Copy Path', '---',
    'Get Info', 'Calculate Folder Sizes', '---', 'New Folder',
  ]);
});

test('Calculate Folder Sizes matches the blocks the file system allocated', async () => {
  const sizes = join(home, 'sizes');
  const page = await open(sizes);
  const earlier = await lastMenu();
  await row(page, '..').click({ button: 'right' });
  await shownMenu(earlier);
  assert.equal((await testRoute('POST', '/test/menu_pick', { path: ['Calculate Folder Sizes'] })).status, 200);

  const folders = ['big', 'mid', '.cache', 'tiny', 'empty'].map((name) => ({ name, bytes: allocatedBytes(join(sizes, name)) }));
  const largest = [...folders].sort((a, b) => b.bytes - a.bytes).slice(0, 3);
  const sum = folders.reduce((t, f) => t + f.bytes, 0);
  const expected = `5 folders, ${formatSize(sum)} on disk. Largest: ` +
    largest.map((f) => `${f.name}${f.name.startsWith('.') ? ' (hidden)' : ''} ${formatSize(f.bytes)}`).join(', ');
  await page.waitForFunction((t) => document.querySelector('.footer .flash')?.textContent === t, expected);
  for (const f of folders.filter((f) => !f.name.startsWith('.'))) {
    assert.equal(await row(page, f.name).locator('.c-size').textContent(), formatSize(f.bytes), f.name);
  }
});
