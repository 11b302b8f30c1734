import { describe, expect, it } from 'vitest';
import { bookmarkLabel, moveItem } from './bookmarks';

describe('bookmark label', () => {
  it.each([
    ['/Users/ana/Projects/site', '/Users/ana', '~/Projects/', 'site'],
    ['/Users/ana', '/Users/ana', '', '~'],
    ['/', '/Users/ana', '', '/'],
    ['/Users/anabel/Music', '/Users/ana', '/Users/anabel/', 'Music'],
    ['/Users/ana/Music', '/Users/ana', '~/', 'Music'],
    ['/srv/data/', '', '/srv/', 'data/'],
    ['/home/u/a.zip!/in', '/home/u', '~/a.zip!/', 'in'],
    ['ovk://2/share', '/home/u', 'ovk://2/', 'share'],
    ['/srv/x', '', '/srv/', 'x'],
  ])('%s with home %s', (path, home, folder, name) => {
    expect(bookmarkLabel(path, home)).toEqual({ folder, name });
  });
});

describe('reordering', () => {
  it.each([
    [3, 0, ['d', 'a', 'b', 'c', 'e']],
    [0, 4, ['b', 'c', 'd', 'e', 'a']],
    [2, 2, ['a', 'b', 'c', 'd', 'e']],
    [7, 0, ['a', 'b', 'c', 'd', 'e']],
  ])('moves %i to %i', (from, to, want) => {
    expect(moveItem(['a', 'b', 'c', 'd', 'e'], from, to)).toEqual(want);
  });
});
