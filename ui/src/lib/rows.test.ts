import { describe, expect, it } from 'vitest';
import { BLANK_ENTRY, type Entry, type Listing } from './listing';
import { listingFromColumns } from './listingColumns';
import { columnsOf, firstScreenOf, firstScreenPlaces } from './fakeBridge';
import {
  deriveFirstRows,
  deriveRows,
  displayName,
  FIRST_SCREEN_MIN,
  firstRowsFrom,
  firstScreenQuery,
  previewRows,
  type RowOptions,
  type SortKey,
} from './rows';
import { collationLocale } from './collate';
import { firstRowsOf, listingColumns, listingTotals } from './columns';
import { formatDate, formatSize } from './format';

function entry(name: string, o: Partial<Entry> = {}): Entry {
  const dot = name.lastIndexOf('.');
  const isDir = o.is_dir ?? false;
  return {
    ...BLANK_ENTRY,
    name,
    ext: isDir || dot <= 0 ? '' : name.slice(dot + 1).toLowerCase(),
    is_dir: isDir,
    hidden: name.startsWith('.'),
    ...o,
  };
}
const dir = (name: string, o: Partial<Entry> = {}) => entry(name, { is_dir: true, ...o });
/** Whether a listing decoded from columns has made its array of entry objects yet. */
const entriesMade = (l: Listing) => Object.getOwnPropertyDescriptor(l, 'entries')?.get === undefined;

function listing(entries: Entry[], parent: string | null = '/'): Listing {
  return { path: '/x', parent, entries, walk_ms: 0, free_bytes: null, total_bytes: null };
}
function names(entries: Entry[], o: Partial<RowOptions> = {}, parent: string | null = null): string[] {
  return deriveRows(listing(entries, parent), {
    showHidden: false, sortKey: 'name', sortAsc: true, dirsFirst: true, dirSizes: new Map(), ...o,
  }).map((r) => r.name);
}

describe('row order', () => {
  const files = [entry('b'), entry('a10'), entry('a9'), entry('A1')];
  it('names collate numerically without case', () => {
    expect(names(files)).toEqual(['A1', 'a9', 'a10', 'b']);
    expect(names(files, { sortAsc: false })).toEqual(['b', 'a10', 'a9', 'A1']);
  });

  const mixed = [
    entry('z.txt', { size: 5, mtime_ms: 3 }),
    dir('src', { mtime_ms: 9 }),
    entry('b.png', { size: 50, mtime_ms: 1 }),
    entry('README', { size: 7, mtime_ms: 2 }),
    dir('Docs', { mtime_ms: 1 }),
    entry('a.png', { size: 50, mtime_ms: 4 }),
    entry('a.txt', { size: 1, mtime_ms: 5 }),
  ];
  const cases: Array<[string, Partial<RowOptions>, string[]]> = [
    ['ext asc, folders first', { sortKey: 'ext' }, ['Docs', 'src', 'README', 'a.png', 'b.png', 'a.txt', 'z.txt']],
    ['ext desc keeps folders ascending', { sortKey: 'ext', sortAsc: false }, ['Docs', 'src', 'z.txt', 'a.txt', 'b.png', 'a.png', 'README']],
    ['name desc reverses folders too', { sortKey: 'name', sortAsc: false }, ['src', 'Docs', 'z.txt', 'README', 'b.png', 'a.txt', 'a.png']],
    ['size asc, ties by name', { sortKey: 'size' }, ['Docs', 'src', 'a.txt', 'z.txt', 'README', 'a.png', 'b.png']],
    ['mtime asc keeps folders by name', { sortKey: 'mtime_ms' }, ['Docs', 'src', 'b.png', 'README', 'z.txt', 'a.png', 'a.txt']],
    ['dirsFirst off, size: folders are 0', { sortKey: 'size', dirsFirst: false }, ['Docs', 'src', 'a.txt', 'z.txt', 'README', 'a.png', 'b.png']],
    ['dirsFirst off, mtime mixes folders', { sortKey: 'mtime_ms', dirsFirst: false }, ['b.png', 'Docs', 'README', 'z.txt', 'a.png', 'a.txt', 'src']],
    ['dirsFirst off, name desc', { sortKey: 'name', dirsFirst: false, sortAsc: false }, ['z.txt', 'src', 'README', 'Docs', 'b.png', 'a.txt', 'a.png']],
  ];
  it.each(cases)('%s', (_label, o, want) => {
    expect(names(mixed, o)).toEqual(want);
  });

  it('size sort orders folders by computed size, unsized first', () => {
    const entries = [dir('big'), dir('small'), dir('none'), dir('wait'), entry('f', { size: 1 })];
    const dirSizes = new Map<string, number | 'pending'>([['big', 900], ['small', 10], ['wait', 'pending']]);
    expect(names(entries, { sortKey: 'size', dirSizes })).toEqual(['none', 'wait', 'small', 'big', 'f']);
    expect(names(entries, { sortKey: 'size', dirSizes, sortAsc: false })).toEqual(['big', 'small', 'wait', 'none', 'f']);
  });

  it('the up row stays first under every key and direction', () => {
    for (const sortKey of ['name', 'ext', 'size', 'mtime_ms'] as SortKey[])
      for (const sortAsc of [true, false])
        for (const dirsFirst of [true, false])
          expect(names(mixed, { sortKey, sortAsc, dirsFirst }, '/')[0]).toBe('..');
    expect(names(mixed, {}, null)).not.toContain('..');
  });

  it('hidden entries show only when asked', () => {
    const e = [entry('.git'), entry('a')];
    expect(names(e)).toEqual(['a']);
    expect(names(e, { showHidden: true })).toEqual(['.git', 'a']);
  });

  it('equal rows keep the listing order', () => {
    const e = [entry('x', { ext: 'q', name: 'x' }), entry('X', { name: 'X', ext: 'q' })];
    expect(names(e, { sortKey: 'ext' })).toEqual(['x', 'X']);
  });
});

