import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge, fakeEntry } from './fakeBridge';
import { PanelModel } from './panel.svelte';

let fake: FakeBridge;
let flashes: string[];
const cleanups: Array<() => void> = [];

function panel(): PanelModel {
  const p = new PanelModel('left', {
    invoke: (c, a) => fake.invoke(c, a),
    openPath: (path) => fake.openPath(path),
    onFlash: (t) => flashes.push(t),
    prefs: { dirsFirst: true, showHidden: false, autoRefresh: false },
    now: () => Date.now(),
  });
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

const sizeCalls = () => fake.calls.filter((c) => c.command === 'dir_size').map((c) => c.args.path);

beforeEach(() => {
  vi.useFakeTimers();
  fake = new FakeBridge();
  flashes = [];
});
afterEach(() => {
  for (const c of cleanups.splice(0)) c();
  vi.useRealTimers();
});

describe('sizeAllFolders', () => {
  it('one subfolder: start, progress, summary', async () => {
    fake.addFolder('/w', '/', ['Only/', 'x.txt']);
    fake.dirSizes.set('/w/Only', { files: 2, bytes: 8192 });
    const p = panel();
    await p.navigate('/w');
    await p.sizeAllFolders();
    expect(flashes).toEqual(['Sizing 1 folder…', 'Sizing folders: 1 of 1', '1 folder, 8.2 KB on disk. Largest: Only 8.2 KB']);
    expect(p.dirSizes.get('Only')).toBe(8192);
  });

  it('five subfolders, a hidden one among the largest, a failure left out; four requests at most', async () => {
    fake.addFolder('/w', '/', ['a/', 'b/', 'c/', 'd/', 'e/', 'f.txt']);
    const folder = fake.folders.get('/w');
    folder?.entries.push(fakeEntry('.hid/'));
    const bytes: Record<string, number> = { a: 100, b: 5000, c: 300, d: 200, '.hid': 4000 };
    for (const [n, b] of Object.entries(bytes)) fake.dirSizes.set(`/w/${n}`, { files: 1, bytes: b });
    fake.failures.set('dir_size /w/e', 'e: Permission denied (os error 13)');
    fake.delays.set('dir_size', 50);
    let inFlight = 0;
    let most = 0;
    const invoke = fake.invoke.bind(fake);
    fake.invoke = <T>(c: string, a?: Record<string, unknown>) => {
      if (c !== 'dir_size') return invoke<T>(c, a);
      most = Math.max(most, ++inFlight);
      return invoke<T>(c, a).finally(() => inFlight--);
    };
    const p = panel();
    await p.navigate('/w');
    p.focusName('c');
    const run = p.sizeAllFolders();
    // Every folder shows "…" at once, hidden ones included although they are not shown.
    expect([...p.dirSizes.entries()]).toEqual(['a', 'b', 'c', 'd', 'e', '.hid'].map((n) => [n, 'pending']));
    expect(flashes).toEqual(['Sizing 6 folders…']);
    await vi.advanceTimersByTimeAsync(200);
    await run;
    expect(most).toBe(4);
    expect(sizeCalls()).toEqual(['/w/a', '/w/b', '/w/c', '/w/d', '/w/e', '/w/.hid']);
    expect(flashes.slice(1, 7)).toEqual([1, 2, 3, 4, 5, 6].map((d) => `Sizing folders: ${d} of 6`));
    expect(flashes.at(-1)).toBe('5 folders, 9.6 KB on disk. Largest: b 5.0 KB, .hid (hidden) 4.0 KB, c 300 B');
    expect(p.dirSizes.has('e')).toBe(false);
    expect(p.getCursorName()).toBe('c');
  });

  it('sizes folders that already have a size again, and Space afterwards asks nothing', async () => {
    fake.addFolder('/w', '/', ['a/']);
    fake.dirSizes.set('/w/a', { files: 1, bytes: 1 });
    const p = panel();
    await p.navigate('/w');
    await p.sizeFolder('a');
    fake.dirSizes.set('/w/a', { files: 1, bytes: 2 });
    await p.sizeAllFolders();
    expect(p.dirSizes.get('a')).toBe(2);
    expect(await p.sizeFolder('a')).toBeUndefined();
    expect(sizeCalls()).toEqual(['/w/a', '/w/a']);
  });

  it('all failed', async () => {
    fake.addFolder('/w', '/', ['a/', 'b/']);
    const p = panel();
    await p.navigate('/w');
    await p.sizeAllFolders();
    expect(flashes.at(-1)).toBe('0 folders, 0 B on disk. Largest: ');
    expect(p.dirSizes.size).toBe(0);
  });

  it('a second run ends the first without its messages; the second reports', async () => {
    fake.addFolder('/w', '/', ['a/', 'b/', 'c/', 'd/', 'e/', 'f/']);
    for (const n of 'abcdef') fake.dirSizes.set(`/w/${n}`, { files: 1, bytes: 10 });
    fake.delays.set('dir_size', 100);
    const p = panel();
    await p.navigate('/w');
    const first = p.sizeAllFolders();
    await vi.advanceTimersByTimeAsync(50);
    const second = p.sizeAllFolders();
    await vi.advanceTimersByTimeAsync(500);
    await Promise.all([first, second]);
    expect(flashes.filter((t) => t.includes('on disk'))).toEqual(['6 folders, 60 B on disk. Largest: a 10 B, b 10 B, c 10 B']);
    // The first run's four answers came after the second started: no progress of its own.
    expect(flashes.filter((t) => t.startsWith('Sizing folders:'))).toHaveLength(6);
    expect(sizeCalls()).toHaveLength(10);
  });

  it('opening another folder ends a run silently', async () => {
    fake.addFolder('/w', '/', ['a/', 'b/']);
    fake.addFolder('/v', '/', ['z/']);
    fake.dirSizes.set('/w/a', { files: 1, bytes: 1 });
    fake.dirSizes.set('/w/b', { files: 1, bytes: 1 });
    fake.delays.set('dir_size', 100);
    const p = panel();
    await p.navigate('/w');
    const run = p.sizeAllFolders();
    await p.navigate('/v');
    await vi.advanceTimersByTimeAsync(200);
    await run;
    expect(flashes).toEqual(['Sizing 2 folders…']);
    expect(p.dirSizes.size).toBe(0);
  });

  it.each([
    ['a remote folder', 'ovk://c1/srv', "Sizing every folder works on this computer's folders; Space sizes one remote folder"],
    ['the photos folder', 'photos://', "Sizing every folder works on this computer's folders; Space sizes one remote folder"],
    ['a folder without subfolders', '/flat', 'No folders here'],
  ])('%s', async (_name, path, text) => {
    fake.addFolder(path, null, ['x.txt']);
    const p = panel();
    await p.navigate(path);
    await p.sizeAllFolders();
    expect(flashes).toEqual([text]);
    expect(sizeCalls()).toEqual([]);
  });

  it('inside an archive folders are sized; without a listing nothing happens', async () => {
    fake.addFolder('/a.zip!', '/', ['in/']);
    fake.dirSizes.set('/a.zip!/in', { files: 1, bytes: 5 });
    const p = panel();
    await p.sizeAllFolders();
    expect(flashes).toEqual([]);
    await p.navigate('/a.zip!');
    await p.sizeAllFolders();
    expect(flashes.at(-1)).toBe('1 folder, 5 B on disk. Largest: in 5 B');
  });
});
