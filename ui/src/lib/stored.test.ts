import { beforeEach, describe, expect, it } from 'vitest';
import { MemoryStore, setStore } from './storage';
import { defaultPreferences, loadPreferences, prefs, resetPreferences, setPreference } from './prefs.svelte';
import { applyDensity, applyTheme, THEMES, TOKEN_NAMES, tokenProperty, type StyleTarget } from './themes';
import { loadSessionPaths, SessionPathSaver } from './session';
import { favourites, isFavourite, loadFavourites, setFavourites, toggleFavourite } from './favourites.svelte';

class FakeRoot implements StyleTarget {
  props = new Map<string, string>();
  style = {
    colorScheme: '',
    setProperty: (n: string, v: string) => {
      this.props.set(n, v);
    },
  };
}

let mem: MemoryStore;
beforeEach(() => {
  mem = new MemoryStore();
  setStore(mem);
  resetPreferences();
});

describe('stored preferences', () => {
  const cases: Array<[string, Record<string, string>, Partial<ReturnType<typeof defaultPreferences>>]> = [
    ['nothing stored', {}, {}],
    ['wrong types and unknown names', {
      'ovk-prefs': JSON.stringify({ theme: 'noon', showHidden: 'yes', density: 'huge', bogus: 1, dirsFirst: false }),
    }, { theme: 'noon', dirsFirst: false }],
    ['unknown theme', { 'ovk-prefs': JSON.stringify({ theme: 'neon', density: 'compact' }) }, { density: 'compact' }],
    ['invalid JSON', { 'ovk-prefs': '{theme:' }, {}],
    ['JSON null', { 'ovk-prefs': 'null' }, {}],
    ['an array', { 'ovk-prefs': '[true]' }, {}],
    ['legacy key false', { 'ovk-restore-paths': 'false' }, { restorePaths: false }],
    ['legacy key other text', { 'ovk-restore-paths': 'yes' }, { restorePaths: false }],
    ['legacy key true', { 'ovk-restore-paths': 'true' }, {}],
    ['empty prefs falls back to the legacy key', { 'ovk-prefs': '', 'ovk-restore-paths': 'false' }, { restorePaths: false }],
    ['legacy key ignored beside prefs', { 'ovk-prefs': '{}', 'ovk-restore-paths': 'false' }, {}],
    ['legacy key ignored beside unusable prefs', { 'ovk-prefs': 'garbage', 'ovk-restore-paths': 'false' }, {}],
  ];
  it.each(cases)('%s', (_label, stored, changed) => {
    for (const [k, v] of Object.entries(stored)) mem.setItem(k, v);
    loadPreferences();
    expect({ ...prefs }).toEqual({ ...defaultPreferences(), ...changed });
  });

  it('a storage that throws leaves the defaults', () => {
    mem.failReads = true;
    loadPreferences();
    expect({ ...prefs }).toEqual(defaultPreferences());
  });

  it('setPreference stores the whole record in order and drops the session on restorePaths off', () => {
    mem.setItem('ovk-session-paths', '{"left":"/a","right":"/b"}');
    setPreference('dirsFirst', false);
    expect(Object.keys(JSON.parse(mem.getItem('ovk-prefs')!))).toEqual(Object.keys(defaultPreferences()));
    expect(JSON.parse(mem.getItem('ovk-prefs')!).dirsFirst).toBe(false);
    expect(mem.getItem('ovk-session-paths')).not.toBeNull();
    setPreference('restorePaths', false);
    expect(mem.getItem('ovk-session-paths')).toBeNull();
    mem.failWrites = true;
    setPreference('showHints', false);
    expect(prefs.showHints).toBe(false);
  });
});

describe('themes and densities', () => {
  it('every theme has thirty tokens and the property names follow the capitals', () => {
    expect(TOKEN_NAMES).toHaveLength(30);
    expect(THEMES.map((t) => t.id)).toEqual(['first-light', 'noon', 'orthodox', 'proof-mark', 'chartroom']);
    expect(tokenProperty('surfaceRaised')).toBe('--surface-raised');
    expect(tokenProperty('bg')).toBe('--bg');
  });

  it('applying a theme writes every property and the colour scheme', () => {
    const root = new FakeRoot();
    applyTheme('orthodox', root);
    expect(root.props.get('--surface-raised')).toBe('#F4F6F7');
    expect(root.style.colorScheme).toBe('light');
    applyTheme('chartroom', root);
    expect(root.props.size).toBe(30);
    for (const name of TOKEN_NAMES) expect(root.props.get(tokenProperty(name))).toBe(THEMES[4].tokens[name]);
    expect(root.style.colorScheme).toBe('dark');
    applyTheme('nope', root);
    expect(root.props.get('--bg')).toBe('#10131A');
    applyDensity('compact', root);
    expect(root.props.get('--row-font')).toBe('12px');
  });
});

describe('session paths', () => {
  it('saves changed pairs only, and not while restoring is off', () => {
    const saver = new SessionPathSaver();
    saver.observe('', '');
    expect(mem.getItem('ovk-session-paths')).toBeNull();
    saver.observe('/a', '');
    expect(JSON.parse(mem.getItem('ovk-session-paths')!)).toEqual({ left: '/a', right: '' });
    setPreference('restorePaths', false);
    saver.observe('/a', '/b');
    expect(mem.getItem('ovk-session-paths')).toBeNull();
    setPreference('restorePaths', true);
    saver.observe('/a', '/b');
    expect(mem.getItem('ovk-session-paths')).toBeNull();
    saver.observe('/a', '/c');
    expect(loadSessionPaths()).toEqual({ left: '/a', right: '/c' });
  });

  it.each([
    ['{"left":"/a","right":null}'],
    ['not json'],
    [''],
    ['"text"'],
  ])('an unusable record %s is absent', (text) => {
    mem.setItem('ovk-session-paths', text);
    expect(loadSessionPaths()).toBeUndefined();
  });
});

describe('favourites', () => {
  it.each([['{"a":1}'], ['42'], ['["/a", 3]'], ['nope']])('stored %s gives an empty list', (text) => {
    mem.setItem('ovk-favs', text);
    loadFavourites();
    expect(favourites.list).toEqual([]);
  });

  it('toggles append and remove, and every change is stored', () => {
    setFavourites(['/a', '/b', '/c']);
    expect(toggleFavourite('/b')).toBe(false);
    expect(favourites.list).toEqual(['/a', '/c']);
    expect(toggleFavourite('/d')).toBe(true);
    expect(JSON.parse(mem.getItem('ovk-favs')!)).toEqual(['/a', '/c', '/d']);
    expect(isFavourite('/d')).toBe(true);
    expect(isFavourite('/D')).toBe(false);
    loadFavourites();
    expect(favourites.list).toEqual(['/a', '/c', '/d']);
  });

  it('a failing write still changes the list in memory', () => {
    setFavourites([]);
    mem.failWrites = true;
    expect(() => toggleFavourite('/x')).toThrow();
    expect(favourites.list).toEqual(['/x']);
    expect(mem.getItem('ovk-favs')).toBe('[]');
  });
});
