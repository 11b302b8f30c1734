import { describe, expect, it } from 'vitest';
import { plainList } from './plainList';

describe('a list a deep state holds unwrapped', () => {
  it('is the same array, read as an array, and is not wrapped by a deep state', () => {
    const paths = ['/a', '/b', '/c'];
    const kept = plainList(paths);
    expect(kept).toBe(paths);
    expect(Array.isArray(kept)).toBe(true);
    expect(JSON.stringify({ paths: kept })).toBe('{"paths":["/a","/b","/c"]}');
    expect(kept.map((p) => p.slice(1))).toEqual(['a', 'b', 'c']);
    expect(Object.getPrototypeOf(kept.map((p) => p))).toBe(Array.prototype);
    expect(structuredClone(kept)).toEqual(paths);

    const state = $state({ request: null as { paths: readonly string[] } | null, wrapped: null as string[] | null });
    state.request = { paths: kept };
    const plain = ['/x'];
    state.wrapped = plain;
    // The state hands back the very array, where it wraps a plain one.
    expect(state.request.paths).toBe(paths);
    expect(state.wrapped).not.toBe(plain);
  });
});
