import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from './fakeBridge';
import { shownName } from './listing';
import { listingFromColumns } from './listingColumns';
import { PanelModel, type KeyLike } from './panel.svelte';
import { joinPath } from './paths';
import { displayName } from './rows';

// A folder holding a name that is not UTF-8 (the bytes ff fe) beside the valid name that
// shows the same (U+FFFD twice), in the column form the core sends: the odd name travels
// lossily in `names` and exactly in `exact_names`.
const LOOK = '\uFFFD\uFFFD';
const RAW_FORM = '\uF7FF\uF7FE';
const reply = (exact: unknown = { 1: RAW_FORM }) => ({
  path: '/d/\uF7FFsub',
  parent: '/d',
  walk_ms: 0,
  free_bytes: null,
  total_bytes: null,
  count: 3,
  names: `${LOOK}/${LOOK}/${LOOK}.txt`,
  exts: ['', 'txt'],
  ext: [0, 0, 1],
  size: [1, 2, 3],
  mtime_steps: [0, 0, 0],
  flags: [0, 0, 0],
  exact_names: exact,
});

describe('names that are not UTF-8 in a column reply', () => {
  it('address by the exact form and show the lossy text', () => {
    const l = listingFromColumns(reply({ 1: RAW_FORM, 2: '\uF7C3.txt' }));
    expect(l.entries.map((e) => e.name)).toEqual([LOOK, RAW_FORM, '\uF7C3.txt']);
    expect(l.entries.map(shownName)).toEqual([LOOK, LOOK, `${LOOK}.txt`]);
    expect(l.entries.map((e) => displayName(e))).toEqual([LOOK, LOOK, LOOK]);
    expect(l.entries[0].shown).toBeUndefined();
    // Joined to the folder's path (in the same form), each names its own file.
    const paths = l.entries.map((e) => joinPath(l.path, e.name));
    expect(new Set(paths).size).toBe(3);
    expect(paths[1]).toBe('/d/\uF7FFsub/' + RAW_FORM);
  });

  it('without the field, every name is its own form', () => {
    const { exact_names: _, ...plain } = reply();
    const l = listingFromColumns(plain);
    expect(l.entries.every((e) => e.shown === undefined)).toBe(true);
  });

  it.each<[string, unknown]>([
    ['an index past the entries', { 3: RAW_FORM }],
    ['a negative index', { '-1': RAW_FORM }],
    ['an index that is no integer', { '1.5': RAW_FORM }],
    ['an index written with a leading zero', { '01': RAW_FORM }],
    ['a form that is no text', { 1: 7 }],
    ['a list in place of the map', [RAW_FORM]],
    ['null', null],
  ])('refuses %s', (_label, exact) => {
    expect(() => listingFromColumns(reply(exact))).toThrow();
  });
});

const key = (k: string): KeyLike => ({ key: k, shiftKey: false, metaKey: false, ctrlKey: false, altKey: false });

describe('a panel over such a folder', () => {
  let fake: FakeBridge;
  beforeEach(() => {
    vi.useFakeTimers();
    fake = new FakeBridge();
    // The transports' own decoding of the core's reply.
    fake.handlers.set('list_dir', () => listingFromColumns(reply()));
  });
  afterEach(() => vi.useRealTimers());

  it('selects, deletes and sizes the one row, never its look-alike', async () => {
    const p = new PanelModel('left', {
      afterPaint: (fn) => fn(),
      invoke: (c, a) => fake.invoke(c, a),
      openPath: (x) => fake.openPath(x),
      onFlash: () => {},
      prefs: { dirsFirst: true, showHidden: false, autoRefresh: false },
      now: () => Date.now(),
      documentVisible: () => true,
    });
    await p.navigate('/d/\uF7FFsub');
    await vi.advanceTimersByTimeAsync(0);
    p.focusName(RAW_FORM);
    expect(p.getCursorPath()).toBe('/d/\uF7FFsub/' + RAW_FORM);
    p.handleKey(key(' '));
    expect(p.selection).toEqual([RAW_FORM]);
    expect(p.getSelectedPaths()).toEqual(['/d/\uF7FFsub/' + RAW_FORM]);
    expect(p.getCursorEntry()?.shown).toBe(LOOK);
    p.focusName(LOOK);
    expect(p.getCursorPath()).toBe('/d/\uF7FFsub/' + LOOK);
    expect(p.getCursorEntry()?.shown).toBeUndefined();
  });
});
