// The photo rescue view over the scriptable fake bridge, with the browser's clock under
// test control: the bridge start, the port warning, approvals, the table's order and
// cells, the keys, and a failed refresh.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { freezeClock, useFakePages } from './harness';

const pages = useFakePages();

interface Seed {
  items?: Array<Record<string, unknown>>;
  /** The bridge as rescue_bridge_info answers before a start. */
  bridge?: Record<string, unknown>;
  /** The port rescue_bridge_start binds (answered after 100 ms). */
  startPort?: number;
}

const MB = 1_000_000;
const item = (key: string, extra: Record<string, unknown> = {}) => ({
  media_key: key, label: key, size_text: '', size_bytes: MB, state: 'pending', approved: false, verdict: '', detail: '', ...extra,
});

/** The page with a scripted rescue store behind the fake; the view is opened with Shift+Ctrl+P. */
async function open(seed: Seed = {}): Promise<Page> {
  const page = await pages.newPage();
  await freezeClock(page);
  await page.addInitScript(() => {
    localStorage.setItem('ovk-session-paths', JSON.stringify({ left: '/home/me', right: '/home/me' }));
  });
  await page.addInitScript((s: Seed) => {
    window.__setupFake = (fake) => {
      fake.addFolder('/home/me', '/home', ['a/', 'b/']);
      const store = { items: s.items ?? [], bridge: s.bridge ?? { running: false, port: 0, token: '', auto_discoverable: false } };
      (window as unknown as { __store: typeof store }).__store = store;
      const count = (st: string) => store.items.filter((i) => i.state === st).length;
      fake.handlers.set('rescue_items', () => structuredClone(store.items));
      fake.handlers.set('rescue_summary', () => ({
        revision: 1, total: store.items.length, pending: count('pending'), queued: count('queued'), verified: count('verified'),
        failed: count('failed'), deleted: count('deleted'), bytes_verified: 0, bytes_deleted: 0,
      }));
      fake.handlers.set('rescue_bridge_info', () => store.bridge);
      fake.handlers.set('rescue_bridge_start', () => {
        const port = s.startPort ?? 8787;
        store.bridge = { running: true, port, token: 'f'.repeat(32), auto_discoverable: [8787, 8788, 8789].includes(port) };
        return store.bridge;
      });
      fake.delays.set('rescue_bridge_start', 100);
      fake.handlers.set('rescue_autostart', () => true);
      fake.handlers.set('rescue_set_autostart', () => null);
      fake.handlers.set('rescue_approve', (a) => {
        let n = 0;
        for (const it of store.items) {
          if (!(a.mediaKeys as string[]).includes(it.media_key as string)) continue;
          if (a.approved && it.state !== 'verified') continue;
          it.approved = a.approved;
          n++;
        }
        return n;
      });
    };
  }, seed);
  await page.goto(pages.url);
  await page.locator('[data-side="left"] .row').first().waitFor();
  await page.keyboard.press('Shift+Control+P');
  await expect.poll(() => view(page).count()).toBe(1);
  return page;
}

const view = (page: Page) => page.getByRole('dialog', { name: 'Google Photos rescue', exact: true });
const status = (page: Page) => view(page).locator('.status').textContent();
const rows = (page: Page) => view(page).locator('.item');
const cells = (page: Page, column: string) => rows(page).locator(column).allTextContents();
const cursorKey = (page: Page) => view(page).locator('.item.cursor').getAttribute('data-key');
const approveCalls = (page: Page) =>
  page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'rescue_approve').map((c) => c.args));

