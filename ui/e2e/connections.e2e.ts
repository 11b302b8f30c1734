// The connections dialog over the scriptable fake bridge: the volume flow (the core
// would need a real share) and the core's refusals.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useFakePages } from './harness';

const pages = useFakePages();

/** A page whose core holds a volume "NAS" and two remote connections; `script` adjusts the fake. */
async function open(script = ''): Promise<Page> {
  const page = await pages.newPage();
  await page.addInitScript(() => {
    localStorage.setItem('ovk-session-paths', JSON.stringify({ left: '/home/me', right: '/home/me' }));
  });
  await page.addInitScript(`window.__setupFake = (fake) => {
    const rec = (id, name, kind) => ({ id, name, kind, endpoint: '', bucket: 'photos', region: '', host: 'nas.local',
      port: 0, user: 'me', key_path: '', trust_new_host: false, root: '', mount_kind: kind === 'mount' ? 'smb' : '' });
    fake.addFolder('/home/me', '/home', ['a/']);
    fake.addFolder('/run/user/0/gvfs/smb-share:server=nas.local,share=photos', '/run/user/0/gvfs', ['2024/', 'cat.jpg']);
    fake.handlers.set('list_connections', () => [rec('nas', 'NAS', 'mount'), rec('s', 'S', 'sftp'), rec('w', 'W', 'webdav')]);
    fake.handlers.set('connection_has_secret', () => true);
    fake.handlers.set('open_mount', () => '/run/user/0/gvfs/smb-share:server=nas.local,share=photos');
    fake.delays.set('open_mount', 400);
    ${script}
  };`);
  await page.goto(pages.url);
  await page.locator('[data-side="left"] .row').first().waitFor();
  await page.keyboard.press('Control+k');
  await dialog(page).locator('.row').nth(2).waitFor();
  return page;
}

const dialog = (page: Page) => page.getByRole('dialog', { name: 'Connections', exact: true });
const status = (page: Page) => dialog(page).locator('.status');
const calls = (page: Page, command: string) =>
  page.evaluate((c) => window.__fake.calls.filter((x) => x.command === c).map((x) => x.args), command);

describe('connections dialog', () => {
  it('a volume mounts with Mounting... and the three buttons held, then the panel opens its mount point', async () => {
    const page = await open();
    await dialog(page).locator('.row .name').first().click();
    await dialog(page).getByText('Windows and NAS shares. The usual choice.').waitFor();
    await dialog(page).getByRole('button', { name: 'Connect', exact: true }).click();
    await expect.poll(() => status(page).textContent()).toBe('Mounting...');
    for (const name of ['Connect', 'Save & Test', 'Save']) {
      expect(await dialog(page).getByRole('button', { name, exact: true }).isDisabled()).toBe(true);
    }
    expect(await dialog(page).getByRole('button', { name: 'Close', exact: true }).isDisabled()).toBe(false);
    await dialog(page).waitFor({ state: 'detached' });
    await expect.poll(() => page.locator('[data-side="left"] input.path').inputValue()).toBe(
      '/run/user/0/gvfs/smb-share:server=nas.local,share=photos',
    );
    // "Connecting to NAS..." goes once the mount point's listing came.
    await expect.poll(() => page.locator('.footer .flash').count()).toBe(0);
    expect(await calls(page, 'open_mount')).toEqual([{ id: 'nas' }]);
  });

  it('a refused mount shows the text and the dialog stays open', async () => {
    const page = await open(`fake.failures.set('open_mount', 'Authentication failed. Check the username and password.');`);
    await page.keyboard.press('1');
    await expect.poll(() => status(page).textContent()).toBe('Authentication failed. Check the username and password.');
    expect(await dialog(page).count()).toBe(1);
    expect(await dialog(page).getByRole('button', { name: 'Connect', exact: true }).isDisabled()).toBe(false);
  });

  it('a refused reorder goes back to the stored order and shows why', async () => {
    const page = await open(`fake.failures.set('reorder_connections', '/cfg/connections.json: Read-only file system (os error 30)');`);
    const rows = dialog(page).locator('.row');
    const from = (await rows.nth(2).boundingBox())!;
    const to = (await rows.nth(0).boundingBox())!;
    const x = from.x + 60;
    await page.mouse.move(x, from.y + from.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 12; i++) {
      await page.mouse.move(x, from.y + from.height / 2 + ((to.y + 2 - from.y - from.height / 2) * i) / 12);
      await page.waitForTimeout(30);
    }
    await page.waitForTimeout(250);
    await page.mouse.up();
    await expect.poll(() => status(page).textContent()).toBe('/cfg/connections.json: Read-only file system (os error 30)');
    expect(await calls(page, 'reorder_connections')).toEqual([{ ids: ['w', 'nas', 's'] }]);
    await expect.poll(() => dialog(page).locator('.row .name').allTextContents()).toEqual(['NAS', 'S', 'W']);
  });

  it('Escape closes it; a click on the backdrop too', async () => {
    const page = await open();
    await page.keyboard.press('Escape');
    await dialog(page).waitFor({ state: 'detached' });
    await page.keyboard.press('Control+k');
    await dialog(page).waitFor();
    await page.mouse.click(5, 5);
    await dialog(page).waitFor({ state: 'detached' });
  });
});
