// The file viewer in Chromium over page-server and real files: text and hex from one
// slice read, an SVG and an archive entry as images, audio, a video seeking by byte
// ranges, a PDF drawn on canvas whose script stays inert, and an HTML page that runs
// nothing and fetches nothing: every address it names is a loopback counter.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, startPageServer } from './page_server.mjs';

let root;
let home;
let server;
let url;
let browser;
let context;
let counter;
let counted = [];
let counterUrl;

/** A one-page PDF with a JavaScript open action that would call the counter. */
function pdfWithScript(target) {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R /OpenAction 5 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>',
    null,
    `<< /S /JavaScript /JS (app.launchURL\\("${target}/pdf-js"\\); this.submitForm\\("${target}/pdf-form"\\);) >>`,
  ];
  const stream = '0 0 1 rg 20 20 160 160 re f';
  objects[3] = `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`;
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

before(async () => {
  counter = createServer((req, res) => {
    counted.push(req.url);
    res.writeHead(200, { 'content-type': 'image/png' });
    res.end();
  });
  await new Promise((r) => counter.listen(0, '127.0.0.1', r));
  counterUrl = `http://127.0.0.1:${counter.address().port}`;

  root = mkdtempSync(join(tmpdir(), 'ovk-viewer-'));
  home = join(root, 'home');
  const dir = join(home, 'files');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'notes.txt'), Buffer.alloc(3_000_000, 'abcdefghij\n'));
  const bin = Buffer.alloc(300, 0x41);
  bin[100] = 0;
  writeFileSync(join(dir, 'data.bin'), bin);
  writeFileSync(join(dir, 'logo.svg'),
    '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="#0a0"/></svg>');
  writeFileSync(join(dir, 'page.html'), `<!doctype html><html><body>
    <p id="p">static text</p>
    <script>document.getElementById('p').textContent = 'script ran'; fetch('${counterUrl}/script');</script>
    <img src="${counterUrl}/remote.png">
    <a id="link" href="${counterUrl}/link" style="font-size:40px">a link</a>
    </body></html>`);
  writeFileSync(join(dir, 'doc.pdf'), pdfWithScript(counterUrl));
  execFileSync('convert', ['-size', '40x30', 'xc:red', join(root, 'photo.png')]);
  execFileSync('zip', ['-q', '-j', join(dir, 'pics.zip'), join(root, 'photo.png')]);
  const gst = (...args) => execFileSync('gst-launch-1.0', ['-q', ...args], { stdio: 'ignore' });
  gst('audiotestsrc', 'num-buffers=400', '!', 'audioconvert', '!', 'audio/x-raw,format=S16LE', '!', 'wavenc', '!', 'filesink', `location=${join(dir, 'tone.wav')}`);
  gst('videotestsrc', 'num-buffers=150', '!', 'video/x-raw,width=160,height=120,framerate=30/1', '!', 'vp8enc',
    'keyframe-max-dist=15', '!', 'webmmux', '!', 'filesink', `location=${join(dir, 'clip.webm')}`);

  ({ server, url } = await startPageServer(home));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  server?.kill();
  await new Promise((r) => counter?.close(r));
  rmSync(root, { recursive: true, force: true });
});

afterEach(async () => {
  await context?.close();
  context = undefined;
});

const viewer = (page) => page.locator('.viewer');
const notice = (page) => page.locator('.viewer .notice.trunc');

async function open(folder = join(home, 'files')) {
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const requests = [];
  page.on('requestfinished', (r) => requests.push(r.url()));
  await page.addInitScript((p) => localStorage.setItem('ovk-session-paths', JSON.stringify({ left: p, right: p })), folder);
  await page.goto(url);
  await page.waitForFunction((p) => document.querySelector('.panel[data-side="left"] input.path')?.value === p &&
    document.querySelectorAll('.panel[data-side="left"] .row').length > 1, folder);
  return { page, requests };
}

async function view(page, name) {
  await page.keyboard.press('Home');
  const cursor = () => page.locator('.panel[data-side="left"] .row.cursor .c-name').getAttribute('title');
  for (let i = 0; i < 20 && (await cursor()) !== name; i++) await page.keyboard.press('ArrowDown');
  assert.equal(await cursor(), name);
  await page.keyboard.press('F3');
  await viewer(page).waitFor();
}

const activeMode = (page) => page.locator('.viewer .mode.active').textContent();

