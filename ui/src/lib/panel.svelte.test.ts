import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { columnsOf, FakeBridge, fakeEntry } from './fakeBridge';
import { listingFromColumns } from './listingColumns';
import { PanelModel, type KeyLike } from './panel.svelte';

const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  key: k, shiftKey: false, metaKey: false, ctrlKey: false, altKey: false, ...mods,
});

let fake: FakeBridge;
let flashes: string[];
let visible: boolean;
let prefs: { dirsFirst: boolean; showHidden: boolean; autoRefresh: boolean };

const cleanups: Array<() => void> = [];

// Mounted the way a component holds it: an effect reads the rows, so they are
// derived once per change rather than on every read.
function panel(): PanelModel {
  const p = makePanel();
  cleanups.push(
    $effect.root(() => {
      $effect(() => {
        void p.rows;
        void p.status;
      });
    }),
  );
  return p;
}

let painted: Array<() => void>;
let previewEnds: boolean[];

function makePanel(): PanelModel {
  return new PanelModel('left', {
    afterPaint: (fn) => painted.push(fn),
    onPreviewEnd: (kept) => previewEnds.push(kept),
    invoke: (c, a) => fake.invoke(c, a),
    openPath: (p) => fake.openPath(p),
    onFlash: (t) => flashes.push(t),
    prefs,
    now: () => Date.now(),
    documentVisible: () => visible,
  });
}
const rowNames = (p: PanelModel) => p.rows.map((r) => r.name);
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  fake = new FakeBridge();
  flashes = [];
  painted = [];
  previewEnds = [];
  visible = true;
  prefs = { dirsFirst: true, showHidden: false, autoRefresh: true };
  fake.addFolder('/home/me', '/home', ['Desktop/', 'Documents/', 'Downloads/', 'notes.txt', 'photo.zip']);
  fake.addFolder('/home', '/', ['me/', 'other/']);
  fake.addFolder('/home/me/Desktop', '/home/me', ['a.txt', 'b.txt', 'report.pdf', 'rep2.txt']);
  fake.addFolder('/home/me/Documents', '/home/me', ['x.txt']);
  fake.addFolder('/home/me/photo.zip!', '/home/me', ['inner.zip', 'pic.jpg']);
});
afterEach(() => {
  for (const c of cleanups.splice(0)) c();
  vi.useRealTimers();
});

