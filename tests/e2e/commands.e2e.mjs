// The page's file commands by their keys, in Chromium over page-server and real
// folders: copy with a conflict, move, new folder, rename, the Trash, a permanent
// delete, and the report of a delete the file system partly refuses.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cursorName, cursorTo, dialog, flashIs, launchBrowser, openPanels, panelSelector as panel, startPageServer } from './page_server.mjs';

const NOBODY = 65534;

let root;
let home;
let server;
let url;
let browser;
let context;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'ovk-commands-'));
  home = join(root, 'home');
  mkdirSync(join(home, 'src'), { recursive: true });
  mkdirSync(join(home, 'dst'));
  writeFileSync(join(home, 'src', 'a.txt'), 'incoming bytes');
  writeFileSync(join(home, 'dst', 'a.txt'), 'existing');
  for (const n of ['b.txt', 'm.txt', 't.txt', 'p.txt']) writeFileSync(join(home, 'src', n), n);
  ({ server, url } = await startPageServer(home, { env: { XDG_DATA_HOME: join(home, '.local', 'share') } }));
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

/** A fresh page whose left panel shows `left` and right panel `right`. */
async function open(pageUrl, left, right) {
  let page;
  ({ context, page } = await openPanels(browser, pageUrl, left, right));
  return page;
}

test('F5 onto an existing name: Keep Both leaves the old file and adds "a (2).txt" with the source bytes', async () => {
  const page = await open(url, join(home, 'src'), join(home, 'dst'));
  await cursorTo(page, 'a');
  await page.keyboard.press('F5');
  await dialog(page, 'Copy "a.txt" to:').waitFor();
  assert.equal(await dialog(page, 'Copy "a.txt" to:').locator('input').inputValue(), join(home, 'dst'));
  await page.keyboard.press('Enter');
  const conflict = dialog(page, 'Destination already exists');
  await conflict.waitFor();
  assert.match(await conflict.textContent(), /Different sizes\. These are not the same file\./);
  await conflict.getByRole('button', { name: 'Keep Both' }).click();
  await flashIs(page, 'Copy 1 file done');
  assert.equal(readFileSync(join(home, 'dst', 'a.txt'), 'utf8'), 'existing');
  assert.equal(readFileSync(join(home, 'dst', 'a (2).txt'), 'utf8'), 'incoming bytes');
  // Both panels were read again: the new file shows on the right.
  await page.waitForFunction((sel) => [...document.querySelectorAll(`${sel} .row .c-name`)].some((n) => n.textContent === 'a (2)'), panel('right'));
});

test('F6 moves the cursor file to the other panel', async () => {
  const page = await open(url, join(home, 'src'), join(home, 'dst'));
  await cursorTo(page, 'm');
  await page.keyboard.press('F6');
  await dialog(page, 'Move "m.txt" to:').waitFor();
  await page.keyboard.press('Enter');
  await flashIs(page, 'Move 1 file done');
  assert.equal(existsSync(join(home, 'src', 'm.txt')), false);
  assert.equal(readFileSync(join(home, 'dst', 'm.txt'), 'utf8'), 'm.txt');
});

test('F7 creates a folder and puts the cursor on it; Shift+F6 renames the name before its extension', async () => {
  const page = await open(url, join(home, 'src'), join(home, 'dst'));
  await page.keyboard.press('F7');
  await dialog(page, 'New folder').waitFor();
  await page.keyboard.press('Enter');
  assert.equal(await dialog(page, 'New folder').locator('.err').textContent(), 'Enter a name');
  await page.keyboard.type('Fresh');
  await page.keyboard.press('Enter');
  await flashIs(page, 'Created Fresh');
  await page.waitForFunction((sel) => document.querySelector(`${sel} .row.cursor .c-name`)?.textContent === 'Fresh', panel('left'));
  assert.ok(readdirSync(join(home, 'src')).includes('Fresh'));

  await cursorTo(page, 'b');
  await page.keyboard.press('Shift+F6');
  await dialog(page, 'Rename "b.txt"').waitFor();
  // The field selects "b": typing replaces the name and keeps ".txt".
  await page.keyboard.type('renamed');
  await page.keyboard.press('Enter');
  await flashIs(page, 'Renamed to renamed.txt');
  assert.equal(readFileSync(join(home, 'src', 'renamed.txt'), 'utf8'), 'b.txt');
  assert.equal(existsSync(join(home, 'src', 'b.txt')), false);
});

test('F8 moves to the Trash of the home folder; Ctrl+Alt+Backspace deletes for good', async () => {
  const page = await open(url, join(home, 'src'), join(home, 'dst'));
  await cursorTo(page, 't');
  await page.keyboard.press('F8');
  const trash = dialog(page, 'Move to Trash?');
  await trash.waitFor();
  assert.match(await trash.textContent(), /"t\.txt" will move to the Trash \(recoverable there\)\./);
  await page.keyboard.press('Enter');
  await flashIs(page, 'Moved 1 item to Trash');
  const trashDir = join(home, '.local', 'share', 'Trash');
  assert.equal(readFileSync(join(trashDir, 'files', 't.txt'), 'utf8'), 't.txt');
  assert.match(readFileSync(join(trashDir, 'info', 't.txt.trashinfo'), 'utf8'), /^\[Trash Info\]\nPath=.*t\.txt\n/);
  assert.equal(existsSync(join(home, 'src', 't.txt')), false);

  await cursorTo(page, 'p');
  await page.keyboard.press('Control+Alt+Backspace');
  const permanent = dialog(page, 'Delete permanently?');
  await permanent.waitFor();
  assert.match(await permanent.textContent(), /"p\.txt" will be deleted permanently\. This cannot be undone\./);
  await permanent.getByRole('button', { name: 'Delete permanently' }).click();
  await flashIs(page, 'Deleted 1 item permanently');
  assert.equal(existsSync(join(home, 'src', 'p.txt')), false);
  assert.equal(existsSync(join(trashDir, 'files', 'p.txt')), false);
});

