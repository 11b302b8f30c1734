import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RereadChain, rereadDue, type RereadState } from './rereadChain';
import type { ReadTiming } from './reread';

const idle: RereadState = { path: '/home/me', loading: false, veilShown: false, documentVisible: true };

describe('whether a tick re-reads', () => {
  it.each<[string, Partial<RereadState>, boolean]>([
    ['a local folder at rest', {}, true],
    ['the page cannot tell whether it is seen', { documentVisible: undefined }, true],
    ['no listing', { path: undefined }, false],
    ['a read running', { loading: true }, false],
    ['the veil shown', { veilShown: true }, false],
    ['the document hidden', { documentVisible: false }, false],
    ['a remote folder', { path: 'ovk://c1/srv' }, false],
    ['inside an archive', { path: '/a/b.zip!/in' }, false],
    ['the photos folder', { path: 'photos://' }, false],
  ])('%s: %s', (_name, change, want) => {
    expect(rereadDue({ ...idle, ...change })).toBe(want);
  });
});

describe('the chain of re-reads', () => {
  let timing: ReadTiming;
  let state: RereadState;
  let refreshes: number;
  let refreshMs: number;
  /** The timing the next re-read leaves behind, as an accepted read sets it. */
  let nextTiming: ReadTiming | undefined;

  const chain = () =>
    new RereadChain({
      timing: () => timing,
      state: () => state,
      refresh: async () => {
        refreshes++;
        if (nextTiming) timing = nextTiming;
        if (refreshMs > 0) await new Promise((r) => setTimeout(r, refreshMs));
      },
    });

  beforeEach(() => {
    vi.useFakeTimers();
    timing = { walk: 0, total: 0 };
    state = { ...idle };
    refreshes = 0;
    refreshMs = 0;
    nextTiming = undefined;
  });
  afterEach(() => vi.useRealTimers());

  it('waits the pacing of the latest read before each tick, read again for every tick', async () => {
    const c = chain();
    // The first re-read takes longer: the delay after it follows it.
    nextTiming = { walk: 1000, total: 1200 };
    c.start();
    await vi.advanceTimersByTimeAsync(3999);
    expect(refreshes).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(refreshes).toBe(1);
    await vi.advanceTimersByTimeAsync(11999);
    expect(refreshes).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(refreshes).toBe(2);
    c.stop();
  });

  it('skips a tick that is not due and keeps going', async () => {
    const c = chain();
    state = { ...idle, documentVisible: false };
    c.start();
    await vi.advanceTimersByTimeAsync(8000);
    expect(refreshes).toBe(0);
    state = { ...idle };
    await vi.advanceTimersByTimeAsync(4000);
    expect(refreshes).toBe(1);
    c.stop();
  });

  it('schedules the next tick only after the re-read has finished', async () => {
    refreshMs = 3000;
    const c = chain();
    c.start();
    await vi.advanceTimersByTimeAsync(4000);
    expect(refreshes).toBe(1);
    // 3 s of reading, then 4 s of waiting.
    await vi.advanceTimersByTimeAsync(6999);
    expect(refreshes).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(refreshes).toBe(2);
    c.stop();
  });

  it('stopping ends the chain at once, also during a running re-read; starting again makes one chain', async () => {
    refreshMs = 1000;
    const c = chain();
    c.start();
    await vi.advanceTimersByTimeAsync(4500);
    expect(refreshes).toBe(1);
    c.stop();
    await vi.advanceTimersByTimeAsync(100000);
    expect(refreshes).toBe(1);
    c.start();
    c.start();
    await vi.advanceTimersByTimeAsync(4000);
    expect(refreshes).toBe(2);
    expect(vi.getTimerCount()).toBe(1);
    c.stop();
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(vi.getTimerCount()).toBe(0);
  });
});
