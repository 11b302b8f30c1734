// The panels of the real page over the real core and a real folder tree: reading,
// entering and leaving folders, folder sizes, history and the windowed list.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, lstatSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cursorName, cursorTo, launchBrowser, panelSelector as panel, startPageServer } from './page_server.mjs';

const BIG_COUNT = 10000;

let root;
let home;
let server;
let url;
let browser;
let context;

function makeTree() {
  mkdirSync(join(home, 'Alpha', 'Inner'), { recursive: true });
  writeFileSync(join(home, 'Alpha', 'a1.txt'), 'a1');
  writeFileSync(join(home, 'Alpha', 'Inner', 'deep.txt'), 'deep');
  mkdirSync(join(home, 'Beta', 'Deeper'), { recursive: true });
  writeFileSync(join(home, 'Beta', 'b1.txt'), 'b1');
  mkdirSync(join(home, 'Big'));
  for (let i = 0; i < BIG_COUNT; i++) writeFileSync(join(home, 'Big', `f${String(i).padStart(5, '0')}.txt`), '');
  mkdirSync(join(home, 'Sized', 'Sub'), { recursive: true });
  for (const name of ['one.bin', 'two.bin', 'three.bin']) writeFileSync(join(home, 'Sized', name), Buffer.alloc(100000, 7));
  writeFileSync(join(home, 'Sized', 'Sub', 'four.bin'), Buffer.alloc(50000, 9));
  writeFileSync(join(home, 'notes.txt'), 'notes');
}

/** Allocated bytes of a tree, the folders themselves included, as the file system reports them. */
function allocatedBytes(path) {
  const st = lstatSync(path);
  let bytes = st.blocks * 512;
  if (st.isDirectory()) for (const name of readdirSync(path)) bytes += allocatedBytes(join(path, name));
  return bytes;
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'ovk-panels-'));
  home = join(root, 'home');
  mkdirSync(home);
  makeTree();
  ({ server, url } = await startPageServer(home));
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


/** A fresh page (fresh storage, so no remembered folders) with both panels read. */
async function open() {
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(url);
  for (const side of ['left', 'right']) await waitForPath(page, side, home);
  return page;
}

/** The names a folder's rows may show: folders whole, files with and without their extension. */
function shownNames(path) {
  const out = [];
  for (const e of readdirSync(path, { withFileTypes: true })) {
    if (e.name.startsWith('.')) continue;
    out.push(e.name);
    if (!e.isDirectory()) out.push(e.name.replace(/\.[^.]+$/, ''));
  }
  return out;
}

/** Waits until the panel's path bar reads `path` and its rows are that folder's, no longer the last one's. */
function waitForPath(page, side, path) {
  return page.waitForFunction(
    ([sel, p, allowed]) => {
      if (document.querySelector(`${sel} input.path`)?.value !== p || document.querySelector(`${sel} .veil`)) return false;
      const shown = [...document.querySelectorAll(`${sel} .row .c-name`)].map((n) => n.textContent).filter((n) => n !== '..');
      return (allowed.length === 0 || shown.length > 0) && shown.every((n) => allowed.includes(n));
    },
    [panel(side), path, shownNames(path)]);
}

const names = (page, side = 'left') => page.locator(`${panel(side)} .row .c-name`).allTextContents();

/** Presses a key that must leave the left panel where it is, then checks it stayed. */
async function pressAndStay(page, key, path) {
  await page.keyboard.press(key);
  await page.waitForTimeout(300);
  assert.equal(await page.inputValue(`${panel('left')} input.path`), path);
}

test('both panels open at the home folder with its entries, folders first and hidden ones left out', async () => {
  const page = await open();
  const expected = ['..', 'Alpha', 'Beta', 'Big', 'Sized', 'notes'];
  assert.deepEqual(await names(page, 'left'), expected);
  assert.deepEqual(await names(page, 'right'), expected);
  // Only the focused panel shows its cursor.
  assert.equal(await page.locator(`${panel('left')} .row.cursor`).count(), 1);
  assert.equal(await page.locator(`${panel('right')} .row.cursor`).count(), 0);
});

test('Enter enters a folder; Backspace goes up with the cursor on the folder it came from', async () => {
  const page = await open();
  const beta = join(home, 'Beta');
  await cursorTo(page, 'Beta');
  await page.keyboard.press('Enter');
  await waitForPath(page, 'left', beta);
  assert.deepEqual(await names(page), ['..', 'Deeper', 'b1']);
  assert.equal(await cursorName(page), '..');

  await cursorTo(page, 'Deeper');
  await page.keyboard.press('Enter');
  await waitForPath(page, 'left', join(beta, 'Deeper'));
  assert.deepEqual(await names(page), ['..']);

  await page.keyboard.press('Backspace');
  await waitForPath(page, 'left', beta);
  assert.equal(await cursorName(page), 'Deeper');
  await page.keyboard.press('Backspace');
  await waitForPath(page, 'left', home);
  assert.equal(await cursorName(page), 'Beta');
  // Enter on the up row goes up as well, and the other panel never moved.
  await page.keyboard.press('Home');
  await page.keyboard.press('Enter');
  await waitForPath(page, 'left', root);
  assert.equal(await cursorName(page), 'home');
  assert.equal(await page.inputValue(`${panel('right')} input.path`), home);
});

