// The windowed list with a 10,000-entry folder over the fake bridge.
import { expect, it } from 'vitest';
import { useFakePages } from './harness';

const pages = useFakePages();

it('a 10,000-entry folder keeps only the visible rows and ten on each side in the document', async () => {
  const page = await pages.newPage();
  await page.addInitScript(`window.__setupFake = (fake) => {
    const names = [];
    for (let i = 0; i < 10000; i++) names.push('f' + String(i).padStart(5, '0') + '.txt');
    fake.addFolder('/home/me', null, names);
  };`);
  await page.goto(pages.url);
  const list = page.locator('[data-side="left"] .vlist');
  await list.locator('.row').first().waitFor();
  const geometry = () =>
    list.evaluate((el) => {
      const slots = [...el.querySelectorAll('.slot')] as HTMLElement[];
      const tops = slots.map((s) => parseFloat(s.style.top));
      return {
        scrollTop: el.scrollTop,
        viewport: el.clientHeight,
        content: (el.firstElementChild as HTMLElement).offsetHeight,
        count: slots.length,
        first: Math.min(...tops),
        last: Math.max(...tops),
      };
    });
  const g = await geometry();
  const rowHeight = 24;
  expect(g.content).toBe(6 + 10000 * rowHeight + 12);
  expect(g.count).toBe(Math.ceil((g.viewport - 6) / rowHeight) + 10);
  expect(g.first).toBe(6);

  await list.evaluate((el) => (el.scrollTop = 5000));
  await expect
    .poll(async () => (await geometry()).first)
    .toBe(6 + (Math.floor((5000 - 6) / rowHeight) - 10) * rowHeight);
  const mid = await geometry();
  const start = Math.floor((mid.scrollTop - 6) / rowHeight) - 10;
  const end = Math.ceil((mid.scrollTop - 6 + mid.viewport) / rowHeight) + 10;
  expect(mid.count).toBe(end - start);

  // End moves the cursor to the last row, which scrolls so that it sits on the
  // viewport's bottom edge; scrolling to the very end leaves 12 px below it.
  await page.keyboard.press('End');
  await expect.poll(async () => (await geometry()).last).toBe(6 + 9999 * rowHeight);
  const atCursor = await geometry();
  expect(atCursor.scrollTop).toBe(6 + 10000 * rowHeight - atCursor.viewport);
  await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
  const bottom = await geometry();
  expect(bottom.content - (bottom.last + rowHeight)).toBe(12);
  expect(await list.locator('.row.cursor .c-name').textContent()).toBe('f09999');
});

it('keys that arrive during the first paint of a 100,000-entry folder land where the full order puts them', async () => {
  const page = await pages.newPage();
  // Listed backwards, so the first screen is not the listing's head. Right after
  // the folder's reply is taken in (before its full order is made) the page gets
  // type-ahead for a name far beyond the first screen, then two ArrowDowns.
  await page.addInitScript(`window.__setupFake = (fake) => {
    fake.addFolder('/home/me', '/home', ['big/']);
    const names = [];
    for (let i = 99999; i >= 0; i--) names.push('n' + String(i).padStart(6, '0') + '.txt');
    names.push('sub/');
    fake.addFolder('/home/me/big', '/home/me', names);
    const invoke = fake.invoke.bind(fake);
    fake.invoke = (c, a) => invoke(c, a).then((v) => {
      if (c === 'list_dir' && a && a.path === '/home/me/big' && window.__keysAt === undefined) {
        window.__keysAt = 0;
        setTimeout(() => {
          const host = document.querySelector('[data-side="left"]');
          window.__orderingAtKeys = host.hasAttribute('data-ordering');
          window.__rowsAtKeys = host.querySelectorAll('.row').length;
          for (const key of ['n', '0', '6', '2', 'ArrowDown', 'ArrowDown'])
            window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
          window.__keysAt = performance.now();
        }, 0);
      }
      return v;
    });
  };`);
  await page.goto(pages.url);
  const left = page.locator('[data-side="left"]');
  await left.locator('.row .c-name[title="big"]').waitFor();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => (window as unknown as { __keysAt?: number }).__keysAt);
  // The keys came while only the first screen was there.
  expect(await page.evaluate(() => (window as unknown as { __orderingAtKeys: boolean }).__orderingAtKeys)).toBe(true);
  expect(await page.evaluate(() => (window as unknown as { __rowsAtKeys: number }).__rowsAtKeys)).toBeGreaterThan(0);
  await expect.poll(() => left.locator('.row.cursor .c-name').textContent()).toBe('n062002');
  expect(await left.getAttribute('data-ordering')).toBeNull();
  // The rows around the cursor are those of the full order.
  const shown = await left.locator('.row .c-name').allTextContents();
  const at = shown.indexOf('n062002');
  expect(shown.slice(at - 2, at + 3)).toEqual(['n062000', 'n062001', 'n062002', 'n062003', 'n062004']);
});

it('a folder longer than the one before fills the slots the list kept, none built anew', async () => {
  const page = await pages.newPage();
  await page.addInitScript(`window.__setupFake = (fake) => {
    const names = [];
    for (let i = 0; i < 500; i++) names.push('f' + String(i).padStart(5, '0') + '.txt');
    fake.addFolder('/home/me', null, ['big/', 'a.txt']);
    fake.addFolder('/home/me/big', '/home/me', names);
  };`);
  await page.goto(pages.url);
  const list = page.locator('[data-side="left"] .vlist');
  await list.locator('.row').first().waitFor();
  const rowHeight = 24;
  const before = await list.evaluate((el) => {
    const slots = [...el.querySelectorAll('.slot')] as Array<HTMLElement & { kept?: boolean }>;
    for (const s of slots) s.kept = true;
    return {
      viewport: el.clientHeight,
      content: (el.firstElementChild as HTMLElement).offsetHeight,
      slots: slots.length,
      shown: slots.filter((s) => !s.hidden).length,
      rows: el.querySelectorAll('.row').length,
      scrollHeight: el.scrollHeight,
    };
  });
  // Two rows, and the slots of a full viewport and ten beyond, unseen and outside the scrolled height.
  expect(before.rows).toBe(2);
  expect(before.shown).toBe(2);
  expect(before.slots).toBe(Math.ceil((before.viewport - 6) / rowHeight) + 10);
  expect(before.content).toBe(6 + 2 * rowHeight + 12);
  expect(before.scrollHeight).toBe(before.viewport);

  await page.keyboard.press('Enter');
  await list.locator('.row .c-name[title="f00000.txt"]').waitFor();
  const after = await list.evaluate((el) => {
    const slots = [...el.querySelectorAll('.slot')] as Array<HTMLElement & { kept?: boolean }>;
    return {
      slots: slots.length,
      kept: slots.filter((s) => s.kept).length,
      hidden: slots.filter((s) => s.hidden).length,
      rows: el.querySelectorAll('.row').length,
    };
  });
  expect(after).toEqual({ slots: before.slots, kept: before.slots, hidden: 0, rows: before.slots });
});