describe('reading folders', () => {
  it('only the latest read is applied, whatever order the answers come in', async () => {
    const p = panel();
    await p.navigate('/home/me');
    fake.delays.set('list_dir /home/me/Desktop', 300);
    fake.delays.set('list_dir /home/me/Documents', 100);
    const a = p.navigate('/home/me/Desktop');
    const b = p.navigate('/home/me/Documents');
    await vi.advanceTimersByTimeAsync(400);
    expect(await a).toBe(false);
    expect(await b).toBe(true);
    expect(p.getPath()).toBe('/home/me/Documents');
    expect(p.history).toEqual(['/home/me', '/home/me/Documents']);
  });

  it('shows the veil from 200 ms, and Escape behind it keeps the old folder', async () => {
    const p = panel();
    await p.navigate('/home/me');
    fake.delays.set('list_dir /home/me/Desktop', 150);
    const quick = p.navigate('/home/me/Desktop');
    await vi.advanceTimersByTimeAsync(149);
    expect(p.isLoading()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await quick).toBe(true);
    expect(p.isLoading()).toBe(false);
    fake.delays.set('list_dir /home/me', 5000);
    void p.navigate('/home/me');
    expect(p.abandonNavigation()).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    expect(p.waitingPath).toBe('/home/me');
    expect(p.abandonNavigation()).toBe(true);
    expect(flashes).toEqual(['Stopped waiting; still in /home/me/Desktop']);
    expect(p.pathText).toBe('/home/me/Desktop');
    await vi.advanceTimersByTimeAsync(5000);
    expect(p.getPath()).toBe('/home/me/Desktop');
    expect(p.loading).toBe(false);
  });

  it('a failed read keeps everything and flashes the error; Back still works', async () => {
    const p = panel();
    await p.navigate('/home/me');
    await p.navigate('/home/me/Desktop');
    expect(await p.navigate('/gone')).toBe(false);
    expect(p.errorText).toBe('/gone: No such file or directory (os error 2)');
    expect(flashes).toEqual([p.errorText]);
    expect(p.pathText).toBe('/home/me/Desktop');
    p.back();
    await settle();
    expect(p.getPath()).toBe('/home/me');
    expect(p.errorText).toBe('');
  });

  it('a re-read keeps cursor by name, selection and sizes of what still exists', async () => {
    const p = panel();
    await p.navigate('/home/me/Desktop');
    p.focusName('b.txt');
    p.handleKey(key(' '));
    p.focusName('report.pdf');
    p.handleKey(key(' '));
    const f = fake.folders.get('/home/me/Desktop')!;
    f.entries.unshift(fakeEntry('0-new.txt'));
    f.entries = f.entries.filter((e) => e.name !== 'b.txt');
    await p.refresh(true);
    expect(p.getCursorName()).toBe('report.pdf');
    expect(p.selection).toEqual(['report.pdf']);
    f.entries = f.entries.filter((e) => e.name !== 'report.pdf' && e.name !== 'rep2.txt');
    const before = p.cursor;
    await p.refresh(true);
    expect(p.cursor).toBe(Math.min(before, p.rows.length - 1));
  });

  it('a refresh during a re-read of the same folder reads again; one during a read of another folder waits', async () => {
    const p = panel();
    await p.navigate('/home/me/Desktop');
    // An automatic re-read is under way when a new folder is made.
    fake.delays.set('list_dir /home/me/Desktop', 300);
    const stale = p.refresh(true);
    const f = fake.folders.get('/home/me/Desktop')!;
    const before = structuredClone(f.entries);
    fake.delays.delete('list_dir /home/me/Desktop');
    f.entries.push(fakeEntry('Fresh/'));
    expect(await p.refresh()).toBe(true);
    expect(p.focusName('Fresh')).toBe(true);
    // The older read answers last, with what it saw before: it is dropped.
    f.entries = before;
    await vi.advanceTimersByTimeAsync(300);
    expect(await stale).toBe(false);
    expect(p.getCursorName()).toBe('Fresh');
    expect(p.loading).toBe(false);

    fake.delays.set('list_dir /home/me', 300);
    const going = p.navigate('/home/me');
    expect(await p.refresh()).toBe(false);
    await vi.advanceTimersByTimeAsync(300);
    expect(await going).toBe(true);
    expect(p.getPath()).toBe('/home/me');
  });

  it('an unchanged re-read keeps the very same listing and only takes the free space', async () => {
    const p = panel();
    fake.folders.get('/home/me')!.free_bytes = 10;
    fake.folders.get('/home/me')!.total_bytes = 100;
    await p.navigate('/home/me');
    const listing = p.listing;
    const rows = p.rows;
    fake.folders.get('/home/me')!.free_bytes = 20;
    fake.folders.get('/home/me')!.entries.reverse();
    expect(await p.refresh(true)).toBe(true);
    expect(p.listing).toBe(listing);
    expect(p.rows).toBe(rows);
    expect(p.freeBytes).toBe(20);
  });

  it('moving up puts the cursor on the folder it came from; history back and forward', async () => {
    const p = panel();
    await p.navigate('/home/me/Desktop');
    p.handleKey(key('Backspace'));
    await settle();
    expect(p.getPath()).toBe('/home/me');
    expect(p.getCursorName()).toBe('Desktop');
    p.handleKey(key('Backspace'));
    await settle();
    expect(p.getCursorName()).toBe('me');
    p.back();
    await settle();
    expect(p.getPath()).toBe('/home/me');
    p.back();
    await settle();
    expect(p.getPath()).toBe('/home/me/Desktop');
    p.forward();
    await settle();
    await p.navigate('/home/me/Documents');
    p.forward();
    await settle();
    expect(p.getPath()).toBe('/home/me/Documents');
    expect(p.history).toEqual(['/home/me/Desktop', '/home/me', '/home/me/Documents']);
  });

  it('Enter opens folders and archives, and hands other files to the opener', async () => {
    const p = panel();
    await p.navigate('/home/me');
    p.focusName('photo.zip');
    p.handleKey(key('Enter'));
    await settle();
    expect(p.getPath()).toBe('/home/me/photo.zip!');
    p.focusName('inner.zip');
    p.activateCursor();
    await settle();
    expect(fake.calls.some((c) => c.command === 'temp_extract' && c.args.path === '/home/me/photo.zip!/inner.zip')).toBe(true);
    expect(fake.opened).toEqual(['/home/me/photo.zip!/inner.zip']);
    fake.addFolder('photos://', null, ['IMG_1.jpg']);
    await p.navigate('photos://');
    p.activateCursor();
    expect(flashes.at(-1)).toBe('F5 copies this to the other panel; F6 copies then deletes it from Google.');
  });
});