// The order spelled out plainly: one collator call per comparison, the rules
// written as they read, and the engine's stable sort.
function plainOrder(l: Listing, o: RowOptions): Entry[] {
  const locale = collationLocale();
  const nameCmp = new Intl.Collator(locale, { numeric: true, sensitivity: 'base' }).compare;
  const extCmp = new Intl.Collator(locale).compare;
  const dir = o.sortAsc ? 1 : -1;
  const byName = (a: Entry, b: Entry) => nameCmp(a.name, b.name);
  const byKey: Record<SortKey, (a: Entry, b: Entry) => number> = {
    name: byName,
    ext: (a, b) => extCmp(a.ext, b.ext) || byName(a, b),
    size: (a, b) => a.size - b.size || byName(a, b),
    mtime_ms: (a, b) => a.mtime_ms - b.mtime_ms || byName(a, b),
  };
  const shown = l.entries.filter((e) => o.showHidden || !e.hidden);
  const files = (o.dirsFirst ? shown.filter((e) => !e.is_dir) : shown).sort((a, b) => dir * byKey[o.sortKey](a, b));
  if (!o.dirsFirst) return files;
  const computed = (e: Entry) => {
    const v = o.dirSizes.get(e.name);
    return typeof v === 'number' ? v : -1;
  };
  const folders = shown.filter((e) => e.is_dir);
  if (o.sortKey === 'name') folders.sort((a, b) => dir * byName(a, b));
  else if (o.sortKey === 'size') folders.sort((a, b) => dir * (computed(a) - computed(b) || byName(a, b)));
  else folders.sort(byName);
  return [...folders, ...files];
}

