import { describe, expect, it } from 'vitest';
import { rereadDelay, rereadsByTimer } from './reread';

describe('re-read pacing', () => {
  it.each([
    [{ walk: 0, total: 1 }, 4000],
    [{ walk: 2000, total: 1900 }, 20000],
    [{ walk: 10, total: 2000 }, 20000],
    [{ walk: 45000, total: 45000 }, 300000],
    [{ walk: 0, total: 0 }, 4000],
  ])('%o → %d ms', (t, want) => {
    expect(rereadDelay(t)).toBe(want);
  });
  it.each([
    ['/home/me', true],
    ['ovk://c1/srv', false],
    ['/a/b.ZIP!/x', false],
    ['photos://', false],
  ])('%s re-reads by timer: %s', (p, want) => {
    expect(rereadsByTimer(p)).toBe(want);
  });
});
