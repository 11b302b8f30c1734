// The page over the scriptable fake bridge, with the browser's clock under test control.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { freezeClock, useFakePages } from './harness';
import type { FakeBridge } from '../src/lib/fakeBridge';

const pages = useFakePages();

type Setup = (fake: FakeBridge) => void;

/** Opens the page with the fake filled by `setup` (run in the page before it starts). */
async function open(setup: Setup, clock = true): Promise<Page> {
  const page = await pages.newPage();
  if (clock) {
    // Frozen from the start: page time moves only through runFor.
    await freezeClock(page);
  }
  await page.addInitScript(`window.__setupFake = ${setup.toString()};`);
  await page.goto(pages.url);
  await page.locator('[data-side="left"] .row').first().waitFor();
  return page;
}

const standardTree: Setup = (fake) => {
  fake.addFolder('/home/me', '/home', ['Alpha/', 'Beta/', 'Gamma/', 'notes.txt', 'zeta.txt']);
  fake.addFolder('/home/me/Alpha', '/home/me', ['a1.txt', 'a2.txt']);
  fake.addFolder('/home/me/Beta', '/home/me', ['b1.txt']);
  fake.addFolder('/home/me/Gamma', '/home/me', ['g1.txt']);
};

const left = (page: Page) => page.locator('[data-side="left"]');
const cursorName = (page: Page) => left(page).locator('.row.cursor .c-name').textContent();
const pathBar = (page: Page) => left(page).locator('input.path').inputValue();
const flash = (page: Page) => page.locator('.footer .flash');

async function cursorTo(page: Page, name: string) {
  for (let i = 0; i < 10 && (await cursorName(page)) !== name; i++) await page.keyboard.press('ArrowDown');
  expect(await cursorName(page)).toBe(name);
}

describe('reading with the veil', () => {
  it('no veil for a 150 ms read; the veil from 200 ms for a 250 ms read', async () => {
    const page = await open((fake) => {
      fake.addFolder('/home/me', '/home', ['Alpha/', 'Beta/']);
      fake.addFolder('/home/me/Alpha', '/home/me', ['a1.txt']);
      fake.addFolder('/home/me/Beta', '/home/me', ['b1.txt']);
      fake.delays.set('list_dir /home/me/Alpha', 150);
      fake.delays.set('list_dir /home/me/Beta', 250);
    });
    const veil = left(page).locator('.veil');
    await cursorTo(page, 'Alpha');
    await page.keyboard.press('Enter');
    await page.clock.runFor(140);
    expect(await veil.count()).toBe(0);
    await page.clock.runFor(20);
    await expect.poll(() => pathBar(page)).toBe('/home/me/Alpha');
    expect(await veil.count()).toBe(0);
    expect(await cursorName(page)).toBe('..');

    await page.keyboard.press('Backspace');
    await page.clock.runFor(10);
    await cursorTo(page, 'Beta');
    await page.keyboard.press('Enter');
    await page.clock.runFor(190);
    expect(await veil.count()).toBe(0);
    await page.clock.runFor(15);
    await expect.poll(() => veil.count()).toBe(1);
    expect(await veil.textContent()).toContain('Reading /home/me/Beta');
    await page.clock.runFor(50);
    await expect.poll(() => veil.count()).toBe(0);
    expect(await pathBar(page)).toBe('/home/me/Beta');
  });

  it('Enter on A then B with A answering last applies only B', async () => {
    const page = await open((fake) => {
      fake.addFolder('/home/me', '/home', ['Alpha/', 'Beta/']);
      fake.addFolder('/home/me/Alpha', '/home/me', ['from-alpha.txt']);
      fake.addFolder('/home/me/Beta', '/home/me', ['from-beta.txt']);
      fake.delays.set('list_dir /home/me/Alpha', 600);
      fake.delays.set('list_dir /home/me/Beta', 100);
    });
    await cursorTo(page, 'Alpha');
    await page.keyboard.press('Enter');
    // The veil is not up yet (50 ms), so keys still move the cursor.
    await page.clock.runFor(50);
    await page.keyboard.press('ArrowDown');
    expect(await cursorName(page)).toBe('Beta');
    await page.keyboard.press('Enter');
    await page.clock.runFor(1000);
    await expect.poll(() => pathBar(page)).toBe('/home/me/Beta');
    const names = await left(page).locator('.row .c-name').allTextContents();
    expect(names).toEqual(['..', 'from-beta']);
  });

  it('Escape behind the veil stops waiting and ignores the late answer', async () => {
    const page = await open((fake) => {
      fake.addFolder('/home/me', '/home', ['Slow/']);
      fake.addFolder('/home/me/Slow', '/home/me', ['late.txt']);
      fake.delays.set('list_dir /home/me/Slow', 5000);
    });
    await cursorTo(page, 'Slow');
    await page.keyboard.press('Enter');
    await page.clock.runFor(100);
    await page.keyboard.press('Escape');
    // Before the veil shows, Escape leaves the read alone.
    expect(await flash(page).count()).toBe(0);
    await page.clock.runFor(150);
    await expect.poll(() => left(page).locator('.veil').count()).toBe(1);
    await page.keyboard.press('Escape');
    await expect.poll(() => flash(page).textContent()).toBe('Stopped waiting; still in /home/me');
    expect(await left(page).locator('.veil').count()).toBe(0);
    expect(await pathBar(page)).toBe('/home/me');
    await page.clock.runFor(6000);
    expect(await pathBar(page)).toBe('/home/me');
    expect(await left(page).locator('.row .c-name').allTextContents()).toEqual(['..', 'Slow']);
  });
});

