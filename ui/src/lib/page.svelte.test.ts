import { describe, expect, it } from 'vitest';
import { flashWhile, page, showFlash } from './page.svelte';

describe('a message shown while work runs', () => {
  const deferred = () => {
    let settle!: (ok: boolean) => void;
    const done = new Promise<boolean>((resolve, reject) => (settle = (ok) => (ok ? resolve(true) : reject(new Error('no')))));
    return { done, settle };
  };

  it.each([
    ['the answer', true, null, ''],
    ['a failure that says nothing itself', false, null, ''],
    ['a failure that shows its own words', false, 'ovk://c1/: connection refused', 'ovk://c1/: connection refused'],
    ['a later message of the user', true, 'Copied a.txt', 'Copied a.txt'],
  ])('ends with %s', async (_, ok, meanwhile, left) => {
    showFlash('');
    const work = deferred();
    const running = flashWhile('Connecting to nas...', () => work.done);
    expect(page.flashText).toBe('Connecting to nas...');
    if (meanwhile !== null) showFlash(meanwhile);
    work.settle(ok);
    await running.catch(() => {});
    expect(page.flashText).toBe(left);
  });
});
