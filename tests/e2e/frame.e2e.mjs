// The page's frame in Chromium over page-server and real folders: dialogs asked for
// while a copy shows its progress (each copy step slowed down as on a slow disk, by the
// test library in OVK_SLOW_FS_LIB) lie on top and hold the focus; Escape leaves
// Settings from a check box that was clicked; the shortcut strip gives way by whole
// items at the two window sizes the program is used at.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cursorTo, dialog, launchBrowser, openPanels, panelSelector as panel, startPageServer } from './page_server.mjs';

const MANY = 300;

let root;
let home;
let server;
let url;
let browser;
let context;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'ovk-frame-'));
  home = join(root, 'home');
  const many = join(home, 'src', 'many');
  mkdirSync(many, { recursive: true });
  mkdirSync(join(home, 'dst'));
  const body = Buffer.alloc(1024, 'x');
  for (let i = 0; i < MANY; i++) writeFileSync(join(many, `f${i}.txt`), body);
  writeFileSync(join(home, 'src', 'keep.txt'), 'keep');
  // 300 files at 200 ms a step take over a minute: the copy still runs when the first
  // test cancels it, however long a loaded machine takes over the dialogs before that.
  ({ server, url } = await startPageServer(home, {
    env: { XDG_DATA_HOME: join(home, '.local', 'share'), LD_PRELOAD: process.env.OVK_SLOW_FS_LIB, OVK_TEST_SLOW_COPY_MS: '200' },
  }));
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


/** A fresh page of `width` × `height` whose left panel shows `left` and right panel `right`. */
async function open(left, right, size = {}) {
  let page;
  ({ context, page } = await openPanels(browser, url, left, right, size));
  return page;
}

test('while a copy of 300 files shows its progress, the dialog holds the keys; Escape, Ctrl+J, Tab and Enter cancel it', async () => {
  const page = await open(join(home, 'src'), join(home, 'dst'));
  await cursorTo(page, 'many');
  await page.keyboard.press('F5');
  await dialog(page, 'Copy "many" to:').waitFor();
  await page.keyboard.press('Enter');
  const progress = dialog(page, `Copy ${MANY} files`);
  await progress.waitFor({ timeout: 20000 });
  const focusIs = (text) => page.waitForFunction((t) => {
    const a = document.activeElement;
    return a?.closest('[role="dialog"]')?.getAttribute('aria-label') === t.title && a.textContent === t.text;
  }, { title: `Copy ${MANY} files`, text }, { timeout: 20000 });
  await focusIs('Complete in Background');

  // The panels' keys do not get past it: no dialog opens, the panels stay put, and
  // the Tab after them goes to its other button.
  for (const key of ['F5', 'F7', 'F8', 'Delete', 'ArrowDown']) await page.keyboard.press(key);
  await page.keyboard.press('Tab');
  await focusIs('Cancel');
  await page.keyboard.press('Shift+Tab');
  await focusIs('Complete in Background');
  await page.keyboard.press('Shift+Tab');
  await focusIs('Cancel');
  const shown = await page.evaluate(() => [...document.querySelectorAll('[role="dialog"]')].map((d) => d.getAttribute('aria-label')));
  assert.deepEqual(shown, [`Copy ${MANY} files`]);

  // Escape sends it to the background; Ctrl+J shows it again, and Cancel stops the copy.
  await page.keyboard.press('Escape');
  await progress.waitFor({ state: 'detached' });
  await page.keyboard.press('Control+j');
  await progress.waitFor();
  await focusIs('Complete in Background');
  await page.keyboard.press('Tab');
  await focusIs('Cancel');
  await page.keyboard.press('Enter');
  await page.waitForFunction((t) => document.querySelector('.footer .flash')?.textContent === t, `Copy ${MANY} files cancelled`);
  assert.equal(readdirSync(join(home, 'src')).includes('many'), true);
});

test('Escape closes Settings after a click on one of its check boxes, and the click took effect', async () => {
  const page = await open(join(home, 'src'), join(home, 'dst'));
  await page.keyboard.press('Control+,');
  const settings = dialog(page, 'Settings');
  await settings.waitFor();
  const box = settings.locator('label', { hasText: 'Show hidden files in new panels' }).locator('input[type="checkbox"]');
  const before = await box.isChecked();
  await box.click();
  assert.equal(await box.isChecked(), !before);
  assert.equal(await page.evaluate(() => document.activeElement?.type), 'checkbox');
  await page.keyboard.press('Escape');
  await settings.waitFor({ state: 'detached' });
  // The keys are the page's again: F7 opens New folder.
  await page.keyboard.press('F7');
  await dialog(page, 'New folder').waitFor();
});

for (const [width, height] of [[1280, 800], [900, 500]]) {
  test(`at ${width} × ${height} the shortcut strip shows whole items only, dropped from its end`, async () => {
    const page = await open(join(home, 'src'), join(home, 'dst'), { width, height });
    await page.locator('.footer .status').waitFor();
    // The strip's text runs on past its box nowhere (no cut, no ellipsis).
    const overflow = await page.locator('.footer .hints').evaluate((h) =>
      ({ scrollWidth: h.scrollWidth, clientWidth: h.clientWidth, ellipsis: getComputedStyle(h).textOverflow }));
    assert.ok(overflow.scrollWidth <= overflow.clientWidth && overflow.ellipsis !== 'ellipsis', `strip cut: ${JSON.stringify(overflow)}`);
    const strip = await page.locator('.footer .hints').evaluate((h) => {
      const box = h.getBoundingClientRect();
      const items = [...h.querySelectorAll('.hint')].map((el) => {
        const r = el.getBoundingClientRect();
        const inside = r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
        const outside = r.right <= box.left || r.left >= box.right || r.top >= box.bottom || r.bottom <= box.top;
        return { text: el.textContent, inside, outside, top: Math.round(r.top) };
      });
      const footer = h.closest('.footer').getBoundingClientRect();
      const status = h.closest('.footer').querySelector('.status').getBoundingClientRect();
      return { items, title: h.title, right: box.right, footerRight: footer.right, statusRight: status.right, left: box.left };
    });
    const cut = strip.items.filter((i) => !i.inside && !i.outside);
    assert.deepEqual(cut, [], `no item shows in part: ${JSON.stringify(strip.items)}`);
    const shown = strip.items.filter((i) => i.inside);
    assert.ok(shown.length >= 3, `some items show: ${JSON.stringify(strip.items)}`);
    // The items shown are the first ones, on one line.
    assert.deepEqual(shown.map((i) => i.text), strip.items.slice(0, shown.length).map((i) => i.text));
    assert.equal(new Set(shown.map((i) => i.top)).size, 1, `one line: ${JSON.stringify(shown)}`);
    assert.ok(strip.left >= strip.statusRight, `the strip lies right of the status: ${JSON.stringify(strip)}`);
    assert.equal(strip.title, strip.items.map((i) => i.text).join(' · '));
    assert.match(strip.title, /^F2 Refresh · F3 View · .* · Alt\+←→ History · Ctrl\+←→ Sync · Ctrl\+J Transfers$/);
    if (width === 900) assert.ok(shown.length < strip.items.length, `items are dropped at 900 px: ${shown.length}`);
  });
}
