import { describe, expect, it } from 'vitest';
import { FolderSizing, type DirSizeMap } from './folderSizing';
import type { DirSize, Listing } from './listing';

// A host over a plain listing: `dir_size` answers wait until the test settles them.
function host(path = '/w') {
  const listing: { value: Listing | null } = {
    value: { path, parent: '/', entries: [], walk_ms: 1, free_bytes: null, total_bytes: null },
  };
  let sizes: DirSizeMap = new Map();
  const writes: Array<{ sizes: [string, number | 'pending'][]; keepCursor: boolean }> = [];
  const asked: string[] = [];
  const pending = new Map<string, { ok: (d: DirSize) => void; fail: (e: unknown) => void }>();
  const sizing = new FolderSizing({
    invoke: <T>(command: string, args?: Record<string, unknown>) => {
      const p = String(args?.path);
      asked.push(`${command} ${p}`);
      return new Promise<T>((ok, fail) => pending.set(p, { ok: ok as (d: DirSize) => void, fail }));
    },
    onFlash: () => {},
    listing: () => listing.value,
    veilShown: () => false,
    sizes: () => sizes,
    setSizes: (next, keepCursor) => {
      sizes = next;
      writes.push({ sizes: [...next], keepCursor });
    },
  });
  const answer = async (p: string, bytes: number | Error) => {
    const w = pending.get(p)!;
    if (bytes instanceof Error) w.fail(bytes.message);
    else w.ok({ files: 1, bytes });
    await Promise.resolve();
  };
  return { sizing, listing, sizes: () => sizes, setSizes: (m: DirSizeMap) => (sizes = m), writes, asked, answer };
}

describe('sizing one folder', () => {
  it('marks it pending, asks once, and writes the answer keeping the cursor', async () => {
    const h = host();
    const asking = h.sizing.sizeFolder('Docs');
    expect(h.writes).toEqual([{ sizes: [['Docs', 'pending']], keepCursor: false }]);
    expect(await h.sizing.sizeFolder('Docs')).toBeUndefined();
    await h.answer('/w/Docs', 4096);
    expect(await asking).toBe(4096);
    expect(h.asked).toEqual(['dir_size /w/Docs']);
    expect(h.writes.at(-1)).toEqual({ sizes: [['Docs', 4096]], keepCursor: true });
    expect(await h.sizing.sizeFolder('Docs')).toBeUndefined();
  });

  it('a marked folder is asked although pending, and writes nothing before the answer', async () => {
    const h = host();
    h.setSizes(new Map([['a', 'pending']]));
    const asking = h.sizing.sizeFolder('a', true);
    expect(h.writes).toEqual([]);
    await h.answer('/w/a', 7);
    expect(await asking).toBe(7);
    expect(h.sizes().get('a')).toBe(7);
  });

  it('a failure takes the mark away; an answer for a folder no longer shown writes nothing', async () => {
    const h = host();
    const failing = h.sizing.sizeFolder('bad');
    await h.answer('/w/bad', new Error('bad: Permission denied (os error 13)'));
    expect(await failing).toBeUndefined();
    expect(h.sizes().has('bad')).toBe(false);
    expect(h.writes.at(-1)).toEqual({ sizes: [], keepCursor: true });

    const late = h.sizing.sizeFolder('x');
    h.listing.value = { ...h.listing.value!, path: '/v' };
    const before = h.writes.length;
    await h.answer('/w/x', 9);
    expect(await late).toBe(9);
    expect(h.writes).toHaveLength(before);
  });

  it('an answer whose mark was dropped meanwhile (a re-read without the name) is not written', async () => {
    const h = host();
    const asking = h.sizing.sizeFolder('gone');
    h.setSizes(new Map());
    await h.answer('/w/gone', 5);
    expect(await asking).toBe(5);
    expect(h.sizes().size).toBe(0);
  });

  it('without a listing nothing is asked', async () => {
    const h = host();
    h.listing.value = null;
    expect(await h.sizing.sizeFolder('a')).toBeUndefined();
    expect(h.asked).toEqual([]);
  });
});
