// The update flow in the page over the fake bridge, with the browser's clock under test
// control: the schedule, the footer's notice and the relaunch marker.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { freezeClock, useFakePages } from './harness';
import type { FakeBridge } from '../src/lib/fakeBridge';

const pages = useFakePages();

type Setup = (fake: FakeBridge) => void;
const START = new Date('2026-01-05T10:00:00').getTime();

async function open(setup: Setup): Promise<Page> {
  const page = await pages.newPage();
  await freezeClock(page, START + 10);
  await page.addInitScript(`window.__setupFake = ${setup.toString()};`);
  await page.goto(pages.url);
  await page.locator('[data-side="left"] .row').first().waitFor();
  return page;
}

const home: Setup = (fake) => {
  fake.addFolder('/home/me', '/home', ['Alpha/', 'notes.txt']);
};

const calls = (page: Page, command: string) =>
  page.evaluate((c) => window.__fake.calls.filter((x) => x.command === c).length, command);
const notice = (page: Page) => page.locator('.footer .update-notice');
const focusWindow = (page: Page) => page.evaluate(() => window.dispatchEvent(new Event('focus')));

describe('the update schedule', () => {
  it('a focus in the first 2000 ms checks at once and the 2000 ms check still runs; then every 6 hours or when stale', async () => {
    const page = await open(home);
    await page.clock.runFor(990);  // 1000 ms after start
    expect(await calls(page, 'shell:update_check')).toBe(0);
    await focusWindow(page);
    await expect.poll(() => calls(page, 'shell:update_check')).toBe(1);
    await page.clock.runFor(1100);
    await expect.poll(() => calls(page, 'shell:update_check')).toBe(2);

    await page.clock.runFor(3 * 3600_000);  // three hours on: not stale
    await focusWindow(page);
    expect(await calls(page, 'shell:update_check')).toBe(2);
    await page.clock.runFor(3 * 3600_000);  // the six-hour interval
    await expect.poll(() => calls(page, 'shell:update_check')).toBe(3);

    // The machine slept: wall time jumps past six hours without the timers firing.
    await page.clock.setSystemTime(START + 10 + 12 * 3600_000 + 2000);
    await focusWindow(page);
    await expect.poll(() => calls(page, 'shell:update_check')).toBe(4);
  });
});

describe('the footer notice', () => {
  it('offers the update, then shows 0 % through a download without a length', async () => {
    const page = await open((fake) => {
      fake.addFolder('/home/me', '/home', ['Alpha/', 'notes.txt']);
      fake.updater.checks = [{ version: '0.9.20' }];
      fake.updater.installPlan = { chunks: [100, 100, 100], stepMs: 1000 };
    });
    await page.clock.runFor(2000);
    await expect.poll(() => notice(page).textContent()).toBe('0.9.20 is ready. Restart to update');
    await notice(page).getByRole('button', { name: 'Restart to update' }).click();
    await expect.poll(() => notice(page).textContent()).toBe('Updating to 0.9.20… 0%');
    await page.clock.runFor(2000);
    expect(await notice(page).textContent()).toBe('Updating to 0.9.20… 0%');
    await page.clock.runFor(3000);
    await expect.poll(() => page.evaluate(() => window.__fake.opened.includes('restart'))).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem('ovk-relaunched-for-update'))).toBe('1');
  });

  it('a manual check from the menu says up to date; a failed install says why', async () => {
    const page = await open((fake) => {
      fake.addFolder('/home/me', '/home', ['Alpha/', 'notes.txt']);
      fake.updater.checks = [null, { version: '0.9.21' }];
      fake.updater.installPlan = { contentLength: 10, chunks: [5], error: 'the download was cut short' };
    });
    await page.evaluate(() => window.__fake.emit('menu', 'check-updates'));
    await expect.poll(() => page.locator('.footer .flash').textContent()).toBe('Orvane Kestrune is up to date.');
    await page.evaluate(() => window.__fake.emit('menu', 'check-updates'));
    await expect.poll(() => notice(page).textContent()).toBe('0.9.21 is ready. Restart to update');
    await notice(page).getByRole('button').click();
    await expect.poll(() => page.locator('.footer .flash').textContent()).toBe(
      'Update failed: the download was cut short',
    );
    expect(await notice(page).textContent()).toBe('0.9.21 is ready. Restart to update');
  });
});

describe('the relaunch marker', () => {
  it.each([
    ['1', null, 1],
    ['2', '2', 0],
  ])('marker %j: left as %j, bring_to_front called %i times', async (stored, left, fronts) => {
    const page = await open(
      new Function(
        'fake',
        `fake.addFolder('/home/me', '/home', ['Alpha/']); localStorage.setItem('ovk-relaunched-for-update', ${JSON.stringify(stored)});`,
      ) as Setup,
    );
    await expect.poll(() => calls(page, 'bring_to_front')).toBe(fronts);
    expect(await page.evaluate(() => localStorage.getItem('ovk-relaunched-for-update'))).toBe(left);
  });
});
