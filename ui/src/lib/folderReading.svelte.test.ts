import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from './fakeBridge';
import { FolderReading, VEIL_DELAY_MS, type ReadingPanel } from './folderReading.svelte';
import { deriveRows, type RowOptions } from './rows';

// The reading over a bare panel state: what a read writes there, and what it asks of the core.
let fake: FakeBridge;
let flashes: string[];
let hooked: string[];
let previewEnds: boolean[];
let clock: number;

const options: RowOptions = { showHidden: false, sortKey: 'name', sortAsc: true, dirsFirst: true, dirSizes: new Map() };

function reading(): { r: FolderReading; p: ReadingPanel } {
  const p: ReadingPanel = {
    side: 'left',
    listing: null,
    freeBytes: null,
    totalBytes: null,
    cursor: 0,
    selection: [],
    dirSizes: new Map(),
    showHidden: false,
    pathText: '',
    errorText: '',
    waitingPath: null,
    enteringFolder: false,
    pendingKeys: '',
    get rows() {
      return deriveRows(this.listing, options);
    },
  };
  const r = new FolderReading(
    p,
    {
      rowOptions: () => options,
      clearTypeAhead: () => hooked.push('clearTypeAhead'),
      applyPendingKeys: () => hooked.push('applyPendingKeys'),
    },
    {
      invoke: (c, a) => fake.invoke(c, a),
      onFlash: (t) => flashes.push(t),
      afterPaint: () => {},
      onPreviewEnd: (kept) => previewEnds.push(kept),
      now: () => clock,
    },
  );
  return { r, p };
}

const asked = (command: string) => fake.calls.filter((c) => c.command === command).map((c) => c.args.path);

beforeEach(() => {
  vi.useFakeTimers();
  fake = new FakeBridge();
  flashes = [];
  hooked = [];
  previewEnds = [];
  clock = 0;
  fake.addFolder('/home/me', '/home', ['Desktop/', 'notes.txt']);
  fake.addFolder('/home/me/Desktop', '/home/me', ['a.txt']);
  fake.addFolder('/home/me/Documents', '/home/me', ['x.txt']);
  fake.addFolder('/home/me/Music', '/home/me', ['y.mp3']);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('folder reading', () => {
  it('a quiet re-read leaves the path field, the veil, type-ahead and held keys alone', async () => {
    const { r, p } = reading();
    await r.navigate('/home/me');
    hooked = [];
    const firstScreens = asked('list_first_screen').length;
    p.pathText = '/home/me/Doc';
    p.pendingKeys = 'n';
    fake.delays.set('list_dir /home/me', 3 * VEIL_DELAY_MS);
    const again = r.refresh(true);
    await vi.advanceTimersByTimeAsync(2 * VEIL_DELAY_MS);
    expect(p.waitingPath).toBeNull();
    expect(p.enteringFolder).toBe(false);
    expect(r.loading).toBe(true);
    await vi.advanceTimersByTimeAsync(VEIL_DELAY_MS);
    expect(await again).toBe(true);
    expect(p.pathText).toBe('/home/me/Doc');
    expect(hooked).toEqual(['applyPendingKeys']);
    expect(asked('list_first_screen')).toHaveLength(firstScreens);
  });

  it.each([
    ['/home/me/Documents', true],
    ['ovk://c1/top/', false],
    ['/home/me/photo.zip!', false],
    ['photos://', false],
  ])('entering %s asks for a first screen: %s', async (path, asks) => {
    const { r } = reading();
    await r.navigate(path);
    expect(asked('list_first_screen')).toEqual(asks ? [path] : []);
    expect(asked('list_dir')).toEqual([path]);
  });

  it('records the timing of the latest accepted read: the core\'s walk and the whole wait', async () => {
    fake.folders.get('/home/me')!.walk_ms = 40;
    fake.delays.set('list_dir /home/me', 100);
    const { r } = reading();
    clock = 1000;
    const going = r.navigate('/home/me');
    clock = 1250;
    await vi.advanceTimersByTimeAsync(100);
    expect(await going).toBe(true);
    expect(r.timing).toEqual({ walk: 40, total: 250 });
    // A failed read leaves the timing of the one before.
    clock = 2000;
    expect(await r.navigate('/gone')).toBe(false);
    expect(r.timing).toEqual({ walk: 40, total: 250 });
  });

  it('history holds where answers landed, once each; a read after going back drops what lay ahead', async () => {
    // A path the core answers under another name (a link, a trailing "/") is recorded as answered.
    fake.handlers.set('list_dir', (args) =>
      structuredClone(fake.folders.get(args.path === '/home/me/desk' ? '/home/me/Desktop' : String(args.path))),
    );
    const { r, p } = reading();
    await r.navigate('/home/me');
    await r.navigate('/home/me/desk');
    expect(p.listing?.path).toBe('/home/me/Desktop');
    await r.navigate('/home/me/Documents');
    await r.refresh();
    await r.navigate('/home/me/Documents');
    expect(r.history).toEqual(['/home/me', '/home/me/Desktop', '/home/me/Documents']);
    r.back();
    await vi.advanceTimersByTimeAsync(0);
    r.back();
    await vi.advanceTimersByTimeAsync(0);
    expect(p.listing?.path).toBe('/home/me');
    expect(r.historyIndex).toBe(0);
    r.back();
    await vi.advanceTimersByTimeAsync(0);
    expect(asked('list_dir')).toHaveLength(7);
    r.forward();
    await vi.advanceTimersByTimeAsync(0);
    expect(p.listing?.path).toBe('/home/me/Desktop');
    await r.navigate('/home/me/Music');
    expect(r.history).toEqual(['/home/me', '/home/me/Desktop', '/home/me/Music']);
    r.forward();
    await vi.advanceTimersByTimeAsync(0);
    expect(p.listing?.path).toBe('/home/me/Music');
  });

  it('a read abandoned behind the veil writes nothing when its answer comes', async () => {
    const { r, p } = reading();
    await r.navigate('/home/me');
    fake.delays.set('list_dir /home/me/Desktop', 5 * VEIL_DELAY_MS);
    const going = r.navigate('/home/me/Desktop');
    expect(r.abandon()).toBe(false);
    await vi.advanceTimersByTimeAsync(VEIL_DELAY_MS);
    expect(p.waitingPath).toBe('/home/me/Desktop');
    expect(r.abandon()).toBe(true);
    expect(p.pathText).toBe('/home/me');
    expect(r.loading).toBe(false);
    await vi.advanceTimersByTimeAsync(5 * VEIL_DELAY_MS);
    expect(await going).toBe(false);
    expect(p.listing?.path).toBe('/home/me');
    expect(r.history).toEqual(['/home/me']);
    expect(flashes).toEqual(['Stopped waiting; still in /home/me']);
  });
});
