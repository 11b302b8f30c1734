import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from './fakeBridge';
import { formatSize } from './format';
import {
  COPIED_MS,
  ONLY_VERIFIED,
  PICK_DOWNLOADS_TITLE,
  acceptingText,
  fellBackText,
  REFRESH_MS,
  RescueViewModel,
  approvedText,
  itemName,
  itemSize,
  movedCursor,
  sortRows,
  stateTag,
  stateTone,
  type BridgeInfo,
  type RescueItem,
} from './rescueView.svelte';

const item = (key: string, extra: Partial<RescueItem> = {}): RescueItem => ({
  media_key: key,
  label: '',
  size_text: '',
  size_bytes: 0,
  state: null,
  approved: false,
  verdict: '',
  detail: '',
  ...extra,
});

const SUMMARY = { revision: 1, total: 0, pending: 0, queued: 0, verified: 0, failed: 0, deleted: 0, bytes_verified: 0, bytes_deleted: 0 };
const STOPPED: BridgeInfo = { running: false, port: 0, token: '', auto_discoverable: false };

describe('rows and their cells', () => {
  it('sorts largest first and keeps the core order among equal sizes', () => {
    const rows = sortRows([item('a', { size_bytes: 5e6 }), item('b', { size_bytes: 12e6 }), item('c', { size_bytes: 5e6 }), item('d')]);
    expect(rows.map((r) => r.media_key)).toEqual(['b', 'a', 'c', 'd']);
  });

  it.each([
    [{ state: 'deleted' as const, approved: true }, 'deleted', 'muted'],
    [{ state: 'failed' as const, verdict: 'truncated' }, 'truncated', 'danger'],
    [{ state: 'failed' as const }, 'failed', 'danger'],
    [{ state: 'verified' as const }, 'verified', 'success'],
    [{ state: 'verified' as const, approved: true }, 'approved', 'success'],
    [{ state: 'queued' as const }, 'queued', 'normal'],
    [{ state: 'pending' as const }, 'pending', 'normal'],
    [{ state: null }, 'pending', 'normal'],
  ])('%o shows %s in the %s colour', (extra, tag, tone) => {
    expect(stateTag(item('k', extra))).toBe(tag);
    expect(stateTone(item('k', extra))).toBe(tone);
  });

  it.each([
    [{ label: 'IMG_1.jpg', size_text: '2.1 MB', size_bytes: 5 }, 'IMG_1.jpg', '2.1 MB'],
    [{ label: '', size_text: '', size_bytes: 12_000_000 }, 'key-1', '12.0 MB'],
  ])('name and size of %o', (extra, name, size) => {
    expect(itemName(item('key-1', extra))).toBe(name);
    expect(itemSize(item('key-1', extra), formatSize)).toBe(size);
  });

  it.each([
    [0, 'ArrowUp', 3, 0],
    [2, 'ArrowDown', 3, 2],
    [1, 'ArrowDown', 3, 2],
    [1, 'ArrowUp', 3, 0],
    [0, 'ArrowDown', 0, 0],
  ] as const)('cursor %i, %s over %i rows → %i', (from, key, count, to) => {
    expect(movedCursor(from, key, count)).toBe(to);
  });

  it('approval texts count the answer', () => {
    expect(approvedText(1)).toBe('Approved 1 verified item for deletion.');
    expect(approvedText(0)).toBe('Approved 0 verified items for deletion.');
    expect(approvedText(3)).toBe('Approved 3 verified items for deletion.');
  });
});

