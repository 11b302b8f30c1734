import { describe, expect, it } from 'vitest';
import { knownTotals, listingColumns, listingTotals, type Totals } from './columns';
import type { Listing } from './listing';
import { listingFromColumns } from './listingColumns';
import shared from '../../../tests/fixtures/listing_columns.json';
import { columnsOf } from '../bridge/fake';

// The cases the core's encoder is checked against too: each one's column form, as the
// core writes it, and the object form of the same listing.
interface Case {
  label: string;
  full: Listing;
  columns: Record<string, unknown>;
}
const cases = shared as unknown as Case[];

const pick = ({ count, flags, hidden, dirs, hiddenDirs, sizeSum }: Totals) => ({ count, flags, hidden, dirs, hiddenDirs, sizeSum });

describe('a listing in columns', () => {
  it.each(cases.map((c) => [c.label, c] as const))('%s decodes to its object form', (_label, c) => {
    const listing = listingFromColumns(c.columns);
    expect(listing).toStrictEqual(c.full);
    // The columns it came with are the ones the listing's own pass makes.
    const fresh = structuredClone(c.full);
    expect(pick(knownTotals(listing) as Totals)).toEqual(listingTotals(fresh));
    const { extRank: _a, ...made } = listingColumns(listing);
    const { extRank: _b, ...expected } = listingColumns(fresh);
    expect(made).toEqual(expected);
  });

  it('keeps sizes past 2^53 as the object form rounds them', () => {
    const text = (n: string) =>
      `{"path":"/","parent":null,"walk_ms":0,"free_bytes":${n},"total_bytes":null,"count":1,"names":["a"],` +
      `"exts":[""],"ext":[0],"size":[${n}],"mtime_steps":[5],"flags":[0]}`;
    const full = JSON.parse(
      '{"path":"/","parent":null,"entries":[{"name":"a","ext":"","is_dir":false,"size":18446744073709551615,' +
        '"mtime_ms":5,"hidden":false}],"walk_ms":0,"free_bytes":18446744073709551615,"total_bytes":null}',
    );
    expect(listingFromColumns(JSON.parse(text('18446744073709551615')))).toStrictEqual(full);
  });

  // A column as the core's runs: [value, repeats, ...].
  const runsOf = (values: number[]) => {
    const out: number[] = [];
    for (let i = 0; i < values.length; ) {
      let end = i + 1;
      while (end < values.length && values[end] === values[i]) end++;
      out.push(values[i], end - i);
      i = end;
    }
    return out;
  };
  // Stretches of folders, hidden entries, equal sizes and extensions, so every run
  // carries counts and a sum of its own.
  const stretched: Listing = { path: '/s', parent: '/', walk_ms: 3, free_bytes: null, total_bytes: null, entries: [] };
  for (let i = 0; i < 60; i++) {
    const isDir = i < 12 || (i >= 40 && i < 44);
    const hidden = (i >= 8 && i < 20) || i === 59;
    stretched.entries.push({
      name: `${hidden ? '.' : ''}e${i}${isDir ? '' : i < 30 ? '.jpg' : '.txt'}`,
      ext: isDir ? '' : i < 30 ? 'jpg' : 'txt',
      is_dir: isDir,
      size: isDir ? 0 : i < 50 ? 4096 : 2 ** 53 + 6,
      mtime_ms: 1_000_000 + (i % 5) * 60_000,
      hidden,
    });
  }
  it.each(['ext', 'size', 'flags'] as const)('a %s column as runs gives the listing and counts its plain form gives', (key) => {
    const plain = columnsOf(stretched);
    const { [key]: values, ...rest } = plain;
    const fromRuns = listingFromColumns({ ...rest, [`${key}_runs`]: runsOf(values as number[]) });
    const fromPlain = listingFromColumns(structuredClone(plain));
    expect(fromRuns).toStrictEqual(fromPlain);
    expect(fromRuns).toStrictEqual(structuredClone(stretched));
    expect(pick(knownTotals(fromRuns) as Totals)).toEqual(listingTotals(structuredClone(stretched)));
    const { extRank: _a, ...made } = listingColumns(fromRuns);
    const { extRank: _b, ...expected } = listingColumns(structuredClone(stretched));
    expect(made).toEqual(expected);
  });

  const good = (cases.find((c) => c.label.startsWith('the root')) as Case).columns;
  const names = (good.names as string).split('/');
  const runs = (cases.find((c) => c.label.includes('as runs')) as Case).columns;
  it.each<[string, Record<string, unknown>]>([
    ['not an object', null as unknown as Record<string, unknown>],
    ['no count', { ...good, count: undefined }],
    ['a short names text', { ...good, names: names.slice(1).join('/') }],
    ['a short names column', { ...good, names: names.slice(1) }],
    ['names that are neither', { ...good, names: 5 }],
    ['a long flags column', { ...good, flags: [...(good.flags as number[]), 0] }],
    ['no times at all', { ...good, mtime_steps: undefined }],
    ['an extension index past the table', { ...good, ext: (good.ext as number[]).map(() => 99) }],
    ['runs short of the entries', { ...runs, flags_runs: [0, 7] }],
    ['runs past the entries', { ...runs, ext_runs: [0, 4, 1, 5] }],
    ['a run of no entries', { ...runs, flags_runs: [0, 0, 0, 8] }],
    ['a value without its repeats', { ...runs, flags_runs: [0, 8, 1] }],
    ['runs and plain values of one column', { ...runs, flags: [0, 0, 0, 0, 0, 0, 0, 0] }],
    ['an extension run past the table', { ...runs, ext_runs: [0, 4, 2, 4] }],
  ])('refuses %s', (_label, value) => {
    expect(() => listingFromColumns(value)).toThrow('malformed reply from the shell');
  });
});
