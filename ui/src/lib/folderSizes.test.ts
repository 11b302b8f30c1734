import { describe, expect, it } from 'vitest';
import { sizingSummaryText } from './folderSizes';

describe('the closing size message', () => {
  const f = (name: string, bytes: number, hidden = false) => ({ name, bytes, hidden });
  it.each([
    ['one folder', [f('Docs', 4200)], '1 folder, 4.2 KB on disk. Largest: Docs 4.2 KB'],
    [
      'the three largest, equal sizes in finishing order',
      [f('a', 10), f('b', 3000), f('c', 10), f('d', 2000), f('e', 10)],
      '5 folders, 5.0 KB on disk. Largest: b 3.0 KB, d 2.0 KB, a 10 B',
    ],
    ['ties keep finishing order', [f('late', 7), f('early', 7)], '2 folders, 14 B on disk. Largest: late 7 B, early 7 B'],
    ['a hidden folder is marked', [f('.cache', 900000, true), f('src', 1)], '2 folders, 900 KB on disk. Largest: .cache (hidden) 900 KB, src 1 B'],
    ['all failed', [], '0 folders, 0 B on disk. Largest: '],
  ])('%s', (_name, sized, text) => {
    expect(sizingSummaryText(sized)).toBe(text);
  });
});