describe('the view over the core', () => {
  let fake: FakeBridge;
  let items: RescueItem[];
  let info: BridgeInfo;
  let clipboard: string[];
  let clipboardRefuses: boolean;
  let closed: number;
  let stop: (() => void) | undefined;

  beforeEach(() => {
    vi.useFakeTimers();
    fake = new FakeBridge();
    items = [];
    info = STOPPED;
    clipboard = [];
    clipboardRefuses = false;
    closed = 0;
    fake.handlers.set('rescue_items', () => structuredClone(items));
    fake.handlers.set('rescue_summary', () => ({ ...SUMMARY, total: items.length }));
    fake.handlers.set('rescue_bridge_info', () => info);
    fake.handlers.set('rescue_autostart', () => false);
    fake.handlers.set('rescue_set_autostart', () => null);
    fake.handlers.set('rescue_approve', (a) => {
      const keys = a.mediaKeys as string[];
      let n = 0;
      for (const it of items) {
        if (!keys.includes(it.media_key)) continue;
        if (a.approved && it.state !== 'verified') continue;
        it.approved = a.approved as boolean;
        n++;
      }
      return n;
    });
  });
  afterEach(() => {
    stop?.();
    stop = undefined;
    vi.useRealTimers();
  });

  function open(): RescueViewModel {
    const v = new RescueViewModel({
      invoke: (c, a) => fake.invoke(c, a),
      helpLinks: () => fake.helpLinks(),
      writeClipboard: (t) => (clipboardRefuses ? Promise.reject(new Error('denied')) : (clipboard.push(t), Promise.resolve())),
      pickFolder: (title, folder) => fake.pickFolder(title, folder),
      onclose: () => closed++,
    });
    stop = v.open();
    return v;
  }
  const settle = () => vi.advanceTimersByTimeAsync(0);
  const calls = (command: string) => fake.calls.filter((c) => c.command === command);

  it('opens with the autostart flag, the links and a first refresh, then refreshes every 2000 ms until closed', async () => {
    items = [item('a')];
    const v = open();
    expect(v.summary).toBeNull();
    expect(v.bridge.running).toBe(false);
    await settle();
    expect(v.autostart).toBe(false);
    expect(v.links.photosSite).toBe('photos.example.org');
    expect(v.items.map((i) => i.media_key)).toEqual(['a']);
    expect(v.summary?.total).toBe(1);
    await vi.advanceTimersByTimeAsync(REFRESH_MS * 2);
    expect(calls('rescue_items').length).toBe(3);
    stop?.();
    await vi.advanceTimersByTimeAsync(REFRESH_MS * 2);
    expect(calls('rescue_items').length).toBe(3);
  });

  it('a failed refresh keeps the last good state and shows its text; a later success keeps the text', async () => {
    items = [item('a'), item('b')];
    const v = open();
    await settle();
    items = [];
    fake.failures.set('rescue_summary', 'store unavailable');
    await vi.advanceTimersByTimeAsync(REFRESH_MS);
    expect(v.status).toBe('store unavailable');
    expect(v.items.length).toBe(2);
    fake.failures.delete('rescue_summary');
    await vi.advanceTimersByTimeAsync(REFRESH_MS);
    expect(v.items.length).toBe(0);
    expect(v.status).toBe('store unavailable');
  });

  it('start bridge: Starting..., then the listening text; a failure shows its text and leaves the bridge stopped', async () => {
    fake.handlers.set('rescue_bridge_start', () => ({ running: true, port: 8787, token: 't0', auto_discoverable: true }));
    fake.delays.set('rescue_bridge_start', 100);
    const v = open();
    await settle();
    const started = v.startBridge();
    expect(v.status).toBe('Starting...');
    expect(v.busy).toBe(true);
    void v.startBridge(); // pressed twice while busy: one start only
    await vi.advanceTimersByTimeAsync(100);
    await started;
    expect(calls('rescue_bridge_start')).toEqual([{ command: 'rescue_bridge_start', args: {} }]);
    expect(v.status).toBe('Listening on 127.0.0.1:8787. Paste the token into the extension.');
    expect(v.bridge.running).toBe(true);
    expect(v.busy).toBe(false);

    stop?.();
    const w = open();
    await settle();
    fake.failures.set('rescue_bridge_start', 'no port was available (x)');
    const failed = w.startBridge();
    await vi.advanceTimersByTimeAsync(100);
    await failed;
    expect(w.status).toBe('no port was available (x)');
    expect(w.bridge.running).toBe(false);
    expect(w.busy).toBe(false);
  });

  it('copy token: "Copied" for 1500 ms; a refused write changes nothing', async () => {
    info = { running: true, port: 8787, token: 'abc', auto_discoverable: true };
    const v = open();
    await settle();
    await v.copyToken();
    expect(clipboard).toEqual(['abc']);
    expect(v.tokenCopied).toBe(true);
    await vi.advanceTimersByTimeAsync(COPIED_MS - 1);
    expect(v.tokenCopied).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(v.tokenCopied).toBe(false);
    clipboardRefuses = true;
    await v.copyToken();
    expect(v.tokenCopied).toBe(false);
  });

  it.each([
    [true, 'The bridge will start with the app.'],
    [false, 'The bridge will not start automatically; you will start it here.'],
  ])('autostart %s sends no port and says so; a failed save goes back and says why', async (on, text) => {
    const v = open();
    await settle();
    await v.setAutostart(on);
    expect(calls('rescue_set_autostart').at(-1)?.args).toEqual({ autostart: on });
    expect(v.status).toBe(text);
    fake.failures.set('rescue_set_autostart', '/c/bridge-token.json.lock: Permission denied');
    await v.setAutostart(!on);
    expect(v.autostart).toBe(on);
    expect(v.status).toBe('/c/bridge-token.json.lock: Permission denied');
  });

  it('asks for the items again only once the last answer came', async () => {
    let answer: (() => void) | undefined;
    fake.handlers.set('rescue_items', () => new Promise((done) => (answer = () => done(structuredClone(items)))));
    open();
    await settle();
    await vi.advanceTimersByTimeAsync(3 * REFRESH_MS);
    expect(calls('rescue_items')).toHaveLength(1);
    answer?.();
    await settle();
    await vi.advanceTimersByTimeAsync(REFRESH_MS);
    expect(calls('rescue_items')).toHaveLength(2);
  });

  it('names why the rescue file was not loaded, and forgets it once it was', async () => {
    let problem: string | null = 'The rescue file /c/photos-rescue.json was not loaded: it holds 2000000000 bytes.';
    fake.handlers.set('rescue_file_problem', () => problem);
    const v = open();
    await settle();
    expect(v.fileProblem).toBe(problem);
    problem = null;
    await vi.advanceTimersByTimeAsync(REFRESH_MS);
    expect(v.fileProblem).toBe('');
  });

  it('approve all sends every verified unapproved key and counts the answer', async () => {
    items = [
      item('v1', { state: 'verified', size_bytes: 1 }),
      item('v2', { state: 'verified', size_bytes: 3 }),
      item('ok', { state: 'verified', approved: true }),
      item('p', { state: 'pending' }),
      item('v3', { state: 'verified', size_bytes: 2 }),
    ];
    const v = open();
    await settle();
    expect(v.approvable).toEqual(['v1', 'v2', 'v3']);
    await v.approveAll();
    expect(calls('rescue_approve')[0].args).toEqual({ mediaKeys: ['v1', 'v2', 'v3'], approved: true });
    expect(v.status).toBe('Approved 3 verified items for deletion.');
    expect(v.approvable).toEqual([]);
    await v.approveAll(); // none left: nothing is sent
    expect(calls('rescue_approve').length).toBe(1);
    fake.failures.set('rescue_approve', 'disk full');
    items.push(item('v4', { state: 'verified' }));
    await v.refresh();
    await v.approveAll();
    expect(v.status).toBe('disk full');
    expect(v.busy).toBe(false);
  });

  it('Space: a pending item is refused without a call; a verified one is approved, then withdrawn', async () => {
    items = [item('big', { state: 'pending', size_bytes: 10 }), item('small', { state: 'verified', size_bytes: 5 })];
    const v = open();
    await settle();
    expect(v.handleKey(' ')).toBe(true);
    await settle();
    expect(v.status).toBe(ONLY_VERIFIED);
    expect(calls('rescue_approve').length).toBe(0);
    v.handleKey('ArrowDown');
    v.handleKey(' ');
    await settle();
    expect(stateTag(v.rows[1])).toBe('approved');
    v.handleKey(' ');
    await settle();
    expect(stateTag(v.rows[1])).toBe('verified');
    expect(calls('rescue_approve').map((c) => c.args.approved)).toEqual([true, false]);
    fake.failures.set('rescue_approve', 'write failed');
    v.handleKey(' ');
    await settle();
    expect(v.status).toBe('write failed');
  });

  it('an approved item that is no longer verified can still be withdrawn', async () => {
    items = [item('gone', { state: 'deleted', approved: true })];
    const v = open();
    await settle();
    await v.toggle(0);
    expect(calls('rescue_approve')[0].args).toEqual({ mediaKeys: ['gone'], approved: false });
  });

  it('download folder: shown as read, a fallback said, Change… keeps what the chooser gives, a cancel keeps all', async () => {
    let stored = { folder: '/h/Downloads', chosen: '/h/gone', fell_back: true };
    fake.handlers.set('rescue_download_folder', () => stored);
    fake.handlers.set('rescue_set_download_folder', (a) => {
      if (a.path === '/h/file') throw '/h/file: not a folder';
      stored = { folder: a.path as string, chosen: a.path as string, fell_back: false };
      return stored;
    });
    const v = open();
    await settle();
    expect(v.downloads).toEqual({ folder: '/h/Downloads', chosen: '/h/gone', fell_back: true });
    expect(acceptingText(v.downloads!.folder)).toBe('Downloads are accepted from /h/Downloads');
    expect(fellBackText('/h/gone')).toBe('/h/gone: no longer there, so downloads are accepted from the default folder again.');

    fake.pickedFolder = null;
    await v.changeDownloadFolder();
    expect(calls('shell:pick_folder').at(-1)?.args).toEqual({ title: PICK_DOWNLOADS_TITLE, folder: '/h/Downloads' });
    expect(calls('rescue_set_download_folder')).toEqual([]);

    fake.pickedFolder = '/h/Pictures/browser';
    await v.changeDownloadFolder();
    expect(calls('rescue_set_download_folder').at(-1)?.args).toEqual({ path: '/h/Pictures/browser' });
    expect(v.downloads).toEqual({ folder: '/h/Pictures/browser', chosen: '/h/Pictures/browser', fell_back: false });

    fake.pickedFolder = '/h/file';
    await v.changeDownloadFolder();
    expect(v.status).toBe('/h/file: not a folder');
    expect(v.downloads?.folder).toBe('/h/Pictures/browser');
  });

  it('keys: arrows stop at the ends, Escape closes, other keys are left alone, Space on no row does nothing', async () => {
    items = [item('a'), item('b'), item('c')];
    const v = open();
    await settle();
    v.handleKey('ArrowUp');
    expect(v.cursor).toBe(0);
    for (let i = 0; i < 5; i++) v.handleKey('ArrowDown');
    expect(v.cursor).toBe(2);
    expect(v.handleKey('a')).toBe(false);
    expect(v.handleKey('Escape')).toBe(true);
    expect(closed).toBe(1);
    items = [];
    await v.refresh();
    expect(v.handleKey(' ')).toBe(true);
    await settle();
    expect(v.status).toBe('');
  });
});