// Object storage can list a file and a folder of one name: two rows, each with a
// path of its own (the folder's ends in "/"), marked and followed one at a time.
describe('a file and a folder of one name on a connection', () => {
  const DIR = 'ovk://b3/top/';
  const view = (p: PanelModel) =>
    p.rows.map((r) => (r.isUp ? '..' : `${r.name}${r.is_dir ? '/' : ''}${p.viewSelected(r) ? ' *' : ''}`));
  const onRow = (p: PanelModel, spec: string) => p.focusName(spec.replace(/\/$/, ''), spec.endsWith('/'));
  const cursorRow = (p: PanelModel) => {
    const r = p.rows[p.cursor];
    return r.name + (r.is_dir ? '/' : '');
  };

  beforeEach(() => {
    fake.addFolder(DIR, 'ovk://b3/', ['a', 'a/', 'b.txt']);
    fake.folders.get(DIR)!.entries[0].size = 7;
    fake.addFolder(DIR + 'a/', DIR, ['x0.txt']);
  });

  it.each([
    ['a', 'ovk://b3/top/a', undefined],
    ['a/', 'ovk://b3/top/a/', 'ovk://b3/top/a/'],
  ])('the cursor on %s names that row alone', async (spec, path, dirPath) => {
    const p = panel();
    await p.navigate(DIR);
    expect(onRow(p, spec)).toBe(true);
    expect(p.getCursorPath()).toBe(path);
    expect(p.getCursorEntry()?.path).toBe(path);
    expect(p.getCursorDirPath()).toBe(dirPath);
    expect(p.getSelectedPaths()).toEqual([path]);
    expect(p.contextRequest(p.cursor)?.paths).toEqual([path]);
  });

  it('Space, Shift steps, inversion, patterns and a finished transfer mark each row apart', async () => {
    const p = panel();
    await p.navigate(DIR);
    expect(view(p)).toEqual(['..', 'a/', 'a', 'b.txt']);
    onRow(p, 'a');
    p.handleKey(key(' '));
    expect(view(p)).toEqual(['..', 'a/', 'a *', 'b.txt']);
    expect(p.getSelectedPaths()).toEqual(['ovk://b3/top/a']);
    expect(p.status.selBytes).toBe(7);
    onRow(p, 'a/');
    expect(p.contextRequest(p.cursor)?.paths).toEqual(['ovk://b3/top/a/']);
    p.handleKey(key(' '));
    expect(p.getSelectedPaths()).toEqual(['ovk://b3/top/a', 'ovk://b3/top/a/']);
    expect(p.contextRequest(p.cursor)?.paths).toEqual(['ovk://b3/top/a', 'ovk://b3/top/a/']);
    p.deselectPaths(['ovk://b3/top/a']);
    expect(view(p)).toEqual(['..', 'a/ *', 'a', 'b.txt']);
    expect(p.status.selBytes).toBe(0);
    p.invertSelection();
    expect(view(p)).toEqual(['..', 'a/', 'a *', 'b.txt *']);
    p.selectByPattern('b*', false);
    p.handleKey(key('ArrowDown', { shiftKey: true }));
    expect(view(p)).toEqual(['..', 'a/ *', 'a *', 'b.txt']);
    p.selectByPattern('a', false);
    expect(p.selection).toEqual([]);
    p.selectByPattern('*', true);
    expect(p.getSelectedPaths()).toEqual(['ovk://b3/top/a/', 'ovk://b3/top/a', 'ovk://b3/top/b.txt']);
  });

  it('a re-read and a new order keep the cursor on the file row, and Enter opens the folder by its own path', async () => {
    const p = panel();
    await p.navigate(DIR);
    onRow(p, 'a');
    p.handleKey(key(' '));
    fake.folders.get(DIR)!.entries.unshift(fakeEntry('0-new.txt'));
    await p.refresh(true);
    expect(cursorRow(p)).toBe('a');
    expect(view(p)).toEqual(['..', 'a/', 'a *', '0-new.txt', 'b.txt']);
    p.sortBy('size');
    expect(cursorRow(p)).toBe('a');
    onRow(p, 'a/');
    p.handleKey(key('Enter'));
    await settle();
    expect(fake.calls.filter((c) => c.command === 'list_dir').at(-1)?.args.path).toBe('ovk://b3/top/a/');
    expect(p.getPath()).toBe('ovk://b3/top/a/');
  });
});

