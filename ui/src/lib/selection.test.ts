import { describe, expect, it } from 'vitest';
import { BLANK_ENTRY, UP_ROW, type Row } from './listing';
import { applyPattern, indexOfRow, invertedSelection, keyPath, keyPaths, patternMatcher, rowKey, stepCursor, toggleKeys } from './selection';
import { childCameFrom, entryPath, joinPath, isInArchive } from './paths';
import { RescuePoll } from './rescuePoll';

const row = (name: string): Row => ({ ...BLANK_ENTRY, name });

describe('shift ranges', () => {
  it.each([
    ['down in the middle', 3, 1, 10, 4, [3]],
    ['down at the last row', 4, 1, 5, 4, [4]],
    ['up in the middle', 4, -1, 5, 3, [3]],
    ['up at row 0', 0, -1, 5, 0, [0]],
    ['page down from 5', 5, 20, 30, 25, [...Array(20).keys()].map((i) => i + 5)],
    ['page up from 30 to 10', 30, -20, 40, 10, [...Array(20).keys()].map((i) => i + 10)],
    ['page down clipped', 25, 20, 30, 29, [25, 26, 27, 28]],
    ['no rows', 0, 1, 0, 0, []],
  ])('%s', (_l, from, step, count, cursor, toggled) => {
    expect(stepCursor(from, step, count)).toEqual({ cursor, toggled });
  });

  it('down then up restores the selection', () => {
    let sel: string[] = ['b'];
    const rows = ['a', 'b', 'c', 'd'];
    const a = stepCursor(1, 1, 4);
    sel = toggleKeys(sel, a.toggled.map((i) => rows[i]));
    const b = stepCursor(a.cursor, -1, 4);
    sel = toggleKeys(sel, b.toggled.map((i) => rows[i]));
    expect(sel).toEqual(['b']);
  });
});

describe('patterns', () => {
  const rows = [UP_ROW, ...['IMG_0001.jpg', 'img_0002.JPG', 'IMGX0003.jpg', 'a.b', 'axb', 'a.png', '7.png', '_.png', 'ab.png', 'Apple'].map(row)];
  const pick = (p: string) => applyPattern(rows, [], patternMatcher(p)!, true);
  it.each([
    ['IMG_*.JPG', ['IMG_0001.jpg', 'img_0002.JPG']],
    ['a.b', ['a.b']],
    ['?.png', ['a.png', '7.png']],
    ['a*', ['a.b', 'axb', 'a.png', 'ab.png', 'Apple']],
    ['*', rows.slice(1).map((r) => r.name)],
    ['  *.PNG ', ['a.png', '7.png', '_.png', 'ab.png']],
    ['(x)|[y]', []],
  ])('%s', (p, want) => {
    expect(pick(p)).toEqual(want);
  });
  it('an empty pattern does nothing, and deselect removes only matches', () => {
    expect(patternMatcher('   ')).toBeUndefined();
    expect(applyPattern(rows, ['axb', 'a.png', 'Apple'], patternMatcher('*.png')!, false)).toEqual(['axb', 'Apple']);
    expect(applyPattern(rows, ['Apple'], patternMatcher('a*')!, true)).toEqual(['Apple', 'a.b', 'axb', 'a.png', 'ab.png']);
  });
  it('inversion skips the up row and drops names not shown', () => {
    const r = [UP_ROW, row('x'), row('y'), row('z')];
    expect(invertedSelection(r, ['y', 'hidden'])).toEqual(['x', 'z']);
    expect(invertedSelection(r, invertedSelection(r, ['y']))).toEqual(['y']);
  });
});

describe('row keys', () => {
  const file = row('a');
  const folder: Row = { ...row('a'), is_dir: true };
  it.each([
    ['ovk://b3/d/', 'a', false, 'ovk://b3/d/a'],
    ['ovk://b3/d/', 'a', true, 'ovk://b3/d/a/'],
    ['ovk://b3/', 'a', true, 'ovk://b3/a/'],
    ['/home/me', 'a', true, '/home/me/a'],
    ['/x/y.zip!', 'd', true, '/x/y.zip!/d'],
  ])('entryPath(%s, %s, folder %s)', (dir, name, isDir, want) => {
    expect(entryPath(dir, name, isDir)).toBe(want);
    expect(keyPath(dir, rowKey({ name, is_dir: isDir }))).toBe(want);
  });
  it('a file and a folder of one name have two keys and are found apart', () => {
    const rows = [UP_ROW, folder, file, row('b')];
    expect([rowKey(file), rowKey(folder)]).toEqual(['a', 'a/']);
    expect([indexOfRow(rows, file), indexOfRow(rows, folder), indexOfRow(rows, UP_ROW), indexOfRow(rows, { name: '..', is_dir: true })])
      .toEqual([2, 1, 0, -1]);
    expect(toggleKeys(['a/', 'a'], ['a'])).toEqual(['a/']);
    expect(invertedSelection(rows, ['a'])).toEqual(['a/', 'b']);
    expect(applyPattern(rows, ['a'], patternMatcher('A')!, true)).toEqual(['a', 'a/']);
    expect(applyPattern(rows, ['a', 'a/', 'b'], patternMatcher('a')!, false)).toEqual(['b']);
  });
});