// A folder mixing numbers inside names, case, accents, hidden entries, folders and
// files, names equal but for case or accents, and many equal sizes and times.
function mixedFolder(count: number, seed: number): Listing {
  let x = seed;
  const next = (n: number) => {
    x = (x * 1103515245 + 12345) & 0x7fffffff;
    return x % n;
  };
  const stems = ['file', 'File', 'FILE', 'émile', 'Émile', 'emile', 'ecole', 'Ecole', 'École', 'zèbre', 'Zebra', 'a', 'B',
    'img_', 'IMG_', 'Ärger', 'arger', '.hidden', '.Hidden', 'dir', 'Dir', 'x-y', 'x_y', 'x y', '日本', 'ß', 'ss', 'Readme', 'README'];
  const exts = ['', '.txt', '.TXT', '.jpg', '.JPG', '.tar.gz', '.md', '.é', '.E'];
  const seen = new Set<string>();
  const entries: Entry[] = [];
  while (entries.length < count) {
    const digits = next(3) === 0 ? '' : String(next(130)).padStart(next(4), '0');
    const name = stems[next(stems.length)] + digits + (next(5) === 0 ? stems[next(stems.length)] : '') + exts[next(exts.length)];
    if (seen.has(name)) continue;
    seen.add(name);
    const isDir = next(5) === 0;
    entries.push(entry(name, { is_dir: isDir, size: isDir ? 0 : next(6) * 1000, mtime_ms: next(8) * 60000, ext: isDir ? '' : undefined }));
  }
  for (const e of entries) if (e.ext === undefined) e.ext = e.name.lastIndexOf('.') > 0 ? e.name.slice(e.name.lastIndexOf('.') + 1).toLowerCase() : '';
  return { path: '/m', parent: '/', entries, walk_ms: 0, free_bytes: null, total_bytes: null };
}