describe('keys', () => {
  it('shift ranges mark the rows passed over', async () => {
    fake.addFolder('/five', null, ['r0', 'r1', 'r2', 'r3', 'r4']);
    const p = panel();
    await p.navigate('/five');
    p.cursor = 3;
    p.handleKey(key('ArrowDown', { shiftKey: true }));
    expect([p.cursor, p.selection]).toEqual([4, ['r3']]);
    p.handleKey(key('ArrowDown', { shiftKey: true }));
    expect([p.cursor, p.selection]).toEqual([4, ['r3', 'r4']]);
    p.handleKey(key('ArrowUp', { shiftKey: true }));
    expect([p.cursor, p.selection]).toEqual([3, ['r4']]);
    p.handleKey(key('Home', { shiftKey: true }));
    p.handleKey(key('End', { shiftKey: true }));
    expect([p.cursor, p.selection]).toEqual([4, ['r4']]);
  });

  it('type-ahead finds the first name and resets 600 ms after the last key', async () => {
    const p = panel();
    await p.navigate('/home/me');
    p.handleKey(key('d'));
    p.handleKey(key('o'));
    expect(p.getCursorName()).toBe('Documents');
    await vi.advanceTimersByTimeAsync(600);
    p.handleKey(key('x'));
    const at = p.cursor;
    await vi.advanceTimersByTimeAsync(599);
    p.handleKey(key('d'));
    expect(p.cursor).toBe(at);
    expect(p.typeAhead).toBe('xd');
    await vi.advanceTimersByTimeAsync(600);
    p.handleKey(key('.'));
    expect(p.cursor).toBe(0);
  });

  it('keys typed while entering a folder land once it is shown; the 33rd is lost', async () => {
    const p = panel();
    await p.navigate('/home/me');
    p.focusName('Desktop');
    fake.delays.set('list_dir /home/me/Desktop', 500);
    p.handleKey(key('Enter'));
    for (const c of 'rep') p.handleKey(key(c));
    expect(p.getPath()).toBe('/home/me');
    await vi.advanceTimersByTimeAsync(500);
    expect(p.getCursorName()).toBe('report.pdf');
    fake.delays.set('list_dir /home/me', 500);
    p.handleKey(key('Backspace'));
    for (let i = 0; i < 40; i++) p.handleKey(key('a'));
    expect(p.pendingKeys).toHaveLength(32);
    await vi.advanceTimersByTimeAsync(300);
    p.handleKey(key('ArrowDown'));
    expect(p.abandonNavigation()).toBe(true);
    expect(p.pendingKeys).toBe('');
  });

  it('Space marks and sizes a folder once; a failed size returns to DIR', async () => {
    const p = panel();
    await p.navigate('/home/me');
    fake.dirSizes.set('/home/me/Desktop', { files: 4, bytes: 4200 });
    fake.delays.set('dir_size', 100);
    p.focusName('Desktop');
    p.handleKey(key(' '));
    expect(p.selection).toEqual(['Desktop/']);
    expect(p.dirSizes.get('Desktop')).toBe('pending');
    p.handleKey(key(' '));
    expect(p.selection).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    expect(p.dirSizes.get('Desktop')).toBe(4200);
    expect(fake.calls.filter((c) => c.command === 'dir_size')).toHaveLength(1);
    p.focusName('Documents');
    p.handleKey(key(' '));
    await vi.advanceTimersByTimeAsync(100);
    expect(p.dirSizes.has('Documents')).toBe(false);
    p.cursor = 0;
    p.handleKey(key(' '));
    expect(p.selection).toEqual(['Documents/']);
  });

  it('a folder size leaves the rows as they are unless folders sort by size', async () => {
    const p = panel();
    await p.navigate('/home/me');
    fake.dirSizes.set('/home/me/Desktop', { files: 1, bytes: 10 });
    const before = p.rows;
    void p.sizeFolder('Desktop');
    await settle();
    expect(p.dirSizes.get('Desktop')).toBe(10);
    expect(p.rows).toBe(before);
    p.sortBy('size');
    const bySize = p.rows;
    fake.dirSizes.set('/home/me/Documents', { files: 1, bytes: 20 });
    void p.sizeFolder('Documents');
    await settle();
    expect(p.rows).not.toBe(bySize);
  });

  it('the size sort moves a sized folder and the cursor follows it', async () => {
    const p = panel();
    await p.navigate('/home/me');
    p.sortBy('size');
    fake.dirSizes.set('/home/me/Desktop', { files: 1, bytes: 10 });
    p.focusName('Desktop');
    p.handleKey(key(' '));
    await settle();
    expect(rowNames(p).slice(0, 4)).toEqual(['..', 'Documents', 'Downloads', 'Desktop']);
    expect(p.getCursorName()).toBe('Desktop');
    expect(p.status.selBytes).toBe(10);
  });
});

