import { describe, expect, it } from 'vitest';
import { routeWindowKey, type KeyContext } from './pageKeys';
import { enterRunsDefault } from './modal';
import { dividerAt } from './page.svelte';
import { statusLine } from './status';

const key = (k: string) => ({ key: k, shiftKey: k === 'Shift', metaKey: false, ctrlKey: false, altKey: false });

function ctx(over: Partial<KeyContext> = {}) {
  const log: string[] = [];
  let flash = 'hello';
  const c: KeyContext = {
    focusedPanel: () => ({
      abandonNavigation: () => (log.push('abandon'), over.progressShown ? false : veil),
      handleKey: (e) => (log.push('panel ' + e.key), true),
    }),
    flashText: () => flash,
    clearFlash: () => (flash = ''),
    dialogOpen: () => false,
    overlayOpen: () => false,
    progressShown: () => false,
    ...over,
  };
  let veil = false;
  return { c, log, flash: () => flash, setVeil: (v: boolean) => (veil = v) };
}

describe('window keys', () => {
  it('a lone modifier keeps the flash, any other key clears it', () => {
    const t = ctx();
    routeWindowKey(key('Shift'), null, t.c);
    expect(t.flash()).toBe('hello');
    routeWindowKey(key('ArrowDown'), null, t.c);
    expect(t.flash()).toBe('');
    expect(t.log).toEqual(['panel Shift', 'panel ArrowDown']);
  });
  it('keys in a text field go nowhere', () => {
    const t = ctx();
    expect(routeWindowKey(key('a'), { tagName: 'INPUT' }, t.c)).toBe(false);
    expect(t.flash()).toBe('hello');
    expect(t.log).toEqual([]);
  });
  it('Escape stops a veil; with a dialog open the panel gets nothing', () => {
    const t = ctx();
    t.setVeil(true);
    expect(routeWindowKey(key('Escape'), null, t.c)).toBe(true);
    expect(t.log).toEqual(['abandon']);
    const d = ctx({ dialogOpen: () => true });
    expect(routeWindowKey(key('Escape'), null, d.c)).toBe(false);
    expect(routeWindowKey(key('ArrowDown'), null, d.c)).toBe(false);
    expect(d.log).toEqual([]);
  });
});

describe('page frame', () => {
  it.each([
    ['Enter', 'DIV', true],
    ['Enter', 'BUTTON', false],
    ['Enter', 'input', false],
    ['Enter', 'TEXTAREA', false],
    ['a', 'DIV', false],
  ])('%s on %s runs the default: %s', (k, tag, want) => {
    expect(enterRunsDefault(k, { tagName: tag })).toBe(want);
  });
  it.each([
    [0, 1000, 20],
    [1000, 1000, 80],
    [400, 1000, 40],
  ])('divider at x=%d of %d is %d %%', (x, w, want) => {
    expect(dividerAt(x, w)).toBe(want);
  });
  it.each([
    [{ count: 3, bytes: 3000, selCount: 0, selBytes: 0 }, '3 items · 3.0 KB'],
    [{ count: 1, bytes: 5, selCount: 0, selBytes: 0 }, '1 item · 5 B'],
    [{ count: 3, bytes: 3000, selCount: 2, selBytes: 2000 }, '2 selected · 2.0 KB'],
  ])('status %o', (s, want) => {
    expect(statusLine({ side: 'left', path: '/x', ...s })).toBe(want);
  });
});