// The core's column form of a listing, as the page's transports receive it.
describe('rows equal a plain full sort with the collator', () => {
  const folder = mixedFolder(FIRST_SCREEN_MIN + 1000, 3);
  const sized = new Map<string, number | 'pending'>();
  folder.entries.filter((e) => e.is_dir).forEach((e, i) => {
    if (i % 3 === 0) sized.set(e.name, (i % 7) * 100);
    else if (i % 3 === 1) sized.set(e.name, 'pending');
  });
  const cases: Array<[SortKey, boolean, boolean, boolean]> = [];
  for (const sortKey of ['name', 'ext', 'size', 'mtime_ms'] as SortKey[])
    for (const sortAsc of [true, false])
      for (const dirsFirst of [true, false]) for (const showHidden of [false, true]) cases.push([sortKey, sortAsc, dirsFirst, showHidden]);

  it.each(cases)('key %s, ascending %s, folders first %s, hidden shown %s', (sortKey, sortAsc, dirsFirst, showHidden) => {
    const o: RowOptions = { sortKey, sortAsc, dirsFirst, showHidden, dirSizes: sized };
    const rows = deriveRows(folder, o);
    const want = plainOrder(folder, o);
    expect(rows[0].isUp).toBe(true);
    const at = new Map(folder.entries.map((e, i) => [e, i]));
    const positions = (list: readonly Entry[]) => list.map((e) => at.get(e));
    expect(positions(rows.slice(1))).toEqual(positions(want));

    // The first screen is the same rows at the same indices. It is made for a
    // listing seen for the first time, as a folder just read is; the counts it
    // keeps for the status line are those a plain pass makes.
    const fresh = { ...folder, entries: folder.entries.slice() };
    const first = deriveFirstRows(fresh, { ...o, dirSizes: new Map() }, 300);
    const plain = listingTotals({ ...folder, entries: folder.entries.slice() });
    expect(listingTotals(fresh)).toEqual(plain);
    const { count, flags, hidden, dirs, hiddenDirs, sizeSum } = listingColumns({ ...folder, entries: folder.entries.slice() });
    expect({ count, flags, hidden, dirs, hiddenDirs, sizeSum }).toEqual(plain);
    const full = deriveRows(folder, { ...o, dirSizes: new Map() });
    expect(first).toBeDefined();
    expect(first!.length).toBe(full.length);
    expect(first!.slice(0, 300)).toEqual(full.slice(0, 300));
    expect(first!.slice(0, 300).every((r, i) => r === full[i])).toBe(true);

    // A folder that arrived in columns has them from the start, and its first
    // screen and full order read them: the same rows again.
    // Its entry objects are made on demand: the first screen makes its own rows and
    // no entries array; the full order and the entries are then the same objects.
    const decoded = listingFromColumns(columnsOf(folder));
    const decodedFirst = deriveFirstRows(decoded, { ...o, dirSizes: new Map() }, 300)!;
    expect(entriesMade(decoded)).toBe(false);
    expect(decodedFirst.slice(0, 300)).toEqual(full.slice(0, 300));
    const decodedRows = deriveRows(decoded, o);
    expect(decodedRows).toEqual(rows);
    const decodedUnsized = deriveRows(decoded, { ...o, dirSizes: new Map() });
    expect(decodedFirst.slice(0, 300).every((r, i) => r === decodedUnsized[i])).toBe(true);
    const byObject = new Set<Entry>(decoded.entries);
    expect(decodedRows.slice(1).every((r) => byObject.has(r))).toBe(true);
    expect(decoded.entries).toEqual(folder.entries);
  });

  it('a first screen of a folder sorted against its listing order picks the same rows', () => {
    // The listing already in descending name order, shown ascending and descending.
    const names = [];
    for (let i = 0; i < 5000; i++) names.push(entry(`n${String(5000 - i).padStart(5, '0')}.txt`));
    const l = listing(names);
    for (const sortAsc of [true, false]) {
      const o: RowOptions = { sortKey: 'name', sortAsc, dirsFirst: true, showHidden: false, dirSizes: new Map() };
      const full = deriveRows(l, o);
      const first = deriveFirstRows(l, o, 256)!;
      expect(first.slice(0, 256).every((r, i) => r === full[i])).toBe(true);
    }
  });

  // Most entries share the value the order compares first (one extension in seven,
  // a few sizes and times) or lie past the screen's last row by it alone: the first
  // screen passes those over by that value and must still pick the full order's rows,
  // the ties broken by name and then by listing position.
  it.each(['name', 'ext', 'size', 'mtime_ms'] as SortKey[])('a first screen by %s among many equal leading values', (sortKey) => {
    const entries: Entry[] = [];
    for (let i = 0; i < 6000; i++) {
      const k = (i * 7919) % 6000;
      const isDir = k % 97 === 0;
      entries.push(
        entry(`f${String(k).padStart(5, '0')}${isDir ? '' : k % 7 === 0 ? '.jpg' : '.txt'}`, {
          is_dir: isDir,
          size: isDir ? 0 : (k % 3) * 512,
          mtime_ms: 1_700_000_000_000 + (k % 4) * 60_000,
        }),
      );
    }
    // Two entries alike in every field the order reads: the listing's order decides.
    entries.push(entry('f00007.jpg', { size: 512, mtime_ms: 1_700_000_000_000 }));
    const folder = listing(entries);
    for (const sortAsc of [true, false])
      for (const dirsFirst of [true, false]) {
        const o: RowOptions = { sortKey, sortAsc, dirsFirst, showHidden: false, dirSizes: new Map() };
        const full = deriveRows(folder, o);
        const decoded = listingFromColumns(columnsOf(folder));
        const first = deriveFirstRows(decoded, o, 128)!;
        expect(first.slice(0, 128).map((r) => r.name)).toEqual(full.slice(0, 128).map((r) => r.name));
        const at = new Map(folder.entries.map((e, i) => [e, i]));
        const decodedAt = new Map(decoded.entries.map((e, i) => [e, i]));
        expect(first.slice(1, 128).map((r) => decodedAt.get(r))).toEqual(full.slice(1, 128).map((r) => at.get(r)));
      }
  });

  // The core chooses, from the names alone, each group's first entries; ordering
  // those alone must give the full order's first screen, under every option the
  // choice is asked for, with names equal but for case or leading zeros, hidden
  // entries and extensions differing only in case.
  describe('a first screen from the entries the core chose', () => {
    const stems = ['file', 'File', 'FILE', 'img_', 'IMG_', 'a', 'B', '.hidden', '.Hidden', 'dir', 'Dir', 'x-y', 'x_y', 'x y', 'Readme'];
    const exts = ['', '.txt', '.TXT', '.jpg', '.JPG', '.tar.gz', '.md'];
    const entries: Entry[] = [];
    for (let i = 0; entries.length < FIRST_SCREEN_MIN + 1500; i++) {
      const k = (i * 7919) % 104729;
      // Digit runs with and without leading zeros: "file7" and "file007" are equal by name.
      const digits = k % 3 === 0 ? '' : String(k % 211).padStart(k % 4, '0');
      const name = stems[k % stems.length] + digits + exts[(k >> 3) % exts.length];
      if (entries.some((e) => e.name === name)) continue;
      entries.push(entry(name, { is_dir: k % 6 === 0 }));
    }
    const ascii = listing(entries);
    const options: RowOptions[] = [];
    for (const sortKey of ['name', 'ext'] as SortKey[])
      for (const sortAsc of [true, false])
        for (const dirsFirst of [true, false])
          for (const showHidden of [false, true]) options.push({ sortKey, sortAsc, dirsFirst, showHidden, dirSizes: new Map() });

    it.each(options.map((o) => [o.sortKey, o.sortAsc, o.dirsFirst, o.showHidden, o] as const))(
      'key %s, ascending %s, folders first %s, hidden shown %s',
      (_k, _a, _d, _h, o) => {
        expect(ascii.entries.length).toBeGreaterThan(FIRST_SCREEN_MIN);
        const query = firstScreenQuery(o, 128, FIRST_SCREEN_MIN)!;
        expect(query).toBeDefined();
        const answer = firstScreenOf(ascii, query);
        if (!answer.first) throw new Error('no first screen');
        expect(answer.listing.entries.length).toBeLessThan(ascii.entries.length / 2);
        const rows = previewRows(listingFromColumns(columnsOf(answer.listing)), answer.shown, o, 128);
        const full = deriveRows(ascii, o);
        expect(rows.length).toBe(full.length);
        expect(rows.slice(0, 128).map((r) => r.name)).toEqual(full.slice(0, 128).map((r) => r.name));
        expect(rows[128]).toBeUndefined();
        // The same entries found in the folder's own listing, by their places in it.
        const places = firstScreenPlaces(ascii, query)!;
        const decoded = listingFromColumns({ ...columnsOf(ascii), first_rows: places.at });
        const among = firstRowsFrom(decoded, firstRowsOf(decoded)!, o, 128)!;
        expect(among.length).toBe(full.length);
        expect(among.slice(0, 128).map((r) => r.name)).toEqual(full.slice(0, 128).map((r) => r.name));
        expect(among[128]).toBeUndefined();
      },
    );

    it('is not asked for an order by size or date', () => {
      for (const sortKey of ['size', 'mtime_ms'] as SortKey[])
        expect(firstScreenQuery({ sortKey, sortAsc: true, dirsFirst: true, showHidden: false, dirSizes: new Map() }, 128, 2000)).toBeUndefined();
    });
  });

  it('a small folder is ordered at once', () => {
    expect(deriveFirstRows(listing([entry('a'), entry('b')]), {
      sortKey: 'name', sortAsc: true, dirsFirst: true, showHidden: false, dirSizes: new Map(),
    }, 256)).toBeUndefined();
  });
});