describe('a large folder just entered', () => {
  // Listed in descending order, so its first screen is not its listing's head.
  const big: string[] = [];
  for (let i = 0; i < 5000; i++) big.push(`n${String(4999 - i).padStart(4, '0')}.txt`);
  big.push('sub/', 'Zeta.md');

  // Draws what the list draws, as the component does.
  function viewing(): PanelModel {
    const p = makePanel();
    cleanups.push(
      $effect.root(() => {
        $effect(() => {
          void p.viewRows;
          void p.status;
        });
      }),
    );
    return p;
  }

  it('shows the rows of its full order first, then finishes the order after the paint', async () => {
    fake.addFolder('/home/me/big', '/home/me', big);
    const p = viewing();
    await p.navigate('/home/me/big');
    expect(p.ordering).toBe(true);
    expect(p.viewRows.slice(0, 4).map((r) => r.name)).toEqual(['..', 'sub', 'Zeta.md', 'n0000.txt']);
    expect(p.viewRows.length).toBe(5003);
    expect(p.status.count).toBe(5002);
    expect(painted.length).toBe(1);
    painted[0]();
    expect(p.ordering).toBe(false);
    expect(p.viewRows).toBe(p.rows);
    expect(p.rows[5002].name).toBe('n4999.txt');
  });

  it('answered in columns, makes only its first screen\'s entries before the paint', async () => {
    fake.addFolder('/home/me/big', '/home/me', big);
    fake.addFolder('/home/me/big/sub', '/home/me/big', ['x.txt']);
    const columns = columnsOf(fake.folders.get('/home/me/big')!);
    const decoded: Array<ReturnType<typeof listingFromColumns>> = [];
    fake.handlers.set('list_dir', (args) => {
      if (args.path !== '/home/me/big') return structuredClone(fake.folders.get(String(args.path)));
      decoded.push(listingFromColumns(columns));
      return decoded.at(-1);
    });
    const p = viewing();
    await p.navigate('/home/me');
    await p.navigate('/home/me/big');
    const made = () => Object.getOwnPropertyDescriptor(decoded[0], 'entries')?.get === undefined;
    expect(p.ordering).toBe(true);
    expect(made()).toBe(false);
    expect(p.viewRows.slice(0, 4).map((r) => r.name)).toEqual(['..', 'sub', 'Zeta.md', 'n0000.txt']);
    expect(p.status).toMatchObject({ count: 5002, bytes: 0, selCount: 0 });
    painted[0]();
    expect(p.ordering).toBe(false);
    expect(p.rows[5002].name).toBe('n4999.txt');
    expect(p.rows[3]).toBe(decoded[0].entries.find((e) => e.name === 'n0000.txt'));
    // Back up and in again: the cursor finds the folder it came from by the name column.
    p.focusName('sub');
    p.activateCursor();
    await settle();
    expect(p.getPath()).toBe('/home/me/big/sub');
    p.handleKey(key('Backspace'));
    await settle();
    expect(p.getPath()).toBe('/home/me/big');
    expect(p.getCursorName()).toBe('sub');
  });

  // The core sends the places of the entries the first rows are among, for the order
  // asked; the page orders those alone. Places that leave out the true first rows show
  // whether they were used.
  it.each([
    ['used for the order they were asked under', false, ['..', 'sub', 'Zeta.md', 'n0000.txt']],
    ['not used once the order changed meanwhile', true, ['..', 'sub', 'n4999.txt', 'n4998.txt']],
  ])('the first rows\' places from the core are %s', async (_label, resort, want) => {
    fake.addFolder('/home/me/big', '/home/me', big);
    const p = viewing();
    await p.navigate('/home/me');
    const asks: Array<Record<string, unknown>> = [];
    fake.handlers.set('list_dir', (args) => {
      const listing = structuredClone(fake.folders.get(String(args.path))!);
      if (args.path !== '/home/me/big') return listing;
      asks.push(args.first_rows as Record<string, unknown>);
      if (resort) p.sortBy('ext');
      const decoded = listingFromColumns({ ...columnsOf(listing), first_rows: args.first_rows ? truePlaces(listing) : undefined });
      return decoded;
    });
    await p.navigate('/home/me/big');
    expect(asks[0]).toMatchObject({ rows: 128, min_count: 2000, dirs_first: true, by_ext: true, files_desc: false });
    expect(p.ordering).toBe(true);
    expect(p.viewRows.slice(0, 4).map((r) => r.name)).toEqual(want);
    painted.forEach((fn) => fn());
    expect(p.viewRows.slice(0, 4).map((r) => r.name)).toEqual(want);
  });

  // The places of the folder's true first rows under the order by extension, ascending.
  function truePlaces(listing: { entries: Array<{ name: string }> }): number[] {
    const at = ['sub', 'Zeta.md', 'n0000.txt'].map((n) => listing.entries.findIndex((e) => e.name === n));
    for (let i = 0; i < 200; i++) at.push(listing.entries.findIndex((e) => e.name === `n${String(i).padStart(4, '0')}.txt`));
    return [...new Set(at)].sort((a, b) => a - b);
  }

  it.each([
    ['End', [key('End')], 'n4999.txt'],
    ['type-ahead past the first screen', [key('n'), key('3'), key('7'), key('ArrowDown')], 'n3701.txt'],
    ['PageDown and Shift+ArrowDown', [key('PageDown'), key('ArrowDown', { shiftKey: true })], 'n0018.txt'],
  ])('keys before the full order (%s) act on the full order', async (_label, keys, want) => {
    fake.addFolder('/home/me/big', '/home/me', big);
    const p = viewing();
    await p.navigate('/home/me/big');
    expect(p.ordering).toBe(true);
    for (const k of keys) expect(p.handleKey(k)).toBe(true);
    expect(p.ordering).toBe(false);
    expect(p.getCursorName()).toBe(want);
    painted.forEach((fn) => fn());
    expect(p.getCursorName()).toBe(want);
  });

  describe('its first screen from the core before its listing', () => {
    const firstNames = ['..', 'sub', 'Zeta.md', 'n0000.txt', 'n0001.txt'];

    it('is shown, and only shown, until the listing comes', async () => {
      fake.addFolder('/home/me/big', '/home/me', big);
      fake.delays.set('list_dir /home/me/big', 200);
      const p = viewing();
      await p.navigate('/home/me');
      p.focusName('Documents');
      p.selection = ['notes.txt'];
      const going = p.navigate('/home/me/big');
      await settle();
      expect(p.previewPath).toBe('/home/me/big');
      expect(p.viewRows.slice(0, 5).map((r) => r.name)).toEqual(firstNames);
      expect(p.viewRows.length).toBe(5003);
      expect(p.viewCursor).toBe(0);
      // The panel is still in the folder it came from: its status, cursor and
      // selection, and nothing acts on the rows shown.
      expect(p.status).toMatchObject({ path: '/home/me', count: 5, selCount: 1 });
      p.clickRow(3);
      p.activateCursor();
      expect(p.contextRequest(3)).toBeUndefined();
      await settle();
      expect(p.getCursorName()).toBe('Documents');
      expect(p.getSelectedPaths()).toEqual(['/home/me/notes.txt']);
      expect(previewEnds).toEqual([]);
      await vi.advanceTimersByTimeAsync(200);
      expect(await going).toBe(true);
      expect(p.previewPath).toBeNull();
      expect(previewEnds).toEqual([true]);
      expect(p.getPath()).toBe('/home/me/big');
      expect(p.viewRows.slice(0, 5).map((r) => r.name)).toEqual(firstNames);
      expect(p.status).toMatchObject({ path: '/home/me/big', count: 5002 });
      expect(p.cursor).toBe(0);
    });

    it.each([
      ['the read fails', (p: PanelModel) => {
        fake.failures.set('list_dir /home/me/big', 'big: Permission denied (os error 13)');
        return p.navigate('/home/me/big');
      }, '/home/me'],
      ['another folder is asked for', async (p: PanelModel) => {
        const first = p.navigate('/home/me/big');
        await settle();
        expect(p.previewPath).toBe('/home/me/big');
        return Promise.all([first, p.navigate('/home/me/Documents')]);
      }, '/home/me/Documents'],
    ])('gives way without its keys when %s', async (_label, act, where) => {
      fake.addFolder('/home/me/big', '/home/me', big);
      fake.delays.set('list_dir /home/me/big', 200);
      const p = viewing();
      await p.navigate('/home/me');
      const done = act(p);
      await vi.advanceTimersByTimeAsync(300);
      await done;
      expect(previewEnds[0]).toBe(false);
      expect(p.previewPath).toBeNull();
      expect(p.getPath()).toBe(where);
    });

    it.each([
      ['it comes after the listing', () => fake.delays.set('list_first_screen /home/me/big', 300)],
      ['the order is by size', (p: PanelModel) => p.sortBy('size')],
      ['the folder is small', () => fake.addFolder('/home/me/big', '/home/me', ['a.txt', 'b/'])],
    ])('is not shown when %s', async (_label, arrange) => {
      fake.addFolder('/home/me/big', '/home/me', big);
      fake.delays.set('list_dir /home/me/big', 100);
      const p = viewing();
      await p.navigate('/home/me');
      arrange(p);
      const going = p.navigate('/home/me/big');
      let seen = false;
      for (let t = 0; t < 400; t += 10) {
        await vi.advanceTimersByTimeAsync(10);
        if (p.previewPath !== null) seen = true;
      }
      await going;
      expect(seen).toBe(false);
      expect(previewEnds).toEqual([]);
      expect(p.getPath()).toBe('/home/me/big');
    });

    it('is not shown going up, where the cursor lands on the folder left', async () => {
      fake.addFolder('/home/me/big', '/home/me', big);
      fake.addFolder('/home/me/big/sub', '/home/me/big', ['x.txt']);
      const p = viewing();
      await p.navigate('/home/me/big/sub');
      fake.delays.set('list_dir /home/me/big', 100);
      const going = p.navigate('/home/me/big');
      await vi.advanceTimersByTimeAsync(50);
      expect(p.previewPath).toBeNull();
      await vi.advanceTimersByTimeAsync(100);
      await going;
      expect(p.getCursorName()).toBe('sub');
    });

    it('shows nothing rather than rows out of order once the order changes', async () => {
      fake.addFolder('/home/me/big', '/home/me', big);
      fake.delays.set('list_dir /home/me/big', 100);
      const p = viewing();
      await p.navigate('/home/me');
      const going = p.navigate('/home/me/big');
      await settle();
      expect(p.viewRows.length).toBe(5003);
      p.sortBy('name');
      expect(p.viewRows).toEqual([]);
      await vi.advanceTimersByTimeAsync(100);
      await going;
      expect(p.viewRows.slice(0, 4).map((r) => r.name)).toEqual(['..', 'sub', 'n0000.txt', 'n0001.txt']);
    });
  });

  it('a re-read, a folder we came up from and keys typed while waiting order at once', async () => {
    fake.addFolder('/home/me/big', '/home/me', big);
    fake.addFolder('/home/me/big/sub', '/home/me/big', ['x.txt']);
    const p = viewing();
    await p.navigate('/home/me/big/sub');
    await p.navigate('/home/me/big');
    expect(p.ordering).toBe(false);
    expect(p.getCursorName()).toBe('sub');
    await p.navigate('/home/me');
    fake.delays.set('list_dir /home/me/big', 100);
    const going = p.navigate('/home/me/big');
    p.handleKey(key('z'));
    await vi.advanceTimersByTimeAsync(100);
    await going;
    expect(p.ordering).toBe(false);
    expect(p.getCursorName()).toBe('Zeta.md');
  });
});

describe('automatic re-read', () => {
  it('paces by the last read and skips remote folders and hidden documents', async () => {
    const p = panel();
    fake.folders.get('/home/me')!.walk_ms = 2000;
    await p.navigate('/home/me');
    p.startAutoRefresh();
    const reads = () => fake.calls.filter((c) => c.command === 'list_dir').length;
    expect(reads()).toBe(1);
    await vi.advanceTimersByTimeAsync(19999);
    expect(reads()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(reads()).toBe(2);
    visible = false;
    await vi.advanceTimersByTimeAsync(20000);
    expect(reads()).toBe(2);
    p.stopAutoRefresh();
    visible = true;
    await vi.advanceTimersByTimeAsync(100000);
    expect(reads()).toBe(2);
    fake.addFolder('ovk://c1/', null, ['a']);
    await p.navigate('ovk://c1/');
    p.startAutoRefresh();
    await vi.advanceTimersByTimeAsync(400000);
    expect(reads()).toBe(3);
    p.dispose();
  });
});
