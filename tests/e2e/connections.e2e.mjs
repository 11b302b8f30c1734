// The connections dialog in Chromium over page-server: connections.json in a temporary
// configuration folder, secrets in the session's own keyring (run under with-keyring.sh),
// a real S3-compatible server (s3rver on a free loopback port, stopped by PID) and a real
// sshd on another, whose host key no known_hosts file records.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { START_MS, launchBrowser, startPageServer, waitUntil } from './page_server.mjs';

let root;
let home;
let server;
let url;
let browser;
let context;
let s3;
let s3Endpoint;
let sshd;
let sshPort;

const configDir = () => join(home, '.config', 'com.pexmoor.orvanekestrune');
const connectionsFile = () => join(configDir(), 'connections.json');
const stored = () => (existsSync(connectionsFile()) ? JSON.parse(readFileSync(connectionsFile(), 'utf8')) : null);

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function startS3(data) {
  const port = await freePort();
  const bin = join(process.env.OVK_SOURCE_DIR, 'tests', 'servers', 'node_modules', '.bin', 's3rver');
  const child = spawn(bin, ['-d', data, '-a', '127.0.0.1', '-p', String(port), '--configure-bucket', 'b', '--silent'],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  const endpoint = `http://127.0.0.1:${port}`;
  const answers = async () => {
    try {
      await fetch(`${endpoint}/`);
      return true;
    } catch {
      return false;
    }
  };
  try {
    await waitUntil(answers, `s3rver on ${endpoint}`, START_MS);
  } catch (e) {
    child.kill();
    throw e;
  }
  return { child, endpoint };
}

/** /usr/sbin/sshd on 127.0.0.1 with a fresh host key and its files in `dir`; resolves once it accepts connections. */
async function startSshd(dir) {
  mkdirSync(dir, { recursive: true });
  mkdirSync('/run/sshd', { recursive: true, mode: 0o755 });
  const port = await freePort();
  const key = join(dir, 'host_ed25519');
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', key]);
  const config = join(dir, 'sshd_config');
  writeFileSync(config, `Port ${port}\nListenAddress 127.0.0.1\nHostKey ${key}\nPidFile ${join(dir, 'sshd.pid')}\n` +
    'StrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n');
  const log = join(dir, 'sshd.log');
  // -r: connections are served by forks, not fresh executions: half the cost on a loaded machine.
  // sshd gives each connection a session of its own, which the kernel can hold back for
  // seconds on a loaded machine where it groups tasks by session; where allowed, the
  // server runs at the lowest real-time priority instead (as the core suites' sshd does).
  const argv = ['/usr/sbin/sshd', '-D', '-r', '-f', config, '-E', log];
  const realtime = spawnSync('/usr/bin/chrt', ['--rr', '1', 'true']).status === 0;
  const child = realtime
    ? spawn('/usr/bin/chrt', ['--rr', '1', ...argv], { stdio: 'ignore' })
    : spawn(argv[0], argv.slice(1), { stdio: 'ignore' });
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline && child.exitCode === null) {
    const up = await new Promise((resolve) => {
      const c = connect(port, '127.0.0.1', () => { c.destroy(); resolve(true); });
      c.on('error', () => resolve(false));
    });
    if (up) return { child, port };
    await new Promise((r) => setTimeout(r, 50));
  }
  child.kill();
  throw new Error(`sshd did not start (exit ${child.exitCode}): ${existsSync(log) ? readFileSync(log, 'utf8') : ''}`);
}

/** A record as connections.json holds it. */
const rec = (id, name, kind, extra = {}) => ({
  id, name, kind, endpoint: '', bucket: '', region: '', host: '', port: 0, user: '', key_path: '',
  trust_new_host: false, root: '', mount_kind: kind === 'mount' ? 'smb' : '', ...extra,
});

