// The windowed list with a 10,000-entry folder over the fake bridge.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { fileURLToPath } from 'node:url';
import type { Browser } from 'playwright-core';
import { launchChromium, newPage, serveDir } from './harness';

let browser: Browser;
let server: { url: string; close: () => Promise<void> };

beforeAll(async () => {
  server = await serveDir(fileURLToPath(new URL('../dist-e2e', import.meta.url)));
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

it('a 10,000-entry folder keeps only the visible rows and ten on each side in the document', async () => {
  const { context, page } = await newPage(browser);
  await page.addInitScript(`window.__setupFake = (fake) => {
    const names = [];
    for (let i = 0; i < 10000; i++) names.push('f' + String(i).padStart(5, '0') + '.txt');
    fake.addFolder('/home/me', null, names);
  };`);
  await page.goto(`${server.url}/e2e/fake.html`);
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
  await context.close();
});
