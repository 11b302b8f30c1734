import { describe, expect, it } from 'vitest';
import { entryMaker, entryNameAt, entryNames, knownTotals, listingColumns, listingTotals, type Totals } from './columns';
import { BLANK_ENTRY, type Listing } from './listing';
import { LISTING_ANSWERS, listingFromColumns, unpacked } from './listingColumns';
import { webViewBridge } from '../bridge/webview';
import { ROW_COLUMNS } from './rowFields';
import shared from '../../../tests/fixtures/listing_columns.json';
import { columnsOf } from './fakeBridge';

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

  it('the fake writes every field of the table, and the decoder reads its columns back to the listing', () => {
    const odd: Listing = {
      path: '/o',
      parent: '/',
      walk_ms: 1,
      free_bytes: 5,
      total_bytes: null,
      entries: [
        { ...BLANK_ENTRY, name: 'b.txt', ext: 'txt', is_dir: false, size: 3, mtime_ms: 1_700_000_000_000, hidden: false },
        { ...BLANK_ENTRY, name: '.d', ext: '', is_dir: true, size: 0, mtime_ms: 0, hidden: true },
        { ...BLANK_ENTRY, name: 'bad\uF7FF.bin', shown: 'bad\uFFFD.bin', ext: 'bin', is_dir: false, size: 2 ** 53 + 2, mtime_ms: 7, hidden: false },
        { ...BLANK_ENTRY, name: 'say "hi"', ext: '', is_dir: false, size: 0, mtime_ms: 1_600_000_000_000, hidden: false },
      ],
    };
    const columns = columnsOf(odd);
    for (const f of ROW_COLUMNS) {
      const keys = f.wire === 'text' ? [`${f.column}s`, f.column] : f.wire === 'steps' ? [`${f.column}_steps`] : [f.column];
      for (const key of keys) expect(columns, `${f.field} as ${key}`).toHaveProperty([key]);
    }
    expect(columns.exact_names).toEqual({ 2: 'bad\uF7FF.bin' });
    expect(listingFromColumns(columns)).toStrictEqual(odd);
  });

  it('reads joined names one at a time as the whole column reads them, exact forms included', () => {
    const c = cases.find((x) => x.label.startsWith('the root')) as Case;
    const n = c.full.entries.length;
    const exact = { [n - 1]: '\uF7FFexact', 1: '\uF7FEother' };
    const expected = c.full.entries.map((e, i) => exact[i] ?? e.name);
    const listing = listingFromColumns({ ...structuredClone(c.columns), exact_names: exact });
    const at = entryNameAt(listing);
    // Backwards, so no name is read by the pass that finds the one before it.
    const oneByOne = expected.map((_, i) => at(n - 1 - i)).reverse();
    expect(oneByOne).toEqual(expected);
    const early = entryMaker(listing)(n - 1);
    expect(entryNames(listing)).toEqual(expected);
    expect(listing.entries[n - 1]).toBe(early);
    expect(listing.entries.map((e) => e.name)).toEqual(expected);
    expect(listing.entries.map((e) => e.shown)).toEqual(c.full.entries.map((e, i) => (exact[i] ? e.name : undefined)));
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

  // A column packed as the core packs it: base-32 digits, the last one marked.
  const packed = (values: number[]) =>
    values
      .map((v) => {
        const digits: number[] = [];
        do {
          digits.unshift(v % 32);
          v = Math.floor(v / 32);
        } while (v > 0);
        return digits.map((d, i) => String.fromCharCode((i === digits.length - 1 ? 0x3c : 0x5d) + d)).join('');
      })
      .join('');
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
      ...BLANK_ENTRY,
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
  it.each<[string, number[]]>([
    ['small values', [0, 1, 31, 32, 33, 1023, 1024]],
    ['times and their steps', [1_700_000_000_123, 2 ** 32, 2 ** 32 - 1, 2 ** 47]],
    ['the largest exact values', [2 ** 53 - 1, 2 ** 53 - 2, 2 ** 48, 2 ** 48 - 1]],
    ['none', []],
  ])('a packed column of %s reads back its values', (_label, values) => {
    expect([...(unpacked(packed(values)) as Float64Array)]).toEqual(values);
  });

  it('packed steps are zigzagged and a packed column reads as its plain form', () => {
    const plain = columnsOf(stretched);
    const zig = (s: number) => (s >= 0 ? s * 2 : -s * 2 - 1);
    const packedForm = {
      ...plain,
      ext: packed(plain.ext as number[]),
      // Sizes past 2^53 stay a plain array, as the core sends them.
      mtime_steps: packed((plain.mtime_steps as number[]).map(zig)),
      flags: packed(plain.flags as number[]),
    };
    expect((plain.mtime_steps as number[]).some((s) => s < 0)).toBe(true);
    expect(listingFromColumns(packedForm)).toStrictEqual(listingFromColumns(structuredClone(plain)));
    expect(listingFromColumns(packedForm)).toStrictEqual(structuredClone(stretched));
  });

  it.each<[string, Record<string, unknown>]>([
    ['not an object', null as unknown as Record<string, unknown>],
    ['no count', { ...good, count: undefined }],
    ['a short names text', { ...good, names: names.slice(1).join('/') }],
    ['a long names text', { ...good, names: [...names, 'extra'].join('/') }],
    ['a short names column', { ...good, names: names.slice(1) }],
    ['names that are neither', { ...good, names: 5 }],
    ['a long flags column', { ...good, flags: [...(unpacked(good.flags as string) as Float64Array), 0] }],
    ['a long packed flags column', { ...good, flags: (good.flags as string) + '<' }],
    ['no times at all', { ...good, mtime_steps: undefined }],
    ['an extension index past the table', { ...good, ext: new Array(9).fill(99) }],
    ['a packed extension index past the table', { ...good, ext: packed(new Array(9).fill(99)) }],
    ['a packed value without its last digit', { ...good, ext: (good.ext as string).slice(0, -1) + ']' }],
    ['a packed text with a character of neither range', { ...good, ext: (good.ext as string).slice(0, -1) + '\\' }],
    ['a packed value past 2^53', { ...good, size: packed([1, 2, 3, 4, 5, 6, 7, 8]) + '|'.repeat(11) + '[' }],
    ['packed steps short of the entries', { ...good, mtime_steps: packed([1, 2]) }],
    ['runs short of the entries', { ...runs, flags_runs: [0, 7] }],
    ['runs past the entries', { ...runs, ext_runs: [0, 4, 1, 5] }],
    ['a run of no entries', { ...runs, flags_runs: [0, 0, 0, 8] }],
    ['a value without its repeats', { ...runs, flags_runs: [0, 8, 1] }],
    ['runs and plain values of one column', { ...runs, flags: [0, 0, 0, 0, 0, 0, 0, 0] }],
    ['an extension run past the table', { ...runs, ext_runs: [0, 4, 2, 4] }],
    ['packed runs past the entries', { ...runs, flags_runs: packed([0, 9]) }],
    ['first rows that are not a column', { ...good, first_rows: '0,1' }],
    ['first rows past the entries', { ...good, first_rows: [0, 9] }],
    ['first rows out of order', { ...good, first_rows: [3, 1] }],
    ['first rows twice the same', { ...good, first_rows: [1, 1] }],
    ['a first row that is no index', { ...good, first_rows: [0.5] }],
  ])('refuses %s', (_label, value) => {
    expect(() => listingFromColumns(value)).toThrow('malformed reply from the shell');
  });
});

