// Copy and move, the progress dialog, the badge and the favourites drop-down over the
// scriptable fake bridge, with the browser's clock under test control.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { freezeClock, useFakePages } from './harness';
import type { FakeBridge } from '../src/lib/fakeBridge';

const pages = useFakePages();

type Setup = (fake: FakeBridge) => void;

/**
 * The left panel in /home/me/src (a.txt … e.txt), the right one in /home/me/dst; the
 * fake plans `total_files` = the number of sources and answers ids 1, 2, …; `setup`
 * adds to that.
 */
async function open(setup: Setup = () => {}): Promise<Page> {
  const page = await pages.newPage();
  await freezeClock(page);
  await page.addInitScript(() => {
    localStorage.setItem('ovk-session-paths', JSON.stringify({ left: '/home/me/src', right: '/home/me/dst' }));
    localStorage.setItem('ovk-favs', JSON.stringify(['/home/me/src', '/home/me/dst', '/home/me/other']));
  });
  await page.addInitScript(`window.__setupBase = (fake) => {
    fake.addFolder('/home/me', '/home', ['src/', 'dst/', 'other/']);
    fake.addFolder('/home/me/src', '/home/me', ['a.txt', 'b.txt', 'c.txt', 'd.txt', 'e.txt']);
    fake.addFolder('/home/me/dst', '/home/me', ['a.txt']);
    fake.addFolder('/home/me/other', '/home/me', ['o.txt']);
    let next = 1;
    fake.handlers.set('plan_transfer', (a) => ({ total_files: a.sources.length, total_bytes: 1000, conflicts: [], remote: false }));
    fake.handlers.set('start_transfer', () => next++);
    fake.handlers.set('cancel_transfer', () => null);
  };
  window.__setupFake = (fake) => { window.__setupBase(fake); (${setup.toString()})(fake); };`);
  await page.goto(pages.url);
  await page.locator('[data-side="right"] .row').first().waitFor();
  await expect.poll(() => page.locator('[data-side="left"] input.path').inputValue()).toBe('/home/me/src');
  return page;
}

const left = (page: Page) => page.locator('[data-side="left"]');
const right = (page: Page) => page.locator('[data-side="right"]');
const cursorName = (page: Page) => left(page).locator('.row.cursor .c-name').textContent();
const flash = (page: Page) => page.locator('.footer .flash');
const dialog = (page: Page, title: string) => page.getByRole('dialog', { name: title, exact: true });
const badge = (page: Page) => page.locator('button.badge');
const commands = (page: Page) => page.evaluate(() => window.__fake.calls.map((c) => c.command).filter((c) => !['list_dir', 'list_first_screen', 'rescue_summary', 'start_path'].includes(c)));
const done = (page: Page, payload: Record<string, unknown>) =>
  page.evaluate((p) => window.__fake.emit('transfer-done', { ok: true, cancelled: false, error: null, skipped: 0, ...p }), payload);

/** Which dialog shows at the middle of the title of the dialog titled `title`, and whether the focus is inside it. */
const standing = (page: Page, title: string) =>
  page.evaluate((t) => {
    const box = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.getAttribute('aria-label') === t);
    const r = box?.querySelector('.title')?.getBoundingClientRect();
    const hit = r ? document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) : null;
    return { atTitle: hit?.closest('[role="dialog"]')?.getAttribute('aria-label') ?? null, focusInside: !!box?.contains(document.activeElement) };
  }, title);

async function cursorTo(page: Page, name: string) {
  for (let i = 0; i < 10 && (await cursorName(page)) !== name; i++) await page.keyboard.press('ArrowDown');
  expect(await cursorName(page)).toBe(name);
}

/** F5 (or F6) on the cursor row and OK in the destination dialog. */
async function startCopy(page: Page, name: string, key = 'F5') {
  await cursorTo(page, name);
  await page.keyboard.press(key);
  const title = `${key === 'F5' ? 'Copy' : 'Move'} "${name}.txt" to:`;
  await expect.poll(() => dialog(page, title).count()).toBe(1);
  expect(await dialog(page, title).locator('input').inputValue()).toBe('/home/me/dst');
  await page.keyboard.press('Enter');
  await expect.poll(() => dialog(page, title).count()).toBe(0);
}

