import { describe, expect, it } from 'vitest';
import type { Entry, Listing } from './listing';
import { deriveRows, displayName, type RowOptions, type SortKey } from './rows';
import { formatDate, formatSize } from './format';

function entry(name: string, o: Partial<Entry> = {}): Entry {
  const dot = name.lastIndexOf('.');
  const isDir = o.is_dir ?? false;
  return {
    name,
    ext: isDir || dot <= 0 ? '' : name.slice(dot + 1).toLowerCase(),
    is_dir: isDir,
    size: 0,
    mtime_ms: 0,
    hidden: name.startsWith('.'),
    ...o,
  };
}
const dir = (name: string, o: Partial<Entry> = {}) => entry(name, { is_dir: true, ...o });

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
