// Paint of a 100,000-entry folder in headless Chromium over the fake bridge: the
// time from the list_dir reply to the first rows in the document, to the frame
// after them and to the full order, the page's JS heap with the listing alone and
// after the paint, a re-read's reply to its next frame, and the frame timing while
// ArrowDown repeats at 30 keys a second.
import { createServer } from 'node:http';
import { readFileSync, statSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const dist = fileURLToPath(new URL('../dist-e2e', import.meta.url));
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = createServer((req, res) => {
  const file = join(dist, normalize(new URL(req.url, 'http://x').pathname));
  try {
    if (!file.startsWith(dist) || !statSync(file).isFile()) throw new Error();
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  } catch {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/e2e/fake.html`;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

const COUNT = 100000;
const runs = [];
let frames;
for (let run = 0; run < 5; run++) {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  await page.addInitScript(`window.__setupFake = (fake) => {
    fake.addFolder('/home/me', '/home', ['big/']);
    const names = [];
    for (let i = 0; i < ${COUNT}; i++) names.push('file' + String(i).padStart(6, '0') + (i % 7 === 0 ? '.jpg' : '.txt'));
    fake.addFolder('/home/me/big', '/home/me', names);
    const invoke = fake.invoke.bind(fake);
    fake.invoke = (c, a) => invoke(c, a).then((v) => {
      if (c === 'list_dir' && a && a.path === '/home/me/big') {
        if (window.__replyAt === undefined) window.__replyAt = performance.now();
        else window.__rereadAt = performance.now();
      }
      return v;
    });
  };`);
  await page.goto(url);
  await page.locator('[data-side="left"] .row').nth(1).waitFor();
  // The heap with nothing of the folder held by the panel, then with one parsed
  // copy of its listing held and nothing derived from it.
  const cdp = await page.context().newCDPSession(page);
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  };
  const heapBase = await heap();
  await page.evaluate(() => (window.__copy = structuredClone(window.__fake.folders.get('/home/me/big'))));
  const heapListing = (await heap()) - heapBase;
  await page.evaluate(() => delete window.__copy);
  await heap();
  await page.evaluate(() => {
    const host = document.querySelector('[data-side="left"]');
    new MutationObserver((_, obs) => {
      if (!host.querySelector('.row .c-name[title^="file"]')) return;
      obs.disconnect();
      window.__rowsAt = performance.now();
      requestAnimationFrame(() => setTimeout(() => (window.__frameAt = performance.now()), 0));
      // The full order is made once the panel leaves its first screen.
      const ordered = () => !host.hasAttribute('data-ordering');
      if (ordered()) window.__orderedAt = performance.now();
      else
        new MutationObserver((_, o) => {
          if (!ordered()) return;
          o.disconnect();
          window.__orderedAt = performance.now();
        }).observe(host, { attributes: true });
    }).observe(host, { subtree: true, childList: true });
  });
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__frameAt !== undefined && window.__orderedAt !== undefined, null, {
    timeout: 60000,
  });
  const t = await page.evaluate(() => ({
    rows: window.__rowsAt - window.__replyAt,
    frame: window.__frameAt - window.__replyAt,
    ordered: window.__orderedAt - window.__replyAt,
    inDom: document.querySelectorAll('[data-side="left"] .row').length,
  }));
  t.heapListing = heapListing;
  t.heapPainted = (await heap()) - heapBase;
  // The key run goes before the re-read, whose full order would otherwise fall into
  // its first frames.
  if (run === 0) {
    frames = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const deltas = [];
          let last = performance.now();
          let handling = 0;
          let keys = 0;
          const tick = (now) => {
            deltas.push(now - last);
            last = now;
            if (deltas.length < 180) requestAnimationFrame(tick);
            else {
              clearInterval(timer);
              resolve({ deltas, handling: handling / keys, keys });
            }
          };
          const timer = setInterval(() => {
            const s = performance.now();
            window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
            handling += performance.now() - s;
            keys++;
          }, 33);
          requestAnimationFrame(tick);
        }),
    );
  }
  // F2 after a file was added (a re-read that changes the rows, as one after an
  // operation does): its reply to the next frame, the whole order made again.
  t.reread = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const folder = window.__fake.folders.get('/home/me/big');
        folder.entries.push({ ...folder.entries[0], name: 'file100000.txt', ext: 'txt' });
        window.__rereadAt = undefined;
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F2', bubbles: true }));
        const poll = () => {
          if (window.__rereadAt === undefined) return setTimeout(poll, 0);
          const at = window.__rereadAt;
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - at), 0));
        };
        poll();
      }),
  );
  runs.push(t);
  await page.context().close();
}
await browser.close();
server.close();

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rows = median(runs.map((r) => r.rows));
const frame = median(runs.map((r) => r.frame));
const ordered = median(runs.map((r) => r.ordered));
const mb = (b) => (b / 1e6).toFixed(1) + ' MB';
const deltas = frames.deltas.slice(1);
const typical = median(deltas);
const dropped = deltas.filter((d) => d > typical * 1.5).length;
console.log(`page_paint: ${COUNT} entries, rows in the document ${runs[0].inDom}`);
console.log(`page_paint: list_dir reply -> first rows in DOM  median ${rows.toFixed(1)} ms`);
console.log(`page_paint: list_dir reply -> next frame         median ${frame.toFixed(1)} ms (goal 100 ms, ratio ${(frame / 100).toFixed(2)})`);
console.log(`page_paint: list_dir reply -> full order made     median ${ordered.toFixed(1)} ms`);
console.log(`page_paint: F2 re-read (one file added) reply -> next frame median ${median(runs.map((r) => r.reread)).toFixed(1)} ms`);
console.log(`page_paint: JS heap: the listing parsed alone ${mb(median(runs.map((r) => r.heapListing)))}, ` +
  `after the paint and the full order ${mb(median(runs.map((r) => r.heapPainted)))}`);
console.log(`page_paint: ArrowDown at 30/s: ${frames.keys} keys, mean handling ${frames.handling.toFixed(2)} ms, ` +
  `frame median ${typical.toFixed(1)} ms, max ${Math.max(...deltas).toFixed(1)} ms, long frames ${dropped}/${deltas.length}`);
