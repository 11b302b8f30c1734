import { describe, expect, it } from 'vitest';
import { BLANK_ENTRY, sameEntries, type Entry } from './listing';

const e = (name: string, o: Partial<Entry> = {}): Entry => ({
  ...BLANK_ENTRY, name, size: 1, mtime_ms: 5, ...o,
});
const old = [e('a'), e('b'), e('c'), e('d')];

describe('identical entries', () => {
  it.each<[string, Entry[], boolean]>([
    ['the same list', [e('a'), e('b'), e('c'), e('d')], true],
    ['the same entries in another order', [e('a'), e('c'), e('d'), e('b')], true],
    ['reversed', [e('d'), e('c'), e('b'), e('a')], true],
    ['a changed size in the shared head', [e('a'), e('b', { size: 2 }), e('c'), e('d')], false],
    ['a changed time after the lists part', [e('a'), e('c'), e('b'), e('d', { mtime_ms: 6 })], false],
    ['a changed extension', [e('a'), e('b'), e('c'), e('d', { ext: 'x' })], false],
    ['a file that became a folder', [e('b'), e('a', { is_dir: true }), e('c'), e('d')], false],
    ['a renamed entry', [e('a'), e('b'), e('c'), e('D')], false],
    ['one more entry', [...old, e('e')], false],
    ['one fewer entry', old.slice(1), false],
  ])('%s', (_label, fresh, want) => {
    expect(sameEntries(old, fresh)).toBe(want);
  });
});