describe('re-reads', () => {
  it('keep cursor, selection and sizes, and mutate no DOM when nothing changed', async () => {
    const page = await open((fake) => {
      fake.addFolder('/home/me', '/home', ['Alpha/', 'Beta/', 'notes.txt', 'zeta.txt']);
      fake.dirSizes.set('/home/me/Alpha', { files: 3, bytes: 4200 });
    });
    await cursorTo(page, 'Alpha');
    await page.keyboard.press(' ');
    await expect.poll(() => left(page).locator('.row.cursor .c-size').textContent()).toBe('4.2 KB');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    expect(await cursorName(page)).toBe('notes');

    await page.evaluate(() => {
      const host = document.querySelector('[data-side="left"]') as Element;
      (window as unknown as { __mutations: number }).__mutations = 0;
      new MutationObserver((m) => {
        (window as unknown as { __mutations: number }).__mutations += m.length;
      }).observe(host, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    // The automatic re-read comes after 4 s (the folder read in about 1 ms).
    await page.clock.runFor(4100);
    const reads = await page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'list_dir').length);
    expect(reads).toBeGreaterThanOrEqual(2);
    expect(await page.evaluate(() => (window as unknown as { __mutations: number }).__mutations)).toBe(0);

    await page.evaluate(() => {
      const f = window.__fake.folders.get('/home/me')!;
      f.entries.unshift(window.__fakeEntry('Aardvark/'));
    });
    await page.clock.runFor(4100);
    await expect.poll(() => left(page).locator('.row .c-name').allTextContents()).toEqual([
      '..', 'Aardvark', 'Alpha', 'Beta', 'notes', 'zeta',
    ]);
    expect(await cursorName(page)).toBe('notes');
    expect(await left(page).locator('.row.selected .c-name').allTextContents()).toEqual(['Alpha']);
    expect(await left(page).locator('.row', { hasText: 'Alpha' }).locator('.c-size').textContent()).toBe('4.2 KB');
  });
});

describe('typing and marking', () => {
  it('type-ahead held while entering a folder lands once it shows', async () => {
    const page = await open((fake) => {
      fake.addFolder('/home/me', '/home', ['Docs/']);
      fake.addFolder('/home/me/Docs', '/home/me', ['alpha.txt', 'report.txt', 'zulu.txt']);
      fake.delays.set('list_dir /home/me/Docs', 400);
    });
    await cursorTo(page, 'Docs');
    await page.keyboard.press('Enter');
    await page.keyboard.type('rep');
    await page.clock.runFor(500);
    await expect.poll(() => cursorName(page)).toBe('report');
  });

  it('status line counts and the flash clears on the next key but not on Shift', async () => {
    const page = await open(standardTree);
    await expect.poll(() => page.locator('.footer .status').textContent()).toBe('5 items · 0 B');
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.__fake.emit('menu', 'nothing'));
    await cursorTo(page, 'notes');
    await page.keyboard.press('Shift+ArrowDown');
    await expect.poll(() => page.locator('.footer .status').textContent()).toBe('1 selected · 0 B');
    await page.keyboard.press('Enter');
    await expect.poll(() => flash(page).count()).toBe(0);
    expect(await page.evaluate(() => window.__fake.opened)).toEqual(['/home/me/zeta.txt']);
    // /home is not in the tree: the read fails with a flash and the error line,
    // and the path bar returns to the folder still shown.
    await page.keyboard.press('Backspace');
    await page.clock.runFor(10);
    await expect.poll(() => flash(page).textContent()).toContain('/home: No such file or directory');
    await expect.poll(() => left(page).locator('.error').textContent()).toContain('/home: No such file');
    expect(await pathBar(page)).toBe('/home/me');
    await page.keyboard.down('Shift');
    await page.keyboard.up('Shift');
    await expect.poll(() => flash(page).count()).toBe(1);
    await page.keyboard.press('ArrowUp');
    await expect.poll(() => flash(page).count()).toBe(0);
  });
});