test('a large text file: the first mebibyte, its notice; "2" dumps 8192 lines; Escape closes', async () => {
  const { page } = await open();
  await view(page, 'notes.txt');
  assert.equal(await activeMode(page), '1 Text');
  await page.waitForFunction(() => document.querySelector('.viewer pre.text')?.textContent.length === 1048576);
  assert.equal(await notice(page).textContent(), 'Showing the first 1.0 MB of 3.0 MB.');
  // Laid out in runs, of which the ones out of view are skipped: a selection of the whole
  // block still holds every character of it, and a part of it exactly that part.
  const selected = await page.locator('.viewer pre.text').evaluate((pre) => {
    const sel = getSelection();
    sel.selectAllChildren(pre);
    const all = sel.toString();
    const runs = pre.children;
    const range = document.createRange();
    range.setStart(runs[0].firstChild, 5);
    range.setEnd(runs[runs.length - 1].firstChild, 3);
    sel.removeAllRanges();
    sel.addRange(range);
    const part = sel.toString();
    sel.removeAllRanges();
    const text = pre.textContent;
    const lastStart = text.length - runs[runs.length - 1].textContent.length;
    return { runs: runs.length, whole: all === text, part: part === text.slice(5, lastStart + 3) };
  });
  assert.ok(selected.runs > 1, `${selected.runs} runs`);
  assert.ok(selected.whole, 'the selection of the whole block differs from its text');
  assert.ok(selected.part, 'a selection across runs is not the text between its ends');
  await page.keyboard.press('2');
  assert.equal(await notice(page).textContent(), 'Showing the first 131 KB of 3.0 MB.');
  const lines = await page.locator('.viewer pre.hex').evaluate((e) => e.textContent.split('\n'));
  assert.equal(lines.length, 8192);
  assert.equal(lines[0], '00000000  61 62 63 64 65 66 67 68  69 6a 0a 61 62 63 64 65  abcdefghij.abcde');
  // A window narrower than a line scrolls the dump sideways instead of cutting its lines.
  await page.setViewportSize({ width: 420, height: 600 });
  const wide = await page.locator('.viewer pre.hex').evaluate((pre) => [pre.scrollWidth, pre.clientWidth]);
  assert.ok(wide[0] > wide[1] + 100, `scroll width ${wide[0]}, client width ${wide[1]}`);
  await page.keyboard.press('Escape');
  await viewer(page).waitFor({ state: 'detached' });
});

test('a file with a NUL opens in hex; an svg as an image and "1" shows its source', async () => {
  const { page } = await open();
  await view(page, 'data.bin');
  await page.waitForFunction(() => document.querySelector('.viewer .mode.active')?.textContent === '2 Hex');
  await page.keyboard.press('q');
  await viewer(page).waitFor({ state: 'detached' });
  await view(page, 'logo.svg');
  assert.equal(await activeMode(page), '3 Image');
  await page.waitForFunction(() => document.querySelector('.viewer img')?.naturalWidth === 64);
  await page.keyboard.press('1');
  await page.waitForFunction(() => document.querySelector('.viewer pre.text')?.textContent.startsWith('<svg'));
});

test('an image inside a zip is extracted and shown from the copy', async () => {
  const { page } = await open(join(home, 'files', 'pics.zip!'));
  await view(page, 'photo.png');
  assert.equal(await activeMode(page), '3 Image');
  await page.waitForFunction(() => document.querySelector('.viewer img')?.naturalWidth === 40);
  const src = await page.locator('.viewer img').getAttribute('src');
  assert.ok(!decodeURIComponent(src).includes('.zip!'), src);
});

test('audio plays from the file; a video seeks by byte ranges and follows the zoom', async () => {
  const { page } = await open();
  await view(page, 'tone.wav');
  await page.waitForFunction(() => { const a = document.querySelector('.viewer audio'); return a && a.readyState >= 1 && a.duration > 0; });
  await page.keyboard.press('Escape');
  await view(page, 'clip.webm');
  const ranges = [];
  page.on('request', (r) => { if (r.url().includes('clip.webm')) ranges.push(r.headers().range); });
  await page.waitForFunction(() => { const v = document.querySelector('.viewer video'); return v && v.readyState >= 1 && v.duration > 4; });
  await page.evaluate(() => { document.querySelector('.viewer video').currentTime = 4; });
  await page.waitForFunction(() => { const v = document.querySelector('.viewer video'); return !v.seeking && v.currentTime >= 3.9 && v.readyState >= 2; });
  const status = await page.evaluate(async (u) => (await fetch(u, { headers: { Range: 'bytes=10-19' } })).status,
    await page.locator('.viewer video').getAttribute('src'));
  assert.equal(status, 206);
  for (let i = 0; i < 3; i++) await page.keyboard.press('+');
  const width = await page.locator('.viewer video').evaluate((v) => parseFloat(v.style.width));
  assert.ok(Math.abs(width - 195.3125) < 0.01, String(width));
  assert.ok(ranges.some((r) => r?.startsWith('bytes=')), JSON.stringify(ranges));
});

