// The settings and bookmarks dialogs over the scriptable fake bridge.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useFakePages } from './harness';

const pages = useFakePages();

const FAVS = ['/home/me/a', '/home/me/b', '/srv/c', '/home/me/d/e', '/home/me/f'];

async function open(chooser = 'null', setup = ''): Promise<Page> {
  const page = await pages.newPage();
  await page.addInitScript((favs) => {
    localStorage.setItem('ovk-session-paths', JSON.stringify({ left: '/home/me', right: '/home/me' }));
    localStorage.setItem('ovk-favs', JSON.stringify(favs));
  }, FAVS);
  await page.addInitScript(`window.__setupFake = (fake) => {
    fake.addFolder('/home/me', '/home', ['a/', 'b/']);
    fake.handlers.set('choose_app', () => ${chooser});
    // The automatic update check stays unanswered, so no "last checked" line appears
    // however slowly the page starts.
    fake.updater.checkDelayMs = 3600000;
    ${setup}
  };`);
  await page.goto(pages.url);
  await page.locator('[data-side="left"] .row').first().waitFor();
  return page;
}

const dialog = (page: Page, title: string) => page.getByRole('dialog', { name: title, exact: true });
const stored = (page: Page, key: string) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), key);

describe('settings', () => {
  it('fresh preferences: First Light, Comfortable and Terminal marked; all boxes but hidden files ticked; Enter closes', async () => {
    // The automatic update check starts 2 s after the page; it stays unanswered here,
    // so About shows no check line however long the steps below take.
    const page = await open('null', 'fake.updater.checkDelayMs = 600000;');
    await page.keyboard.press('Control+Comma');
    const d = dialog(page, 'Settings');
    await expect.poll(() => d.count()).toBe(1);
    expect(await d.locator('.card.picked .tname').textContent()).toBe('First Light');
    expect(await d.locator('.seg button.picked').allTextContents()).toEqual(['Comfortable', 'Terminal']);
    expect(await d.locator('.terminal button').allTextContents()).toEqual(['Terminal', 'Other…']);
    const boxes = d.locator('label.check');
    const ticked: Record<string, boolean> = {};
    for (let i = 0; i < (await boxes.count()); i++) {
      ticked[(await boxes.nth(i).locator('.label').textContent()) ?? ''] = await boxes.nth(i).locator('input').isChecked();
    }
    expect(ticked).toEqual({
      'F8 sends files to the Trash': true,
      'Ask before deleting': true,
      'Show hidden files in new panels': false,
      'Sort folders above files': true,
      'Reopen both panels where I left them': true,
      'Show the shortcut strip along the bottom': true,
      'Watch the open folders for changes': true,
    });
    expect(await d.locator('.about').textContent()).toContain('Orvane Kestrune');
    expect(await d.locator('.about .hint').count()).toBe(0);
    await page.keyboard.press('Enter');
    await expect.poll(() => d.count()).toBe(0);
  });

  it('a box writes its preference at once', async () => {
    const page = await open();
    await page.keyboard.press('Control+Comma');
    await dialog(page, 'Settings').getByText('Show hidden files in new panels').click();
    await expect.poll(async () => (await stored(page, 'ovk-prefs'))?.showHidden).toBe(true);
  });

  it('"Other…" stores the chosen application without its trailing "/" and shows it marked', async () => {
    const page = await open("'/usr/share/applications/kitty.desktop/'");
    await page.keyboard.press('Control+Comma');
    const d = dialog(page, 'Settings');
    await d.getByRole('button', { name: 'Other…' }).click();
    await expect.poll(() => d.locator('.terminal button').allTextContents()).toEqual(['Terminal', 'kitty', 'Other…']);
    expect(await d.locator('.terminal button.picked').textContent()).toBe('kitty');
    expect((await stored(page, 'ovk-prefs')).terminalApp).toBe('/usr/share/applications/kitty.desktop');
  });

  it('a cancelled chooser changes nothing', async () => {
    const page = await open('null');
    await page.keyboard.press('Control+Comma');
    const d = dialog(page, 'Settings');
    await d.getByRole('button', { name: 'Other…' }).click();
    await page.waitForTimeout(200);
    expect(await d.locator('.terminal button').allTextContents()).toEqual(['Terminal', 'Other…']);
  });
});

describe('bookmarks', () => {
  it('shows numbered labels; the fourth dragged to the top renumbers and is stored', async () => {
    const page = await open();
    await page.keyboard.press('Control+d');
    const d = dialog(page, 'Bookmarks');
    await expect.poll(() => d.locator('.row').count()).toBe(5);
    const labels = () => d.locator('.row').evaluateAll((rows) => rows.map((r) => [r.querySelector('.badge')!.textContent, r.querySelector('.label')!.textContent]));
    expect(await labels()).toEqual([
      ['1', '~/a'],
      ['2', '~/b'],
      ['3', '/srv/c'],
      ['4', '~/d/e'],
      ['5', '~/f'],
    ]);
    const from = await d.locator('.row').nth(3).boundingBox();
    const to = await d.locator('.row').nth(0).boundingBox();
    await page.mouse.move(from!.x + 40, from!.y + from!.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 12; i++) {
      await page.mouse.move(from!.x + 40, from!.y + from!.height / 2 + ((to!.y + 2 - from!.y - from!.height / 2) * i) / 12);
      await page.waitForTimeout(30);
    }
    await page.waitForTimeout(250);
    await page.mouse.up();
    await expect.poll(() => stored(page, 'ovk-favs')).toEqual(['/home/me/d/e', '/home/me/a', '/home/me/b', '/srv/c', '/home/me/f']);
    await expect.poll(labels).toEqual([
      ['1', '~/d/e'],
      ['2', '~/a'],
      ['3', '~/b'],
      ['4', '/srv/c'],
      ['5', '~/f'],
    ]);
  });
});
