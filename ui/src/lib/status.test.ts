import { describe, expect, it } from 'vitest';
import { BLANK_ENTRY, type Entry, type Listing } from './listing';
import { computeStatus, statusSums } from './status';

const e = (name: string, size: number, o: Partial<Entry> = {}): Entry => ({
  ...BLANK_ENTRY, name, size, hidden: name.startsWith('.'), ...o,
});
const listing: Listing = {
  path: '/x',
  parent: '/',
  entries: [e('a', 100), e('.secret', 1000), e('sub', 0, { is_dir: true }), e('b', 10)],
  walk_ms: 0,
  free_bytes: null,
  total_bytes: null,
};
const rows = [{ ...e('..', 0), isUp: true }, ...listing.entries.filter((x) => !x.hidden)];

describe('the status sums', () => {
  it.each<[string, string[], Array<[string, number | 'pending']>, number, number]>([
    ['nothing selected or sized: every entry, hidden ones too', [], [], 1110, 0],
    ['a sized folder counts its size', [], [['sub', 5000]], 6110, 0],
    ['a pending folder counts nothing more', [], [['sub', 'pending']], 1110, 0],
    ['the selection sums its own entries', ['a', 'sub/'], [['sub', 5000]], 6110, 5100],
    ['a selection without sizes', ['b'], [], 1110, 10],
  ])('%s', (_label, selection, sizes, bytes, selBytes) => {
    const s = computeStatus('left', listing, rows, selection.length, statusSums(listing, new Set(selection), new Map(sizes)));
    expect(s).toEqual({ side: 'left', path: '/x', count: 3, bytes, selCount: selection.length, selBytes });
  });

  it('no listing: nothing', () => {
    expect(computeStatus('right', null, [], 0, statusSums(null, new Set(), new Map()))).toEqual({
      side: 'right', path: '', count: 0, bytes: 0, selCount: 0, selBytes: 0,
    });
  });
});