test('a PDF page is drawn on white canvas; its script action stays inert', async () => {
  counted = [];
  const { page } = await open();
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); void d.dismiss(); });
  await view(page, 'doc.pdf');
  assert.equal(await activeMode(page), '6 PDF');
  await page.waitForFunction(() => {
    const c = document.querySelector('.viewer .pdf canvas');
    if (!c || c.width === 0) return false;
    const d = c.getContext('2d').getImageData(Math.floor(c.width / 2), Math.floor(c.height / 2), 1, 1).data;
    return d[2] > 200 && d[0] < 60;
  }, null, { timeout: 20000 });
  const corner = await page.locator('.viewer .pdf canvas').evaluate((c) => [...c.getContext('2d').getImageData(1, 1, 1, 1).data]);
  assert.deepEqual(corner, [255, 255, 255, 255]);
  await page.waitForTimeout(500);
  assert.deepEqual(counted, []);
  assert.deepEqual(dialogs, []);
});

test('an HTML page runs no script, loads no remote image and its link goes nowhere', async () => {
  counted = [];
  const { page, requests } = await open();
  await view(page, 'page.html');
  assert.equal(await activeMode(page), '5 HTML');
  const frame = page.frameLocator('.viewer iframe');
  await frame.locator('#p').waitFor();
  assert.equal(await frame.locator('#p').textContent(), 'static text');
  assert.equal(await page.locator('.viewer iframe').getAttribute('sandbox'), '');
  await frame.locator('#link').click();
  await page.waitForTimeout(700);
  assert.deepEqual(counted, []);
  assert.deepEqual(requests.filter((r) => r.startsWith(counterUrl)), []);
  assert.equal(context.pages().length, 1);
  assert.equal(page.url(), url);
});

/** The focused element of the viewer, as "tag.class". */
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return `${a?.tagName.toLowerCase()}${a?.classList.length ? '.' + [...a.classList].filter((c) => !c.startsWith('svelte-')).join('.') : ''}`;
});

/**
 * Presses `key` with the scroller `selector` at its top and at rest, and waits until it
 * has moved; with `toEnd`, until it stands (within a line or so) at its end. A key a
 * loaded machine lost (or one that landed while an earlier smooth scroll still ran) is
 * pressed again, up to three times in all. Answers where it stood.
 */
async function scrolledBy(page, selector, key, toEnd = false) {
  let moved = null;
  for (let attempt = 0; attempt < 3 && moved === null; attempt++) {
    await page.locator(selector).evaluate((el) => new Promise((resolve) => {
      el.scrollTop = 0;
      // At rest: still at the top two frames later (a running smooth scroll would move it).
      // (At most 120 frames: a scroller that keeps moving is left to the assertion.)
      const settle = (left, frames) => requestAnimationFrame(() => {
        if (frames <= 0) return resolve();
        if (el.scrollTop !== 0) {
          el.scrollTop = 0;
          return settle(2, frames - 1);
        }
        if (left <= 1) return resolve();
        return settle(left - 1, frames - 1);
      });
      settle(2, 120);
    }));
    await page.keyboard.press(key);
    moved = await page.waitForFunction(([sel, end]) => {
      const el = document.querySelector(sel);
      const max = el.scrollHeight - el.clientHeight;
      return (end ? el.scrollTop >= max - 40 : el.scrollTop > 0) && el.scrollTop;
    }, [selector, toEnd], { timeout: 7000 }).then((h) => h.jsonValue(), () => null);
  }
  const at = await page.locator(selector).evaluate((el) => ({ top: el.scrollTop, max: el.scrollHeight - el.clientHeight }));
  assert.ok(moved !== null, `${key} in ${selector} (focus on ${await focused(page)}): scrolled to ${JSON.stringify(at)}`);
  return at;
}