describe('layout', () => {
  it('the divider holds between 20 and 80 per cent', async () => {
    const page = await open(standardTree, false);
    const divider = page.locator('.divider');
    const box = (await divider.boundingBox())!;
    await page.mouse.move(box.x + 3, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(2, box.y + 100);
    await page.mouse.up();
    const width = await page.evaluate(() => (document.querySelector('.pane') as HTMLElement).style.width);
    expect(width).toBe('20%');
    const moved = (await divider.boundingBox())!;
    await page.mouse.move(moved.x + 3, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(1279, box.y + 100);
    await page.mouse.up();
    expect(await page.evaluate(() => (document.querySelector('.pane') as HTMLElement).style.width)).toBe('80%');
  });

  it('first start seeds the favourites and the star toggles the folder', async () => {
    const page = await open(standardTree, false);
    await expect.poll(() => page.evaluate(() => localStorage.getItem('ovk-favs'))).toBe('["/home/me/Desktop","/home/me"]');
    const star = left(page).locator('button.star');
    await expect.poll(() => star.getAttribute('class')).toMatch(/on/);
    await star.click();
    await expect.poll(() => star.getAttribute('class')).not.toMatch(/on/);
    await left(page).locator('button[title="Favorites"]').click();
    expect(await left(page).locator('.favmenu .fav').allTextContents()).toEqual(['/home/me/Desktop']);
  });
});

describe('the footer', () => {
  // Whether an element's text is cut (wider than its box), and its box's right edge.
  const measure = (page: Page, sel: string) =>
    page.locator(sel).evaluate((el) => ({
      text: el.textContent,
      cut: el.scrollWidth > el.clientWidth,
      right: el.getBoundingClientRect().right,
      title: (el as HTMLElement).title,
      ellipsis: getComputedStyle(el).textOverflow,
    }));
  // The strip's items: how many show whole, and the texts of those that show only in part.
  const strip = (page: Page) =>
    page.locator('.footer .hints').evaluate((h) => {
      const box = h.getBoundingClientRect();
      const items = [...h.querySelectorAll('.hint')].map((el) => ({ text: el.textContent ?? '', r: el.getBoundingClientRect() }));
      const inside = (r: DOMRect) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
      const outside = (r: DOMRect) => r.right <= box.left || r.left >= box.right || r.top >= box.bottom || r.bottom <= box.top;
      return {
        shown: items.filter((i) => inside(i.r)).length,
        total: items.length,
        cut: items.filter((i) => !inside(i.r) && !outside(i.r)).map((i) => i.text),
      };
    });

  it.each([
    [1280, 800],
    [900, 500],
  ])('at %i × %i the flash shows whole and the shortcut strip gives way', async (width, height) => {
    const deep = '/home/me/' + 'a-rather-long-folder-name/'.repeat(3) + 'Gone';
    const page = await open((fake) => {
      fake.addFolder('/home/me', '/home', ['Slow/', 'Gone/']);
      fake.addFolder('/home/me/Slow', '/home/me', ['late.txt']);
      fake.delays.set('list_dir /home/me/Slow', 5000);
    });
    await page.setViewportSize({ width, height });
    await cursorTo(page, 'Slow');
    await page.keyboard.press('Enter');
    await page.clock.runFor(250);
    await expect.poll(() => left(page).locator('.veil').count()).toBe(1);
    await page.keyboard.press('Escape');
    await expect.poll(() => flash(page).textContent()).toBe('Stopped waiting; still in /home/me');
    const stopped = await measure(page, '.footer .flash');
    expect(stopped.cut).toBe(false);
    expect(stopped.title).toBe('Stopped waiting; still in /home/me');
    const hints = await measure(page, '.footer .hints');
    expect(hints.right).toBeLessThanOrEqual(width);
    expect((await strip(page)).cut).toEqual([]);

    // A failed read flashes the core's whole message.
    await page.locator('[data-side="left"] input.path').fill(deep);
    await page.locator('[data-side="left"] input.path').press('Enter');
    const message = `${deep}: No such file or directory (os error 2)`;
    await expect.poll(() => flash(page).textContent()).toBe(message);
    expect((await measure(page, '.footer .flash')).cut).toBe(false);
    // The strip drops whole items rather than the message being cut.
    const given = await strip(page);
    expect(given.cut).toEqual([]);
    expect(given.shown).toBeLessThan(given.total);
  });

  it('a flash wider than the whole footer is cut with an ellipsis and keeps its text in the tooltip', async () => {
    const page = await open((fake) => {
      fake.addFolder('/home/me', '/home', ['x.txt']);
    });
    await page.setViewportSize({ width: 900, height: 500 });
    const path = '/home/me/' + 'very-long-name-'.repeat(12) + 'end';
    await page.locator('[data-side="left"] input.path').fill(path);
    await page.locator('[data-side="left"] input.path').press('Enter');
    const message = `${path}: No such file or directory (os error 2)`;
    await expect.poll(() => flash(page).getAttribute('title')).toBe(message);
    const f = await measure(page, '.footer .flash');
    expect(f.cut).toBe(true);
    expect(f.ellipsis).toBe('ellipsis');
    expect(f.right).toBeLessThanOrEqual(900);
  });
});

describe('F4', () => {
  it('without an editor to hand the file to, opens it with the default app and says so', async () => {
    const page = await open((fake) => {
      fake.addFolder('/home/me', '/home', ['Alpha/', 'notes.txt']);
      fake.failures.set('open_in_editor /home/me/notes.txt', 'no editor');
    });
    await cursorTo(page, 'notes');
    await page.keyboard.press('F4');
    await expect.poll(() => flash(page).textContent()).toBe('Opened with the default app');
    expect(await page.evaluate(() => window.__fake.opened)).toEqual(['/home/me/notes.txt']);
  });
});