describe('the transports with the listing codec', () => {
  it('ask list_dir for columns and answer the listing they carry; its errors stay messages', async () => {
    const columns =
      '{"path":"/d","parent":"/","walk_ms":1,"free_bytes":null,"total_bytes":null,"count":2,' +
      '"names":"a.txt/sub","exts":["txt",""],"ext":[0,1],"size":[3,0],"mtime_steps":[10,5],"flags":[0,1]}';
    const calls: Array<{ command: string; args: Record<string, unknown> }> = [];
    const shell = {
      post: async (command: string, args: Record<string, unknown>) => {
        calls.push({ command, args });
        return args.path === '/d' ? 'j' + columns : 'e/x: No such file';
      },
      os: { platform: 'linux', version: '12', arch: 'x86_64' },
      trace: false,
    };
    const bridge = webViewBridge(shell, {}, LISTING_ANSWERS);
    await expect(bridge.invoke('list_dir', { path: '/d' })).resolves.toEqual({
      path: '/d',
      parent: '/',
      entries: [
        { name: 'a.txt', ext: 'txt', is_dir: false, size: 3, mtime_ms: 10, hidden: false },
        { name: 'sub', ext: '', is_dir: true, size: 0, mtime_ms: 15, hidden: false },
      ],
      walk_ms: 1,
      free_bytes: null,
      total_bytes: null,
    });
    expect(calls.at(-1)).toEqual({ command: 'list_dir', args: { path: '/d', columns: true } });
    await expect(bridge.invoke('list_dir', { path: '/x' })).rejects.toBe('/x: No such file');
    await expect(bridge.invoke('dir_size', { path: '/x' })).rejects.toBe('/x: No such file');
    expect(calls.at(-1)).toEqual({ command: 'dir_size', args: { path: '/x' } });
  });
});