function writeConnections(list) {
  mkdirSync(configDir(), { recursive: true, mode: 0o700 });
  if (list === null) rmSync(connectionsFile(), { force: true });
  else writeFileSync(connectionsFile(), JSON.stringify(list, null, 2));
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'ovk-connections-'));
  home = join(root, 'home');
  mkdirSync(join(home, 'work'), { recursive: true });
  writeFileSync(join(home, 'work', 'here.txt'), 'x');
  ({ child: s3, endpoint: s3Endpoint } = await startS3(join(root, 's3data')));
  ({ child: sshd, port: sshPort } = await startSshd(join(root, 'sshd')));
  for (const [key, body] of [['a.txt', 'aa'], ['b.txt', 'bbb'], ['sub/c.txt', 'c']]) {
    const r = await fetch(`${s3Endpoint}/b/${key}`, { method: 'PUT', body });
    assert.equal(r.status, 200, `putting ${key}`);
  }
  ({ server, url } = await startPageServer(home));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  server?.kill();
  s3?.kill();
  sshd?.kill();
  rmSync(root, { recursive: true, force: true });
});

afterEach(async () => {
  await context?.close();
  context = undefined;
});

const dialog = (page) => page.getByRole('dialog', { name: 'Connections', exact: true });
/** The input or drop-down of the form field labelled exactly `label`. */
const field = (page, label) =>
  dialog(page).locator('label', { has: page.locator(':scope > span', { hasText: new RegExp(`^${literal(label)}$`) }) })
    .locator('input, select');
const literal = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
/** Every text the footer's flash line showed since the page started, in order. */
const flashes = (page) => page.evaluate(() => window.__flashes);
const status = (page) => dialog(page).locator('.status');
const rowNames = (page) => dialog(page).locator('.row .name').allTextContents();
const badges = (page) => dialog(page).locator('.row .badge').allTextContents();
const button = (page, name) => dialog(page).getByRole('button', { name, exact: true });