test('the keys move the text: arrows, Page keys, Space, End, Ctrl+End, Home; after a click too', async () => {
  const { page } = await open();
  await view(page, 'notes.txt');
  await page.waitForFunction(() => document.querySelector('.viewer pre.text')?.textContent.length === 1048576);
  for (const key of ['ArrowDown', 'PageDown', 'Space']) await scrolledBy(page, '.viewer pre.text', key);
  for (const key of ['End', 'Control+End']) await scrolledBy(page, '.viewer pre.text', key, true);
  // Home goes back to the top.
  await page.keyboard.press('Home');
  await page.waitForFunction(() => document.querySelector('.viewer pre.text').scrollTop === 0, null, { timeout: 20000 });
  // A click into the text keeps the keys on it.
  await page.locator('.viewer pre.text').click({ position: { x: 200, y: 100 } });
  await scrolledBy(page, '.viewer pre.text', 'PageDown');
});

test('the keys move the dump; after a mode switch by key or button the content takes them again', async () => {
  const { page } = await open();
  await view(page, 'notes.txt');
  await page.waitForFunction(() => document.querySelector('.viewer pre.text')?.textContent.length === 1048576);
  await page.keyboard.press('2');
  await page.locator('.viewer pre.hex').waitFor();
  await scrolledBy(page, '.viewer pre.hex', 'PageDown');
  await scrolledBy(page, '.viewer pre.hex', 'End', true);
  assert.equal(await focused(page), 'pre.hex');
  // A mode chosen with its button: the content takes the keys, not the button.
  await page.locator('.viewer .mode', { hasText: '1 Text' }).click();
  await page.locator('.viewer pre.text').waitFor();
  assert.equal(await focused(page), 'pre.text');
  await scrolledBy(page, '.viewer pre.text', 'PageDown');
  // The viewer's own keys still work with the focus on the content.
  await page.keyboard.press('Escape');
  await viewer(page).waitFor({ state: 'detached' });
});

test('the keys move a PDF document', async () => {
  const { page } = await open();
  await view(page, 'doc.pdf');
  await page.waitForFunction(() => {
    const box = document.querySelector('.viewer .pdf');
    return box?.querySelector('canvas')?.width > 0 && box.scrollHeight > box.clientHeight + 100;
  }, null, { timeout: 20000 });
  await scrolledBy(page, '.viewer .pdf', 'PageDown');
  await scrolledBy(page, '.viewer .pdf', 'End', true);
  await scrolledBy(page, '.viewer .pdf', 'ArrowDown');
});

for (const [name, tag] of [['tone.wav', 'audio'], ['clip.webm', 'video']]) {
  test(`the ${tag} element holds the focus: Space plays and pauses it; the viewer's keys still work`, async () => {
    const { page } = await open();
    await view(page, name);
    const media = `.viewer ${tag}`;
    await page.waitForFunction((sel) => document.querySelector(sel)?.readyState >= 1, media);
    const paused = () => page.locator(media).evaluate((m) => m.paused);
    assert.equal(await paused(), true);
    await page.keyboard.press('Space');
    await page.waitForFunction((sel) => !document.querySelector(sel).paused, media, { timeout: 20000 })
      .catch(async () => assert.fail(`Space did not play the ${tag} (focus on ${await focused(page)})`));
    await page.keyboard.press('Space');
    await page.waitForFunction((sel) => document.querySelector(sel).paused, media, { timeout: 20000 })
      .catch(async () => assert.fail(`Space did not pause the ${tag} (focus on ${await focused(page)})`));
    // At zoom 1 the video carries the class that fits it into the body.
    assert.equal(await focused(page), tag === 'video' ? 'video.fit' : tag);
    const at = await page.locator(media).evaluate((m) => ({ time: m.currentTime, ended: m.ended }));
    assert.equal(at.ended, false, `paused by Space, not by its end: ${JSON.stringify(at)}`);
    // The digits switch modes with the focus on the media element; Escape closes.
    await page.keyboard.press('2');
    await page.waitForFunction(() => document.querySelector('.viewer .mode.active')?.textContent === '2 Hex');
    assert.equal(await focused(page), 'pre.hex');
    await page.keyboard.press('Escape');
    await viewer(page).waitFor({ state: 'detached' });
  });
}