describe('the rescue view', () => {
  it('Start bridge shows "Starting..." and then where it listens, the token and the steps', async () => {
    const page = await open();
    const start = view(page).getByRole('button', { name: 'Start bridge' });
    await start.waitFor();
    expect(await view(page).locator('.steps').count()).toBe(0);
    await start.click();
    await expect.poll(() => status(page)).toBe('Starting...');
    expect(await start.isDisabled()).toBe(true);
    await page.clock.runFor(100);
    await expect.poll(() => status(page)).toBe('Listening on 127.0.0.1:8787. Paste the token into the extension.');
    expect(await view(page).locator('.running').textContent()).toBe('Bridge running on 127.0.0.1:8787');
    expect(await view(page).locator('.token').textContent()).toBe('f'.repeat(32));
    expect(await view(page).locator('.warning').count()).toBe(0);
    const steps = await view(page).locator('.steps li').allTextContents();
    expect(steps.length).toBe(6);
    expect(steps[0].replace(/\s+/g, ' ').trim()).toBe(
      'Load the extension once: download example.org/rescue-extension.zip and unzip it, then open browser://extensions, ' +
        'turn on Developer mode, choose Load unpacked, and pick the unzipped folder.',
    );
    expect(steps[1]).toContain('Open photos.example.org, click');
    expect(await page.evaluate(() => window.__fake.calls.find((c) => c.command === 'rescue_bridge_start')?.args)).toEqual({});
  });

  it('a port the extension does not probe asks for it to be entered', async () => {
    const page = await open({ bridge: { running: true, port: 9000, token: 'abc', auto_discoverable: false } });
    await expect.poll(() => view(page).locator('.warning').textContent()).toBe(
      'The usual ports were busy, so the extension cannot find this app on its own. Enter port 9000 in the extension alongside the token.',
    );
    expect(await view(page).locator('.warning b.port').textContent()).toBe('9000');
  });

  it.each([
    [['v1', 'v2', 'v3'], 'Approve 3 verified for deletion', 'Approved 3 verified items for deletion.'],
    [['v1'], 'Approve 1 verified for deletion', 'Approved 1 verified item for deletion.'],
  ])('approve all over %j', async (keys, label, done) => {
    const page = await open({ items: [...keys.map((k) => item(k, { state: 'verified' })), item('p')] });
    const button = view(page).locator('button.approve');
    await expect.poll(() => button.textContent()).toBe(label);
    await button.click();
    await expect.poll(() => status(page)).toBe(done);
    await expect.poll(() => button.textContent()).toBe('Approve 0 verified for deletion');
    expect(await button.isDisabled()).toBe(true);
    expect(await approveCalls(page)).toEqual([{ mediaKeys: keys, approved: true }]);
  });

  it('Space refuses a pending item, approves a verified one and withdraws it again', async () => {
    const page = await open({ items: [item('p', { size_bytes: 2 * MB }), item('v', { state: 'verified' })] });
    await expect.poll(() => rows(page).count()).toBe(2);
    await page.keyboard.press('Space');
    await expect.poll(() => status(page)).toBe('Only items with a verified local copy can be approved.');
    expect(await approveCalls(page)).toEqual([]);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Space');
    await expect.poll(() => cells(page, '.c-state')).toEqual(['pending', 'approved']);
    await page.keyboard.press('Space');
    await expect.poll(() => cells(page, '.c-state')).toEqual(['pending', 'verified']);
    expect(await approveCalls(page)).toEqual([
      { mediaKeys: ['v'], approved: true },
      { mediaKeys: ['v'], approved: false },
    ]);
  });

  it('largest first, equal sizes in the core order; an empty label shows the key; no failed figure at 0', async () => {
    const page = await open({
      items: [
        item('five-a', { size_bytes: 5 * MB }),
        item('twelve', { size_bytes: 12 * MB, label: '' }),
        item('five-b', { size_bytes: 5 * MB, size_text: '4.8 MB' }),
      ],
    });
    await expect.poll(() => cells(page, '.c-item')).toEqual(['twelve', 'five-a', 'five-b']);
    expect(await cells(page, '.c-size')).toEqual(['12.0 MB', '5.0 MB', '4.8 MB']);
    const labels = await view(page).locator('.meter .label').allTextContents();
    expect(labels).toEqual(['items seen', 'archived & verified', 'safe on disk', 'freed upstream']);
    await page.evaluate(() => {
      (window as unknown as { __store: { items: Array<Record<string, unknown>> } }).__store.items[0].state = 'failed';
    });
    await page.clock.runFor(2000);
    await expect.poll(() => view(page).locator('.meter .label').allTextContents()).toContain('failed checks');
  });

  it('arrows stop at the first and the last row; a click moves the cursor', async () => {
    const page = await open({ items: [item('a', { size_bytes: 3 }), item('b', { size_bytes: 2 }), item('c', { size_bytes: 1 })] });
    await expect.poll(() => cursorKey(page)).toBe('a');
    const panelCursor = () => page.locator('[data-side="left"] .row.cursor .c-name').textContent();
    const panelBefore = await panelCursor();
    await page.keyboard.press('ArrowUp');
    expect(await cursorKey(page)).toBe('a');
    for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowDown');
    await expect.poll(() => cursorKey(page)).toBe('c');
    await rows(page).nth(1).click();
    await expect.poll(() => cursorKey(page)).toBe('b');
    // The panels below never saw the keys.
    expect(await panelCursor()).toBe(panelBefore);
  });

  it('a failed refresh keeps the rows and shows its text; Escape closes', async () => {
    const page = await open({ items: [item('a'), item('b')] });
    await expect.poll(() => rows(page).count()).toBe(2);
    await page.evaluate(() => {
      (window as unknown as { __store: { items: unknown[] } }).__store.items = [];
      window.__fake.failures.set('rescue_items', 'the rescue store is unreadable');
    });
    await page.clock.runFor(2000);
    await expect.poll(() => status(page)).toBe('the rescue store is unreadable');
    expect(await rows(page).count()).toBe(2);
    await page.keyboard.press('Escape');
    await expect.poll(() => view(page).count()).toBe(0);
    const before = await page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'rescue_items').length);
    await page.clock.runFor(6000);
    expect(await page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'rescue_items').length)).toBe(before);
  });

  it('the empty table explains itself; Open photos:// closes the view and shows the library', async () => {
    const page = await open({ bridge: { running: true, port: 8788, token: 'abc', auto_discoverable: true } });
    await expect.poll(() => view(page).locator('.empty').textContent()).toBe(
      'No inventory yet. Follow the numbered steps above: the table fills in once the extension scans your library.',
    );
    await page.evaluate(() => window.__fake.addFolder('photos://', null, ['IMG_1.jpg']));
    await view(page).getByRole('button', { name: 'Open photos:// in the panel' }).click();
    await expect.poll(() => view(page).count()).toBe(0);
    await expect.poll(() => page.locator('[data-side="left"] input.path').inputValue()).toBe('photos://');
    await expect.poll(() => page.locator('.footer .flash').textContent()).toBe('Showing your Photos library.');
  });
});
