import { describe, expect, it } from 'vitest';
import { collationLocale, compareKeys, makeNameCollation, rankTexts } from './collate';

const sign = (n: number) => (n < 0 ? -1 : n > 0 ? 1 : 0);

// A small deterministic generator, so a failure names a reproducible pair.
function rng(seed: number) {
  return () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x7fffffff;
  };
}
const ALPHABET = 'aAbBzZ0123456789 ._-,;!~()[]{}@#$%&+=^`\'"/\\|<>?*:eEyYsS';

describe('name collation', () => {
  it('the table agrees with the collator on plain ASCII names', () => {
    const fast = makeNameCollation('en');
    expect(fast.tabled).toBe(true);
    const reference = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
    const next = rng(7);
    const word = () => {
      let s = '';
      const n = 1 + Math.floor(next() * 8);
      for (let i = 0; i < n; i++) s += ALPHABET[Math.floor(next() * ALPHABET.length)];
      return s;
    };
    // Every pair is checked; the disagreeing ones are reported together, so the run
    // costs one assertion instead of one per pair.
    const wrong: Array<[string, string, number, number]> = [];
    for (let k = 0; k < 20000; k++) {
      const a = word();
      const b = next() < 0.3 ? a.slice(0, -1) + word().slice(0, 1) : word();
      const got = sign(fast.compare(a, b));
      const want = sign(reference.compare(a, b));
      if (got !== want) wrong.push([a, b, got, want]);
    }
    expect(wrong).toEqual([]);
  });

  it('sort keys order plain ASCII names as the collation does', () => {
    const c = makeNameCollation('en');
    const next = rng(11);
    const word = () => {
      let s = '';
      const n = 1 + Math.floor(next() * 10);
      for (let i = 0; i < n; i++) s += ALPHABET[Math.floor(next() * ALPHABET.length)];
      return s;
    };
    const wrong: Array<[string, string, number | undefined, number]> = [];
    for (let k = 0; k < 20000; k++) {
      const a = word();
      const b = next() < 0.3 ? a.slice(0, -1) + word().slice(0, 1) : next() < 0.5 ? a + word() : word();
      const ka = c.key(a);
      const kb = c.key(b);
      const got = ka === undefined || kb === undefined ? undefined : sign(compareKeys(ka, kb));
      const want = sign(c.compare(a, b));
      if (got !== want) wrong.push([a, b, got, want]);
    }
    expect(wrong).toEqual([]);
    expect([c.key('Ärger'), makeNameCollation('da').key('abc')]).toEqual([undefined, undefined]);
    // Keys longer than one build chunk.
    const long = 'x-'.repeat(6000);
    const pairs: Array<[string, string]> = [
      [long + '9', long + '10'],
      [long + 'b', long + 'A'],
      [long + '007', long + '7'],
    ];
    for (const [a, b] of pairs) {
      expect((c.key(a) as string).length).toBeGreaterThan(long.length);
      expect(sign(compareKeys(c.key(a) as string, c.key(b) as string))).toBe(sign(c.compare(a, b)));
    }
  });

  it.each([
    ['file2', 'file10', -1],
    ['file002', 'file2', 0],
    ['A1', 'a9', -1],
    ['Ärger', 'Zebra', -1],
    ['é', 'e', 0],
  ])('%s vs %s', (a, b, want) => {
    expect(sign(makeNameCollation('en').compare(a, b))).toBe(want);
  });

  it('a locale with ASCII tailoring uses its collator throughout', () => {
    const da = makeNameCollation('da');
    expect(da.tabled).toBe(false);
    expect(sign(da.compare('aa', 'z'))).toBe(sign(new Intl.Collator('da', { numeric: true, sensitivity: 'base' }).compare('aa', 'z')));
  });

  it('ranks texts, equal ones sharing a rank', () => {
    const r = rankTexts(['txt', 'jpg', '', 'TXT', 'jpg'], (a, b) => a.localeCompare(b, 'en', { sensitivity: 'base' }));
    expect([r.get(''), r.get('jpg'), r.get('txt'), r.get('TXT')]).toEqual([0, 1, 2, 2]);
  });
});

describe('the page locale', () => {
  const NAMES = ['b', 'a10', 'a9', 'A1', 'Dir10', 'dir9', 'Ecole', 'émile', 'File1', 'file2'];
  const US_ORDER = ['A1', 'a9', 'a10', 'b', 'dir9', 'Dir10', 'Ecole', 'émile', 'File1', 'file2'];

  it.each([['en-US-u-va-posix'], ['C'], ['c-u-va-posix']])('a POSIX default (%s) gives way to the root order', (tag) => {
    const locale = collationLocale(tag);
    expect(locale).toBeDefined();
    const c = makeNameCollation(locale);
    // The table stands in for the collator there too, and agrees with it.
    expect(c.tabled).toBe(true);
    expect(NAMES.slice().sort(c.compare)).toEqual(US_ORDER);
    const keyed = NAMES.filter((n) => c.key(n) !== undefined);
    const byKey = keyed.slice().sort((a, b) => compareKeys(c.key(a) as string, c.key(b) as string));
    expect(byKey).toEqual(US_ORDER.filter((n) => keyed.includes(n)));
  });

  it('the POSIX order itself is the fault being mended', () => {
    const posix = makeNameCollation('en-US-u-va-posix');
    expect(NAMES.slice().sort(posix.compare)).not.toEqual(US_ORDER);
  });

  it.each([['en-US'], ['de-DE'], ['da'], ['ca-ES']])('a real default (%s) is kept', (tag) => {
    expect(collationLocale(tag)).toBeUndefined();
  });
});

