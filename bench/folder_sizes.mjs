// Calculate Folder Sizes in the real page over the real core, timed from choosing the
// menu item to the summary in the footer, against `du -s` run once per folder.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, startPageServer } from '../tests/e2e/page_server.mjs';

const FOLDERS = Number(process.env.OVK_BENCH_FOLDERS ?? 200);
const FILES = Number(process.env.OVK_BENCH_FILES ?? 50);
const RUNS = Number(process.env.OVK_BENCH_RUNS ?? 7);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];

const root = mkdtempSync(join(tmpdir(), 'ovk-bench-sizes-'));
const home = join(root, 'home');
const tree = join(home, 'tree');
const names = [];
for (let i = 0; i < FOLDERS; i++) {
  const name = `d${String(i).padStart(4, '0')}`;
  names.push(name);
  mkdirSync(join(tree, name, 'sub'), { recursive: true });
  for (let f = 0; f < FILES; f++) {
    writeFileSync(join(tree, name, f % 5 === 0 ? 'sub' : '', `f${f}.bin`), Buffer.alloc((i * 37 + f * 101) % 9000, 1));
  }
}

const { server, url } = await startPageServer(home);
const browser = await launchBrowser();
try {
  const origin = new URL(url).origin;
  const token = new URLSearchParams(new URL(url).hash.slice(1)).get('token');
  const route = (method, path, body) =>
    fetch(`${origin}${path}`, {
      method,
      headers: { 'x-ovk-page-token': token, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    }).then((r) => r.json());
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript((paths) => localStorage.setItem('ovk-session-paths', JSON.stringify(paths)), { left: tree, right: home });
  await page.goto(url);
  await page.waitForFunction((p) => document.querySelector('.panel[data-side="left"] input.path')?.value === p &&
    document.querySelectorAll('.panel[data-side="left"] .row').length > 1, tree);

  // One run: the menu of the folder, its item chosen, until the summary shows.
  const ours = async () => {
    let rid = (await route('GET', '/test/menu'))?.rid ?? 0;
    await page.locator('.panel[data-side="left"] .row').first().click({ button: 'right' });
    for (let menu = null; !(menu && menu.rid > rid && menu.shown); ) menu = await route('GET', '/test/menu');
    await page.evaluate(() => {
      window.__sized = new Promise((resolve) => {
        const seen = new MutationObserver(() => {
          if (document.querySelector('.footer .flash')?.textContent?.includes(' on disk. Largest: ')) {
            seen.disconnect();
            resolve(performance.now());
          }
        });
        seen.observe(document.querySelector('.footer'), { subtree: true, childList: true, characterData: true });
      });
    });
    const start = await page.evaluate(() => performance.now());
    await route('POST', '/test/menu_pick', { path: ['Calculate Folder Sizes'] });
    const end = await page.evaluate(() => window.__sized);
    await page.keyboard.press('ArrowDown'); // clears the flash for the next run
    return end - start;
  };
  const du = () => {
    const start = performance.now();
    for (const n of names) execFileSync('du', ['-s', join(tree, n)], { stdio: ['ignore', 'ignore', 'inherit'] });
    return performance.now() - start;
  };

  await ours();
  du();
  const oursMs = [];
  const duMs = [];
  for (let i = 0; i < RUNS; i++) {
    oursMs.push(await ours());
    duMs.push(du());
  }
  const a = median(oursMs);
  const b = median(duMs);
  console.log(`Calculate Folder Sizes over ${FOLDERS} folders of ${FILES} files: ${a.toFixed(1)} ms; ` +
    `du -s of each: ${b.toFixed(1)} ms; ratio ${(a / b).toFixed(2)} (goal <= 1.0)`);
} finally {
  await browser.close();
  server.kill();
  rmSync(root, { recursive: true, force: true });
}