describe('cells', () => {
  it.each([
    [entry('IMG_0001.JPG'), 'IMG_0001'],
    [entry('archive.tar.gz'), 'archive.tar'],
    [entry('README'), 'README'],
    [dir('photos.d'), 'photos.d'],
    [entry('odd.jpeg', { ext: 'jpg' }), 'odd.jpeg'],
  ])('name cell of %o', (e, want) => {
    expect(displayName(e)).toBe(want);
  });

  it.each([
    [0, '0 B'], [512, '512 B'], [999, '999 B'], [1000, '1.0 KB'], [1_234_567, '1.2 MB'],
    [123_456_789, '123 MB'], [999_999, '1000 KB'], [99_960, '100.0 KB'], [512_000, '512 KB'],
    [12_300_000, '12.3 MB'], [5_000e12, '5000 TB'], [1e15, '1000 TB'],
  ])('formatSize(%d) = %s', (n, want) => {
    expect(formatSize(n)).toBe(want);
  });

  it('formatDate is local YYYY-MM-DD HH:MM, empty for 0', () => {
    expect(formatDate(0)).toBe('');
    expect(formatDate(new Date(2024, 2, 5, 9, 7, 30).getTime())).toBe('2024-03-05 09:07');
    expect(formatDate(new Date(1999, 11, 31, 23, 59).getTime())).toBe('1999-12-31 23:59');
  });
});