describe('copy and move', () => {
  it('a transfer done within 500 ms never shows the progress dialog; its done flash shows at once', async () => {
    const page = await open();
    await startCopy(page, 'a');
    await page.clock.runFor(300);
    await done(page, { id: 1 });
    await expect.poll(() => flash(page).textContent()).toBe('Copy 1 file done');
    await page.clock.runFor(1000);
    expect(await page.locator('[role="dialog"]').count()).toBe(0);
    expect(await badge(page).count()).toBe(0);
    expect(await commands(page)).toEqual(['plan_transfer', 'start_transfer']);
  });

  it('an end event before start_transfer answers: done flash, no dialog, no badge', async () => {
    const page = await open((fake) => {
      fake.handlers.set('start_transfer', () => {
        fake.emit('transfer-done', { id: 1, ok: true, cancelled: false, error: null, skipped: 0 });
        return 1;
      });
      fake.delays.set('start_transfer', 50);
    });
    await startCopy(page, 'b');
    await page.clock.runFor(60);
    await expect.poll(() => flash(page).textContent()).toBe('Copy 1 file done');
    await page.clock.runFor(2000);
    expect(await page.locator('[role="dialog"]').count()).toBe(0);
    expect(await badge(page).count()).toBe(0);
  });

  it('the progress dialog after 500 ms; two transfers, one done, leave the badge at 1', async () => {
    const page = await open();
    await startCopy(page, 'a');
    await page.clock.runFor(499);
    expect(await dialog(page, 'Copy 1 file').count()).toBe(0);
    await page.clock.runFor(2);
    await expect.poll(() => dialog(page, 'Copy 1 file').count()).toBe(1);
    await page.evaluate(() =>
      window.__fake.emit('transfer-progress', { id: 1, done_files: 0, done_bytes: 500, total_files: 1, total_bytes: 1000, current: '/home/me/dst/a.txt' }),
    );
    await expect.poll(() => dialog(page, 'Copy 1 file').textContent()).toContain('500 B of 1.0 KB · 0/1 file');
    await page.getByRole('button', { name: 'Complete in Background' }).click();
    await expect.poll(() => badge(page).locator('.count').textContent()).toBe('1');
    expect(await badge(page).locator('circle.ring').getAttribute('stroke-dasharray')).toBe('47.1 94.2');

    await startCopy(page, 'b');
    await page.clock.runFor(600);
    // The first dialog went to the background; the second opens by itself.
    await expect.poll(() => dialog(page, 'Copy 1 file').count()).toBe(1);
    await page.keyboard.press('Escape');
    await expect.poll(() => badge(page).locator('.count').textContent()).toBe('2');
    await done(page, { id: 1 });
    await expect.poll(() => badge(page).locator('.count').textContent()).toBe('1');
    // The ring now follows the other transfer, which has no progress yet.
    expect(await badge(page).locator('circle.ring').getAttribute('stroke-dasharray')).toBe('0 94.2');
    await badge(page).click();
    await expect.poll(() => dialog(page, 'Copy 1 file').count()).toBe(1);
    // Cancel asks the core and the dialog stays until the end arrives.
    await page.getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => commands(page)).toContain('cancel_transfer');
    await page.clock.runFor(100);
    expect(await dialog(page, 'Copy 1 file').count()).toBe(1);
    await done(page, { id: 2, ok: false, cancelled: true });
    await expect.poll(() => flash(page).textContent()).toBe('Copy 1 file cancelled');
    expect(await dialog(page, 'Copy 1 file').count()).toBe(0);
    expect(await badge(page).count()).toBe(0);
  });

  it('"Copy 5 files done (2 skipped)" and the copied names leave the selection', async () => {
    const page = await open();
    await page.keyboard.press('*');
    await expect.poll(() => left(page).locator('.row.selected').count()).toBe(5);
    await page.keyboard.press('F5');
    await expect.poll(() => dialog(page, 'Copy 5 items to:').count()).toBe(1);
    await page.getByRole('button', { name: 'OK' }).click();
    await page.clock.runFor(10);
    await done(page, { id: 1, skipped: 2 });
    await expect.poll(() => flash(page).textContent()).toBe('Copy 5 files done (2 skipped)');
    await expect.poll(() => left(page).locator('.row.selected').count()).toBe(0);
  });

  it('Cancel in the conflict dialog starts nothing and shows no flash', async () => {
    const page = await open((fake) => {
      fake.handlers.set('plan_transfer', () => ({
        total_files: 1, total_bytes: 5, remote: false,
        conflicts: [{ dest: '/home/me/dst/a.txt', name: 'a.txt', is_dir: false, src_size: 5, src_mtime_ms: 1700000000000, dest_size: 7, dest_mtime_ms: 1600000000000 }],
      }));
    });
    await startCopy(page, 'a');
    const conflict = dialog(page, 'Destination already exists');
    await expect.poll(() => conflict.count()).toBe(1);
    const text = await conflict.textContent();
    expect(text).toContain('Different sizes. These are not the same file.');
    expect(text).toContain('(newer)');
    expect(text).toContain('1 conflicting file · Overwrite replaces the existing file.');
    expect(await conflict.locator('input[type="checkbox"]').isChecked()).toBe(false);
    await conflict.getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => conflict.count()).toBe(0);
    await page.clock.runFor(1000);
    expect(await flash(page).count()).toBe(0);
    expect(await commands(page)).toEqual(['plan_transfer']);
  });

  it('with the progress dialog shown it holds the keys: F5 and arrows wait, Enter presses its button', async () => {
    const page = await open((fake) => {
      let plans = 0;
      fake.handlers.set('plan_transfer', () =>
        plans++ === 0
          ? { total_files: 1, total_bytes: 1000, conflicts: [], remote: false }
          : {
              total_files: 1, total_bytes: 5, remote: false,
              conflicts: [{ dest: '/home/me/dst/a.txt', name: 'a.txt', is_dir: false, src_size: 5, src_mtime_ms: 0, dest_size: 5, dest_mtime_ms: 0 }],
            },
      );
    });
    await startCopy(page, 'b');
    await page.clock.runFor(600);
    await expect.poll(() => dialog(page, 'Copy 1 file').count()).toBe(1);
    await expect.poll(() => standing(page, 'Copy 1 file')).toEqual({ atTitle: 'Copy 1 file', focusInside: true });
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('F5');
    await page.clock.runFor(100);
    expect(await cursorName(page)).toBe('b');
    expect(await commands(page)).toEqual(['plan_transfer', 'start_transfer']);
    // Enter presses the button in focus, Complete in Background: the panels have the keys again.
    await page.keyboard.press('Enter');
    await expect.poll(() => dialog(page, 'Copy 1 file').count()).toBe(0);
    await page.keyboard.press('ArrowUp');
    expect(await cursorName(page)).toBe('a');
    await page.keyboard.press('F5');
    await expect.poll(() => standing(page, 'Copy "a.txt" to:')).toEqual({ atTitle: 'Copy "a.txt" to:', focusInside: true });
    await page.keyboard.press('Enter');
    // The conflict question opens on its default button: Enter keeps both.
    await expect.poll(() => standing(page, 'Destination already exists')).toEqual({ atTitle: 'Destination already exists', focusInside: true });
    await page.keyboard.press('Enter');
    await expect.poll(() => dialog(page, 'Destination already exists').count()).toBe(0);
    await expect.poll(() => commands(page)).toEqual(['plan_transfer', 'start_transfer', 'plan_transfer', 'start_transfer']);
  });

  it('a progress dialog showing up while Settings is open lies below it and leaves it the focus', async () => {
    const page = await open();
    await startCopy(page, 'b');
    await page.keyboard.press('Control+,');
    await expect.poll(() => dialog(page, 'Settings').count()).toBe(1);
    await page.clock.runFor(600);
    await expect.poll(() => dialog(page, 'Copy 1 file').count()).toBe(1);
    expect(await standing(page, 'Settings')).toEqual({ atTitle: 'Settings', focusInside: true });
    // Enter is the Settings dialog's: it closes, and the progress dialog is in sight.
    await page.keyboard.press('Enter');
    await expect.poll(() => dialog(page, 'Settings').count()).toBe(0);
    expect((await standing(page, 'Copy 1 file')).atTitle).toBe('Copy 1 file');
  });

  it('Enter in the uncovered conflict dialog keeps both', async () => {
    const page = await open((fake) => {
      fake.handlers.set('plan_transfer', () => ({
        total_files: 1, total_bytes: 5, remote: false,
        conflicts: [{ dest: '/home/me/dst/a.txt', name: 'a.txt', is_dir: false, src_size: 5, src_mtime_ms: 1000, dest_size: 5, dest_mtime_ms: 1000 }],
      }));
    });
    await startCopy(page, 'a');
    await expect.poll(() => dialog(page, 'Destination already exists').textContent()).toContain('Same size and date.');
    await page.keyboard.press('Enter');
    await expect.poll(() => commands(page)).toEqual(['plan_transfer', 'start_transfer']);
    const args = await page.evaluate(() => window.__fake.calls.find((c) => c.command === 'start_transfer')!.args);
    expect(args.decisions).toEqual({ '/home/me/dst/a.txt': 'keep_both' });
  });
});

describe('the favourites drop-down', () => {
  it('↓ ↓ Enter opens the second favourite; Escape closes it; the panel cursor never moves', async () => {
    const page = await open();
    await cursorTo(page, 'c');
    await left(page).locator('button[title="Favorites"]').click();
    const menu = left(page).locator('.favmenu');
    await expect.poll(() => menu.count()).toBe(1);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    expect(await menu.locator('.fav.current').textContent()).toBe('/home/me/dst');
    expect(await cursorName(page)).toBe('c');
    await page.keyboard.press('Escape');
    await expect.poll(() => menu.count()).toBe(0);
    expect(await cursorName(page)).toBe('c');
    expect(await left(page).locator('input.path').inputValue()).toBe('/home/me/src');

    await left(page).locator('button[title="Favorites"]').click();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await expect.poll(() => menu.count()).toBe(0);
    await expect.poll(() => left(page).locator('input.path').inputValue()).toBe('/home/me/dst');
    expect(await right(page).locator('input.path').inputValue()).toBe('/home/me/dst');
  });
});