describe('long runs of marks', () => {
  // A key is toggled in place: removed from where it stands, or added at the end.
  it.each<[string, string[], string[], string[]]>([
    ['a run of new keys is appended in order', ['x'], ['a', 'b', 'c', 'd', 'e'], ['x', 'a', 'b', 'c', 'd', 'e']],
    ['marked keys of a run leave their places', ['a', 'x', 'c'], ['a', 'b', 'c', 'd', 'e'], ['x', 'b', 'd', 'e']],
    ['a key met twice comes back at the end', ['a', 'b'], ['a', 'c', 'd', 'e', 'a'], ['b', 'c', 'd', 'e', 'a']],
    ['a new key met twice is gone again', [], ['a', 'b', 'c', 'd', 'a'], ['b', 'c', 'd']],
  ])('%s', (_, selection, keys, want) => {
    expect(toggleKeys(selection, keys)).toEqual(want);
    // The same one key at a time.
    let one = selection;
    for (const k of keys) one = toggleKeys(one, [k]);
    expect(one).toEqual(want);
  });

  it('a marked run of rows and back, and every row by pattern', () => {
    const rows: Row[] = [UP_ROW, ...Array.from({ length: 1000 }, (_, i) => row(`f${i}`))];
    const down = stepCursor(0, 1000, rows.length);
    const marked = toggleKeys([], down.toggled.map((i) => rows[i]).filter((r) => !r.isUp).map(rowKey));
    expect(marked).toEqual(rows.slice(1, 1000).map(rowKey));
    expect(toggleKeys(marked, marked)).toEqual([]);
    const all = applyPattern(rows, ['f5'], patternMatcher('*')!, true);
    expect(all).toEqual(['f5', ...rows.slice(1).map(rowKey).filter((k) => k !== 'f5')]);
    expect(applyPattern(rows, all, patternMatcher('*')!, false)).toEqual([]);
  });
});

describe('paths', () => {
  it.each(['/a', '/', 'C:\\x', '/a/b.zip!', '/a/b.zip!/c', 'ovk://c/', 'ovk://c/d'])('the selection\'s paths in %s, made at once as one by one', (dir) => {
    const keys = ['f', 'd/', 'x.txt', 'e/'];
    expect(keyPaths(dir, keys)).toEqual(keys.map((k) => keyPath(dir, k)));
  });

  it.each([
    ['/a', 'b', '/a/b'],
    ['/', 'b', '/'  + 'b'],
    ['C:\\x', 'y', 'C:\\x\\y'],
    ['/a/b.zip!', 'c', '/a/b.zip!/c'],
    ['/a/b.zip!/', 'c', '/a/b.zip!/c'],
  ])('joinPath(%s, %s)', (d, n, want) => {
    expect(joinPath(d, n)).toBe(want);
  });
  it.each([
    ['/a', '/a/b', 'b'],
    ['/a', '/a/b/c', undefined],
    ['/a', '/a/b.zip!', 'b.zip'],
    ['/', '/etc', 'etc'],
    ['/a', '/ab', undefined],
    ['/a', '/a', undefined],
    ['', '/a', undefined],
    ['/home/me', '/etc', undefined],
  ])('childCameFrom(%s, %s)', (n, p, want) => {
    expect(childCameFrom(n, p)).toBe(want);
  });
  it('archives are found in any letter case', () => {
    expect(isInArchive('/x/Y.Zip!/a')).toBe(true);
    expect(isInArchive('/x/y.zip')).toBe(false);
  });
});

describe('rescue summary poll', () => {
  it('records first, then flashes growth and refreshes on a new revision', () => {
    const p = new RescuePoll();
    expect(p.take({ revision: 5, total: 10, deleted: 3 })).toEqual({ refresh: false });
    expect(p.take({ revision: 6, total: 10, deleted: 4 })).toEqual({
      refresh: true, flash: '1 item trashed at Google and removed from the list',
    });
    expect(p.take({ revision: 7, total: 0, deleted: 6 })).toEqual({
      refresh: false, flash: '2 items trashed at Google and removed from the list',
    });
    expect(p.take({ revision: 7, total: 3, deleted: 6 })).toEqual({ refresh: false });
  });
});

import { meterIsFull, usedFraction } from './meter';
describe('free-space meter', () => {
  it.each([
    [5, 100, 0.95, true],
    [10, 100, 0.9, false],
    [100, 100, 0, false],
    [-5, 100, 1, true],
  ])('free %d of %d', (free, total, used, full) => {
    expect(usedFraction(free, total)).toBeCloseTo(used);
    expect(meterIsFull(usedFraction(free, total)!)).toBe(full);
  });
  it('no figures or a zero total: no meter', () => {
    expect(usedFraction(null, 100)).toBeUndefined();
    expect(usedFraction(5, 0)).toBeUndefined();
  });
});