/** A fresh page with both panels on ~/work and the connections dialog open (Ctrl+K). */
async function open({ width = 1280, height = 800 } = {}) {
  context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const work = join(home, 'work');
  await page.addInitScript((p) => localStorage.setItem('ovk-session-paths', JSON.stringify({ left: p, right: p })), work);
  // Record the flash line's and the status line's texts, so passing texts can be checked.
  await page.addInitScript(() => {
    window.__flashes = [];
    window.__statuses = [];
    const seen = (list, el) => {
      const t = el?.textContent ?? '';
      if (t !== '' && list.at(-1) !== t) list.push(t);
    };
    new MutationObserver(() => {
      seen(window.__flashes, document.querySelector('.footer .flash'));
      seen(window.__statuses, document.querySelector('[role="dialog"] .status'));
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  await page.goto(url);
  await page.waitForFunction((p) => document.querySelector('.panel[data-side="left"] input.path')?.value === p &&
    document.querySelectorAll('.panel[data-side="left"] .row').length > 0, work);
  await page.keyboard.press('Control+k');
  await dialog(page).waitFor();
  return page;
}

const waitFor = waitUntil;

test('nothing saved: the empty list, the placeholder, only Close, and digits do nothing', async () => {
  writeConnections(null);
  const page = await open();
  const d = dialog(page);
  await d.getByText('Nothing saved yet.', { exact: true }).waitFor();
  await d.getByText('Pick a saved connection to edit, or add one on the left.', { exact: true }).waitFor();
  await d.getByText('S3 and S3-compatibles, FTP, and WebDAV work everywhere. SFTP works with a key file or a password.',
    { exact: true }).waitFor();
  assert.deepEqual(await d.locator('.actions button').allTextContents(), ['Close']);
  await page.keyboard.press('1');
  await page.waitForTimeout(200);
  assert.equal(await d.count(), 1);
  assert.deepEqual(await flashes(page), []);
  await button(page, 'Close').click();
  await d.waitFor({ state: 'detached' });
});

test('the form by kind: SFTP port and secret label, FTP port, the R2 preset, NFS without Username', async () => {
  writeConnections(null);
  const page = await open();
  await button(page, 'SFTP').click();
  assert.equal(await field(page, 'Port').inputValue(), '22');
  assert.equal(await field(page, 'Password').count(), 1);
  await field(page, 'Private key path').fill('~/.ssh/id_ed25519');
  assert.equal(await field(page, 'Key passphrase (optional)').count(), 1);
  assert.equal(await field(page, 'Password').count(), 0);
  assert.match(await button(page, 'SFTP').getAttribute('class'), /active/);

  await button(page, 'FTP').click();
  assert.equal(await field(page, 'Port').inputValue(), '21');

  await button(page, 'S3 / compatible').click();
  assert.equal(await field(page, 'Secret access key').count(), 1);
  await field(page, 'Provider preset').selectOption('Cloudflare R2');
  assert.equal(await field(page, 'Name').inputValue(), 'Cloudflare R2');
  assert.equal(await field(page, 'Region').inputValue(), 'auto');
  assert.match(await field(page, 'Endpoint').inputValue(), /<account-id>/);
  assert.equal(await status(page).textContent(), 'Replace <account-id> with yours.');

  await button(page, 'Volume (SMB/NFS)').click();
  await field(page, 'Username').fill('olga');
  await field(page, 'Protocol').selectOption('nfs');
  assert.equal(await field(page, 'Username').count(), 0);
  await dialog(page).getByText('Authenticates by host and user id, so there is no password to store.').waitFor();
  await field(page, 'Protocol').selectOption('smb');
  assert.equal(await field(page, 'Username').inputValue(), 'olga');
  await dialog(page).getByText('Secrets go to the OS credential store, never the config file.', { exact: true }).waitFor();
});

test('save: a blank name is refused; a new save takes its id from the name and the next replaces it; the secret stays', async () => {
  writeConnections(null);
  const page = await open();
  await button(page, 'WebDAV').click();
  await button(page, 'Save').click();
  await status(page).filter({ hasText: 'Give the connection a name' }).waitFor();
  assert.equal(stored(), null);

  await field(page, 'Name').fill('My Box');
  await field(page, 'Endpoint').fill('https://dav.invalid/remote.php/dav/files/me');
  await field(page, 'Password').fill('hunter2');
  await button(page, 'Save').click();
  await page.waitForFunction(() => document.querySelector('[role="dialog"] input[type="password"]')?.placeholder === 'saved in the keyring');
  assert.equal(await field(page, 'Password').inputValue(), '');
  assert.deepEqual(stored().map((c) => [c.id, c.name]), [['my-box', 'My Box']]);
  assert.ok(!readFileSync(connectionsFile(), 'utf8').includes('hunter2'));

  await field(page, 'Name').fill('Renamed Box');
  await button(page, 'Save').click();
  await waitFor(() => stored()?.[0]?.name === 'Renamed Box', 'the second save');
  assert.deepEqual(stored().map((c) => [c.id, c.name]), [['my-box', 'Renamed Box']]);
  await dialog(page).locator('.row .name', { hasText: 'Renamed Box' }).waitFor();
  assert.deepEqual(await rowNames(page), ['Renamed Box']);

  // Opened afresh, the saved secret is still there after a save with an empty field.
  await page.keyboard.press('Escape');
  await dialog(page).waitFor({ state: 'detached' });
  await page.keyboard.press('Control+k');
  await dialog(page).locator('.row .name').first().click();
  await page.waitForFunction(() => document.querySelector('[role="dialog"] input[type="password"]')?.placeholder === 'saved in the keyring');
});

test('Save & Test on S3 shows Testing... then the core\'s text, and again with the secret field left empty', async () => {
  writeConnections(null);
  const page = await open();
  await button(page, 'S3 / compatible').click();
  await field(page, 'Name').fill('Bucket B');
  await field(page, 'Bucket').fill('b');
  await field(page, 'Endpoint').fill(s3Endpoint);
  await field(page, 'Access key ID').fill('S3RVER');
  await field(page, 'Secret access key').fill('S3RVER');
  await button(page, 'Save & Test').click();
  await status(page).filter({ hasText: /^Connected\./ }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__statuses), ['Testing...', 'Connected. 3 entries at the root.']);
  assert.equal(await button(page, 'Save').isEnabled(), true);

  await button(page, 'Save & Test').click();
  await page.waitForFunction(() => window.__statuses.length === 4);
  assert.deepEqual(await page.evaluate(() => window.__statuses.slice(2)), ['Testing...', 'Connected. 3 entries at the root.']);
  assert.equal(stored()[0].id, 'bucket-b');
});

test('Connect after an unsaved edit opens the connection as stored in the focused panel', async () => {
  writeConnections([rec('bucket-b', 'Bucket B', 's3', { bucket: 'b', endpoint: s3Endpoint, user: 'S3RVER' })]);
  const page = await open();
  await dialog(page).locator('.row .name').first().click();
  await field(page, 'Endpoint').fill('http://127.0.0.1:1');
  await field(page, 'Bucket').fill('elsewhere');
  await button(page, 'Connect').click();
  await dialog(page).waitFor({ state: 'detached' });
  assert.equal((await flashes(page))[0], 'Connecting to Bucket B...');
  await page.waitForFunction(() => document.querySelector('.panel[data-side="left"] input.path')?.value === 'ovk://bucket-b/');
  await page.waitForFunction(() => [...document.querySelectorAll('.panel[data-side="left"] .row .c-name')].map((e) => e.title).sort().join() === 'a.txt,b.txt,sub');
  assert.equal(stored()[0].endpoint, s3Endpoint);
  assert.equal(stored()[0].bucket, 'b');
});

test('digits: "3" of four opens the third, but types into the Name field', async () => {
  const four = ['First', 'Second', 'Third', 'Fourth'].map((n) => rec(n.toLowerCase(), n, 's3', { bucket: 'b', endpoint: s3Endpoint }));
  writeConnections(four);
  let page = await open();
  await dialog(page).locator('.row').nth(3).waitFor();
  await dialog(page).locator('.row .name').first().click();
  await field(page, 'Name').focus();
  await page.keyboard.press('3');
  assert.equal(await field(page, 'Name').inputValue(), 'First3');
  assert.equal(await dialog(page).count(), 1);
  await context.close();

  page = await open();
  await dialog(page).locator('.row').nth(3).waitFor();
  await page.keyboard.press('3');
  await dialog(page).waitFor({ state: 'detached' });
  assert.equal((await flashes(page))[0], 'Connecting to Third...');
  await page.waitForFunction(() => document.querySelector('.panel[data-side="left"] input.path')?.value === 'ovk://third/');
  assert.deepEqual(stored().map((c) => c.name), ['First', 'Second', 'Third', 'Fourth']);
});

test('dragging the fourth to the top renumbers the rows and stores the order', async () => {
  writeConnections(['a', 'b', 'c', 'd'].map((id) => rec(id, id.toUpperCase(), 'sftp', { host: `${id}.invalid` })));
  const page = await open();
  const rows = dialog(page).locator('.row');
  await rows.nth(3).waitFor();
  const from = await rows.nth(3).boundingBox();
  const to = await rows.nth(0).boundingBox();
  const x = from.x + 60;
  await page.mouse.move(x, from.y + from.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 12; i++) {
    await page.mouse.move(x, from.y + from.height / 2 + ((to.y + 2 - from.y - from.height / 2) * i) / 12);
    await page.waitForTimeout(30);
  }
  await page.waitForTimeout(250);
  await page.mouse.up();
  await waitFor(() => stored().map((c) => c.id).join() === 'd,a,b,c', 'the stored order');
  assert.deepEqual(await rowNames(page), ['D', 'A', 'B', 'C']);
  assert.deepEqual(await badges(page), ['1', '2', '3', '4']);
  // The records themselves are kept whole.
  assert.equal(stored()[0].host, 'd.invalid');
});

test('deleting the open connection closes the form; the tenth of ten has an empty badge', async () => {
  const ten = Array.from({ length: 10 }, (_, i) => rec(`c${i + 1}`, `Conn ${i + 1}`, 'ftp', { host: 'h.invalid', port: 21 }));
  writeConnections(ten);
  const page = await open();
  const rows = dialog(page).locator('.row');
  await rows.nth(9).waitFor();
  assert.deepEqual(await badges(page), ['1', '2', '3', '4', '5', '6', '7', '8', '9', '']);
  const tenth = rows.nth(9).locator('.badge');
  assert.equal(await tenth.evaluate((b) => getComputedStyle(b).borderTopColor), 'rgba(0, 0, 0, 0)');

  await rows.nth(1).locator('.name').click();
  assert.equal(await field(page, 'Name').inputValue(), 'Conn 2');
  await rows.nth(1).hover();
  await rows.nth(1).getByTitle('Delete', { exact: true }).click();
  await dialog(page).getByText('Pick a saved connection to edit, or add one on the left.', { exact: true }).waitFor();
  await waitFor(() => stored().length === 9, 'the delete');
  assert.ok(!stored().some((c) => c.id === 'c2'));
  // The list is read again after the delete: the stored file can be written first.
  await waitFor(async () => (await rowNames(page)).length === 9, 'the list without the deleted row');
  assert.ok(!(await rowNames(page)).includes('Conn 2'));
});

/** The focused element: its tag, type or text, and the form label it stands under. */
const focusedField = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return { tag: a?.tagName, type: a?.type ?? '', label: a?.closest('label')?.querySelector(':scope > span')?.textContent ?? '',
    text: a?.tagName === 'BUTTON' ? a.textContent : '' };
});

test('Add puts the caret in Name; Escape closes the dialog from a field and from a clicked check box', async () => {
  const cases = [
    ['the Name field', async (page) => page.keyboard.type('Box')],
    ['the Host field', async (page) => { await field(page, 'Host').click(); await page.keyboard.type('nas.local'); }],
    ['the check box', async (page) => { await dialog(page).locator('input[type="checkbox"]').click(); }],
  ];
  writeConnections(null);
  const seen = [];
  for (const [where, act] of cases) {
    const page = await open();
    await button(page, 'SFTP').click();
    const atAdd = await focusedField(page);
    await act(page);
    const name = await field(page, 'Name').inputValue();
    await page.keyboard.press('Escape');
    const closed = await dialog(page).waitFor({ state: 'detached', timeout: 20000 }).then(() => true, () => false);
    seen.push({ where, atAdd: atAdd.label, name, closed });
    await context.close();
  }
  assert.deepEqual(seen, cases.map(([where]) => ({ where, atAdd: 'Name', name: where === 'the Name field' ? 'Box' : '', closed: true })));
  assert.equal(stored(), null);
});

test('at 900 × 500 Tab from Name reaches every button of the form, each in view when it has the focus', async () => {
  writeConnections(null);
  const page = await open({ width: 900, height: 500 });
  await button(page, 'SFTP').click();
  assert.equal((await focusedField(page)).label, 'Name');
  const reached = [];
  for (let i = 0; i < 30 && !reached.includes('Close'); i++) {
    await page.keyboard.press('Tab');
    const at = await page.evaluate(() => {
      const a = document.activeElement;
      const r = a.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { text: a.tagName === 'BUTTON' ? a.textContent : '', inView: r.top >= 0 && r.bottom <= innerHeight, hit: a === hit || a.contains(hit),
        inForm: !!a.closest('.form') };
    });
    if (at.text !== '' && at.inForm) {
      assert.ok(at.inView && at.hit, `"${at.text}" out of view when focused: ${JSON.stringify(at)}`);
      reached.push(at.text);
    }
  }
  assert.deepEqual(reached, ['Connect', 'Save & Test', 'Save', 'Close']);
});

test('a host whose key is not recorded: the status and the flash show the message from the host on', async () => {
  writeConnections([rec('nas', 'NAS', 'sftp', { host: '127.0.0.1', port: sshPort, user: 'nobody' })]);
  const expected = '127.0.0.1: host key is not in ~/.ssh/known_hosts, or does not match the recorded one. ' +
    `Verify the server, then run: ssh -p ${sshPort} 127.0.0.1`;
  const page = await open();
  await dialog(page).locator('.row .name').first().click();
  const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/test_connection'));
  await button(page, 'Save & Test').click();
  // The core's text keeps its code word, for callers that tell refusals apart by it.
  assert.equal(await (await answered).text(), `UNKNOWN_HOST${expected}`);
  await page.waitForFunction(() => document.querySelector('[role="dialog"] .status')?.textContent !== 'Testing...');
  assert.equal(await status(page).textContent(), expected);

  const listed = page.waitForResponse((r) => r.url().endsWith('/ipc/list_dir') && !r.ok());
  await button(page, 'Connect').click();
  await dialog(page).waitFor({ state: 'detached' });
  const raw = await (await listed).text();
  assert.ok(raw.includes(`UNKNOWN_HOST${expected}`), `the core's listing failure: ${raw}`);
  await page.waitForFunction(() => window.__flashes.length >= 2);
  const shown = await flashes(page);
  assert.equal(shown[0], 'Connecting to NAS...');
  assert.ok(shown.slice(1).every((t) => !t.includes('UNKNOWN_HOST')), `flashes: ${JSON.stringify(shown)}`);
  assert.ok(shown.slice(1).some((t) => t.endsWith(expected)), `flashes: ${JSON.stringify(shown)}`);
});