test('Space on a folder marks it and shows the size of everything under it', async () => {
  const page = await open();
  const bytes = allocatedBytes(join(home, 'Sized'));
  // Three 100,000-byte files and one of 50,000 land in the hundreds of kilobytes.
  assert.ok(bytes >= 350000 && bytes < 1000000, `allocated ${bytes}`);
  await cursorTo(page, 'Sized');
  const row = page.locator(`${panel('left')} .row.cursor`);
  assert.equal(await row.locator('.c-size').textContent(), 'DIR');
  await page.keyboard.press(' ');
  await page.waitForFunction(
    ([sel, text]) => document.querySelector(`${sel} .row.cursor .c-size`)?.textContent === text,
    [panel('left'), `${(bytes / 1000).toFixed(0)} KB`]);
  assert.equal(await cursorName(page), 'Sized');
  assert.match(await row.getAttribute('class'), /\bselected\b/);
  // The other folders keep their placeholder.
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.locator(`${panel('left')} .row.cursor .c-size`).textContent(), 'DIR');
});

test('back and forward walk the folders visited, and a new visit drops the forward ones', async () => {
  const page = await open();
  const alpha = join(home, 'Alpha');
  const inner = join(alpha, 'Inner');
  await cursorTo(page, 'Alpha');
  await page.keyboard.press('Enter');
  await waitForPath(page, 'left', alpha);
  await cursorTo(page, 'Inner');
  await page.keyboard.press('Enter');
  await waitForPath(page, 'left', inner);

  await page.keyboard.press('Alt+ArrowLeft');
  await waitForPath(page, 'left', alpha);
  assert.equal(await cursorName(page), 'Inner');
  await page.keyboard.press('Alt+ArrowLeft');
  await waitForPath(page, 'left', home);
  assert.equal(await cursorName(page), 'Alpha');
  await pressAndStay(page, 'Alt+ArrowLeft', home);

  await page.keyboard.press('Alt+ArrowRight');
  await waitForPath(page, 'left', alpha);
  await page.keyboard.press('Alt+ArrowRight');
  await waitForPath(page, 'left', inner);
  await pressAndStay(page, 'Alt+ArrowRight', inner);

  // Back to Alpha, then up by Backspace: a new visit, so Inner is no longer ahead.
  await page.keyboard.press('Alt+ArrowLeft');
  await waitForPath(page, 'left', alpha);
  await page.keyboard.press('Backspace');
  await waitForPath(page, 'left', home);
  await pressAndStay(page, 'Alt+ArrowRight', home);
  await page.keyboard.press('Alt+ArrowLeft');
  await waitForPath(page, 'left', alpha);
  await page.keyboard.press('Alt+ArrowLeft');
  await waitForPath(page, 'left', home);
  await pressAndStay(page, 'Alt+ArrowLeft', home);
});

test('a 10,000-entry folder keeps only the visible rows and ten beyond each edge in the document', async () => {
  const page = await open();
  const big = join(home, 'Big');
  await cursorTo(page, 'Big');
  await page.keyboard.press('Enter');
  await waitForPath(page, 'left', big);
  const list = page.locator(`${panel('left')} .vlist`);
  const geometry = () => list.evaluate((el) => {
    const slots = [...el.querySelectorAll('.slot')].sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top));
    return {
      scrollTop: el.scrollTop,
      viewport: el.clientHeight,
      rowHeight: parseFloat(slots[0].style.height),
      slots: slots.length,
      rows: el.querySelectorAll('.row').length,
      names: slots.map((s) => s.querySelector('.c-name').textContent),
    };
  });
  // The up row and the 10,000 files.
  const count = BIG_COUNT + 1;
  const expectedRange = (g) => {
    const start = Math.max(0, Math.floor((g.scrollTop - 6) / g.rowHeight) - 10);
    const end = Math.min(count, Math.ceil((g.scrollTop - 6 + g.viewport) / g.rowHeight) + 10);
    return [start, end];
  };

  const top = await geometry();
  assert.ok(top.viewport > 200, `viewport ${top.viewport}`);
  const [s0, e0] = expectedRange(top);
  assert.equal(s0, 0);
  assert.equal(top.slots, e0);
  assert.equal(top.rows, e0);
  assert.equal(top.names[0], '..');
  assert.equal(top.names.at(-1), `f${String(e0 - 2).padStart(5, '0')}`);

  await page.keyboard.press('End');
  await page.waitForFunction((sel) => document.querySelector(`${sel} .row.cursor .c-name`)?.textContent === 'f09999',
    panel('left'));
  const bottom = await geometry();
  const [s1, e1] = expectedRange(bottom);
  assert.ok(bottom.scrollTop > 200000, `scrollTop ${bottom.scrollTop}`);
  assert.equal(e1, count);
  assert.equal(bottom.slots, e1 - s1);
  assert.equal(bottom.rows, e1 - s1);
  assert.equal(bottom.names[0], `f${String(s1 - 1).padStart(5, '0')}`);
  assert.equal(bottom.names.at(-1), 'f09999');
  assert.ok(!bottom.names.includes('..'));
});