test('a delete the file system partly refuses shows the report, paths from the deleted folder', { skip: process.getuid?.() !== 0 && 'switching to an unprivileged user needs root' }, async () => {
  // The server runs as nobody; the folder's inner part belongs to root, so its files stay.
  const area = join(root, 'area');
  mkdirSync(join(area, 'Doomed', 'kept'), { recursive: true });
  writeFileSync(join(area, 'Doomed', 'gone.txt'), 'x');
  for (let i = 1; i <= 8; i++) writeFileSync(join(area, 'Doomed', 'kept', `f${i}`), 'x');
  for (const p of [area, join(area, 'Doomed'), join(area, 'Doomed', 'gone.txt')]) chownSync(p, NOBODY, NOBODY);
  chmodSync(join(area, 'Doomed', 'kept'), 0o755);
  chmodSync(root, 0o755);
  const other = await startPageServer(area, {
    prefix: ['setpriv', `--reuid=${NOBODY}`, `--regid=${NOBODY}`, '--clear-groups'],
    env: { XDG_DATA_HOME: join(area, '.local', 'share') },
  });
  try {
    const page = await open(other.url, area, area);
    await cursorTo(page, 'Doomed');
    await page.keyboard.press('Control+Alt+Backspace');
    await dialog(page, 'Delete permanently?').waitFor();
    await page.keyboard.press('Enter');
    const report = dialog(page, "Couldn't delete everything");
    await report.waitFor();
    const text = await report.textContent();
    // Eight files in the folder nobody may change, and the two folders that keep them.
    assert.match(text, /(\d+) items couldn't be deleted\. Everything else was deleted\./);
    const failed = Number(/(\d+) items couldn't/.exec(text)[1]);
    assert.ok(failed >= 8, text);
    const rows = await report.locator('li').evaluateAll((lis) => lis.map((li) => [li.children[0].textContent, li.children[1].textContent]));
    assert.equal(rows.length, 6);
    for (const [path, reason] of rows) {
      assert.match(path, /^Doomed(\/|$)/);
      assert.equal(reason, 'Permission denied');
    }
    assert.match(text, new RegExp(`and ${failed - 6} more`));
    assert.equal(existsSync(join(area, 'Doomed', 'gone.txt')), false);
    assert.equal(existsSync(join(area, 'Doomed', 'kept', 'f1')), true);
    await page.keyboard.press('Enter');
    await report.waitFor({ state: 'detached' });
  } finally {
    other.server.kill();
  }
});

test('a name that is not UTF-8 beside the valid name that shows the same: each delete takes its own file', async () => {
  // ff fe and U+FFFD U+FFFD both show as "��"; the first goes to the Trash, the second is
  // deleted for good, and each time exactly the file under the cursor goes.
  const dir = join(home, 'look-alike');
  mkdirSync(dir);
  const raw = Buffer.from([0xff, 0xfe]);
  const valid = Buffer.from('\uFFFD\uFFFD');
  const contents = new Map([[raw.toString('hex'), 'raw bytes'], [valid.toString('hex'), 'valid name']]);
  for (const name of [raw, valid]) writeFileSync(Buffer.concat([Buffer.from(dir + '/'), name]), contents.get(name.toString('hex')));
  const left = () => readdirSync(dir, { encoding: 'buffer' }).map((b) => b.toString('hex')).sort();
  const page = await open(url, dir, join(home, 'dst'));
  await page.waitForFunction((sel) => document.querySelectorAll(`${sel} .row`).length === 3, panel('left'));
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowDown');
  assert.equal(await cursorName(page), '\uFFFD\uFFFD');
  await page.keyboard.press('F8');
  await dialog(page, 'Move to Trash?').waitFor();
  await page.keyboard.press('Enter');
  await flashIs(page, 'Moved 1 item to Trash');
  const remaining = left();
  assert.equal(remaining.length, 1, `one of the two is left: ${remaining}`);
  const trashed = [...contents.keys()].find((k) => k !== remaining[0]);
  const trashFiles = join(home, '.local', 'share', 'Trash', 'files');
  assert.equal(readFileSync(Buffer.concat([Buffer.from(trashFiles + '/'), Buffer.from(trashed, 'hex')]), 'utf8'),
    contents.get(trashed));
  assert.equal(readFileSync(Buffer.concat([Buffer.from(dir + '/'), Buffer.from(remaining[0], 'hex')]), 'utf8'),
    contents.get(remaining[0]));

  await page.waitForFunction((sel) => document.querySelectorAll(`${sel} .row`).length === 2, panel('left'));
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowDown');
  assert.equal(await cursorName(page), '\uFFFD\uFFFD');
  await page.keyboard.press('Control+Alt+Backspace');
  const permanent = dialog(page, 'Delete permanently?');
  await permanent.waitFor();
  await permanent.getByRole('button', { name: 'Delete permanently' }).click();
  await flashIs(page, 'Deleted 1 item permanently');
  assert.deepEqual(left(), []);
  assert.equal(readFileSync(Buffer.concat([Buffer.from(trashFiles + '/'), Buffer.from(trashed, 'hex')]), 'utf8'),
    contents.get(trashed), 'the trashed file is untouched by the second delete');
});
