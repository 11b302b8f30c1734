import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { closeEverything, DIALOG_BOX, goToBookmark, handleWindowKey, isInputTarget, NO_TRANSFER_FLASH, type KeyActions, type KeyEvent, type KeyMapEnv, type KeyPanel } from './pageKeys';
import { closeFrame, enterRunsDefault, openFrame, topFrame } from './modal';
import { dialogs, dividerAt, page } from './page.svelte';
import { statusLine } from './status';
import { favourites } from './favourites.svelte';
import type { Side } from './status';
import { MemoryStore, setStore } from './storage';

/** A key press: `mods` names the held modifiers ("ctrl shift alt meta"). */
function k(key: string, mods = '', code?: string): KeyEvent {
  return {
    key,
    code: code ?? (key.length === 1 && /[a-z]/i.test(key) ? 'Key' + key.toUpperCase() : key),
    shiftKey: mods.includes('shift'),
    ctrlKey: mods.includes('ctrl'),
    altKey: mods.includes('alt'),
    metaKey: mods.includes('meta'),
  };
}

let log: string[];
let veil: boolean;
let textSelected: boolean;
let panels: Partial<Record<Side, KeyPanel>>;

function fakePanel(side: Side, path: string, cursorDir?: string, cursor?: string, selected: string[] = []): KeyPanel {
  const rec = (what: string) => log.push(`${side}.${what}`);
  return {
    favMenuOpen: false,
    favMenuIndex: -1,
    getPath: () => path,
    getCursorPath: () => cursor,
    getCursorDirPath: () => cursorDir,
    getSelectedPaths: () => selected,
    navigate: (p) => rec(`navigate ${p}`),
    toggleHidden: () => rec('toggleHidden'),
    refresh: (quiet) => rec(`refresh${quiet ? ' quiet' : ''}`),
    back: () => rec('back'),
    forward: () => rec('forward'),
    abandonNavigation: () => (rec('abandon'), veil),
    invertSelection: () => rec('invert'),
    // Like a panel: a key with Ctrl or Meta held is none of its own.
    handleKey: (e) => (rec(`key ${e.key}`), !e.ctrlKey && !e.metaKey),
    sizeAllFolders: () => rec('sizeAll'),
  };
}

const actions = new Proxy({} as KeyActions, {
  get: (_t, name: string) => (...args: unknown[]) => log.push(`${name}${args.length ? ' ' + JSON.stringify(args) : ''}`),
});

const env: KeyMapEnv = {
  panel: (s) => panels[s],
  hasTextSelection: () => textSelected,
  actions,
};

function reset() {
  log = [];
  veil = false;
  textSelected = false;
  page.focusedSide = 'left';
  page.flashText = '';
  page.homePath = '/home/me';
  closeEverything();
  dialogs.viewer = null;
  dialogs.rescue = false;
  favourites.list = ['/fav/one', '/fav/two'];
  panels = {
    left: fakePanel('left', '/L', '/L/sub', '/L/file.txt', ['/L/a', '/L/b']),
    right: fakePanel('right', '/R', '/R/rsub', '/R/r.txt'),
  };
}

beforeEach(() => {
  setStore(new MemoryStore());
  reset();
});
afterEach(() => closeEverything());

describe('key map rows', () => {
  // key, modifiers, what runs, whether the default is cancelled
  it.each<[string, string, string[], boolean]>([
    [',', 'meta', ['openSettings'], true],
    [',', 'ctrl', ['openSettings'], true],
    ['Tab', '', [], true],
    ['Tab', 'shift', [], true],
    ['ArrowRight', 'ctrl', ['right.navigate /L/sub'], true],
    ['ArrowLeft', 'ctrl', ['left.navigate /R'], true],
    ['ArrowLeft', 'ctrl alt', ['left.navigate /R'], true],
    ['.', 'ctrl', ['left.toggleHidden'], true],
    ['~', 'shift', ['left.navigate /home/me'], true],
    ['~', 'ctrl', ['left.key ~'], false],
    ['H', 'ctrl shift', ['left.navigate /home/me'], true],
    ['d', 'ctrl', ['openBookmarks'], true],
    ['F5', 'shift', ['duplicateItems [["/L/a","/L/b"]]'], true],
    ['r', 'ctrl', ['left.refresh'], true],
    ['R', 'ctrl shift', ['left.refresh'], true],
    ['F2', '', ['left.refresh'], true],
    ['k', 'ctrl', ['openConnections'], true],
    ['P', 'ctrl shift', ['openRescue'], true],
    ['ArrowLeft', 'alt', ['left.back'], true],
    ['[', 'meta', ['left.back'], true],
    ['ArrowRight', 'alt', ['left.forward'], true],
    [']', 'ctrl', ['left.forward'], true],
    ['F3', 'shift', ['openViewer'], true],
    ['F3', '', ['quickLookCursor'], true],
    ['F4', '', ['editCursor'], true],
    ['I', 'ctrl', ['showInfo ["/L/file.txt"]'], true],
    ['c', 'ctrl', ['copyFilesToClipboard [["/L/a","/L/b"]]'], true],
    ['C', 'ctrl shift', ['left.key C'], false],
    ['Enter', 'alt shift', ['left.sizeAll'], true],
    ['Backspace', 'ctrl', ['beginDelete [["/L/a","/L/b"],"trash"]'], true],
    ['Backspace', 'ctrl alt', ['beginDelete [["/L/a","/L/b"],"permanent"]'], true],
    ['*', 'shift', ['left.invert'], true],
    ['+', 'shift', ['openPatternDialog ["+"]'], true],
    ['-', '', ['openPatternDialog ["-"]'], true],
    ['F5', '', ['beginTransfer ["copy"]'], true],
    ['F5', 'alt', ['beginTransfer ["copy"]'], true],
    ['a', 'ctrl', ['selectAll'], true],
    ['A', 'ctrl shift', ['left.key A'], false],
    ['F6', 'shift', ['openRename'], true],
    ['F6', '', ['beginTransfer ["move"]'], true],
    ['F7', '', ['openNewFolder'], true],
    ['F8', '', ['beginDelete [["/L/a","/L/b"]]'], true],
    ['Delete', '', ['beginDelete [["/L/a","/L/b"]]'], true],
    ['ArrowDown', '', ['left.key ArrowDown'], true],
  ])('%s with [%s] runs %j (default cancelled: %s)', (key, mods, want, cancelled) => {
    expect(handleWindowKey(k(key, mods), null, env)).toBe(cancelled);
    expect(log).toEqual(want);
  });

  it('Tab and Shift+Tab switch the focused side', () => {
    handleWindowKey(k('Tab'), null, env);
    expect(page.focusedSide).toBe('right');
    handleWindowKey(k('Tab', 'shift'), null, env);
    expect(page.focusedSide).toBe('left');
  });

  it('Shift+Tab as X reports it (an unidentified key on the Tab key) switches sides too', () => {
    expect(handleWindowKey(k('Unidentified', 'shift', 'Tab'), null, env)).toBe(true);
    expect(page.focusedSide).toBe('right');
    expect(log).toEqual([]);
    // Another unidentified key is the panel's, as before.
    handleWindowKey(k('Unidentified', '', 'AltRight'), null, env);
    expect(page.focusedSide).toBe('right');
    expect(log).toEqual(['right.key Unidentified']);
  });

  it('a browser key event (its fields on its prototype) keeps its modifiers when renamed', () => {
    class BrowserKey {
      constructor(private readonly k: string, private readonly c: string, private readonly ctrl: boolean) {}
      get key() { return this.k; }
      get code() { return this.c; }
      get shiftKey() { return true; }
      get ctrlKey() { return this.ctrl; }
      get altKey() { return false; }
      get metaKey() { return false; }
    }
    expect(handleWindowKey(new BrowserKey('Unidentified', 'Tab', false), null, env)).toBe(true);
    expect(page.focusedSide).toBe('right');
    expect(handleWindowKey(new BrowserKey('F5', 'F5', false), null, env)).toBe(true);
    expect(log).toEqual(['duplicateItems [[]]']); // Shift+F5 on the right panel, nothing selected
  });

  it.each<[string, boolean, string[], string]>([
    ['j', true, ['openTransferProgress'], ''],
    ['J', false, ['openTransferProgress'], NO_TRANSFER_FLASH],
  ])('Ctrl+%s shows a running transfer\'s progress (one runs: %s)', (key, running, calls, flash) => {
    const own = { ...env, actions: new Proxy({} as KeyActions, {
      get: (_t, name: string) => () => (log.push(name), name === 'openTransferProgress' ? running : undefined),
    }) };
    expect(handleWindowKey(k(key, 'ctrl'), null, own)).toBe(true);
    expect(log).toEqual(calls);
    expect(page.flashText).toBe(flash);
  });

  it('panel sync follows the focused side and its cursor folder', () => {
    page.focusedSide = 'right';
    handleWindowKey(k('ArrowRight', 'ctrl'), null, env);
    handleWindowKey(k('ArrowLeft', 'ctrl'), null, env);
    expect(log).toEqual(['right.navigate /L', 'left.navigate /R/rsub']);
    panels.left = undefined;
    log = [];
    handleWindowKey(k('ArrowRight', 'ctrl'), null, env);
    expect(log).toEqual([]);
  });

  it.each([
    [true, '/L/a', ['copyPathsAsText [["/L/a","/L/b"]]']],
    [false, '', ['copyPathsAsText [["/L"]]']],
  ])('Ctrl+Alt+C by the physical key (selection: %s)', (withSelection, _x, want) => {
    if (!withSelection) panels.left = fakePanel('left', '/L');
    // With Alt held the layout may report another character; the physical key decides.
    expect(handleWindowKey(k('ç', 'ctrl alt', 'KeyC'), null, env)).toBe(true);
    expect(log).toEqual(want);
  });

  it('Ctrl+C with text selected keeps the browser copy', () => {
    textSelected = true;
    expect(handleWindowKey(k('c', 'ctrl'), null, env)).toBe(false);
    expect(log).toEqual([]);
  });

  it.each([
    ['s', 'Send To (R33) is specified but not built yet'],
    ['l', 'Command line row is specified but not built yet'],
  ])('Ctrl+%s announces an unbuilt command', (key, text) => {
    handleWindowKey(k(key, key === 's' ? 'ctrl shift' : 'ctrl'), null, env);
    expect(page.flashText).toBe(text);
    expect(log).toEqual([]);
  });

  it('Ctrl+Shift+D bookmarks the folder, again removes it; Ctrl+B favourites', () => {
    handleWindowKey(k('D', 'ctrl shift'), null, env);
    expect(page.flashText).toBe('Bookmarked as 3: /L');
    handleWindowKey(k('D', 'ctrl shift'), null, env);
    expect(page.flashText).toBe('Removed bookmark: /L');
    handleWindowKey(k('b', 'ctrl'), null, env);
    expect(page.flashText).toBe('Favorited /L');
    handleWindowKey(k('B', 'meta'), null, env);
    expect(page.flashText).toBe('Unfavorited /L');
    expect(favourites.list).toEqual(['/fav/one', '/fav/two']);
  });

  it('Ctrl+R shows "Refreshed"', () => {
    handleWindowKey(k('r', 'ctrl'), null, env);
    expect(page.flashText).toBe('Refreshed');
  });

  it('Ctrl+I on ".." or no row shows the folder', () => {
    panels.left = fakePanel('left', '/L');
    handleWindowKey(k('i', 'ctrl'), null, env);
    expect(log).toEqual(['showInfo ["/L"]']);
  });
});

describe('the rules before the rows', () => {
  it('a lone modifier keeps the flash; any other key clears it, even with the viewer open', () => {
    page.flashText = 'hello';
    for (const m of ['Shift', 'Meta', 'Control', 'Alt']) handleWindowKey(k(m), null, env);
    expect(page.flashText).toBe('hello');
    dialogs.viewer = { path: '/x', name: 'x', size: 0, ext: '' };
    expect(handleWindowKey(k('a'), null, env)).toBe(false);
    expect(page.flashText).toBe('');
    expect(log).toEqual(['left.key Shift', 'left.key Meta', 'left.key Control', 'left.key Alt']);
  });

  it('a key that shows its own flash replaces the cleared one', () => {
    page.flashText = 'old';
    handleWindowKey(k('r', 'ctrl'), null, env);
    expect(page.flashText).toBe('Refreshed');
  });

  it.each([
    [{ tagName: 'INPUT' }],
    [{ tagName: 'input' }],
    [{ tagName: 'TEXTAREA' }],
    [{ tagName: 'SELECT' }],
    [{ tagName: 'DIV', isContentEditable: true }],
  ])('keys in an input element (%o) go nowhere', (target) => {
    page.flashText = 'stay';
    dialogs.conflict = { conflicts: [], resolve: () => log.push('resolved') };
    for (const key of ['F5', 'Tab', 'Escape']) expect(handleWindowKey(k(key), target, env)).toBe(false);
    expect(page.flashText).toBe('stay');
    expect(log).toEqual([]);
    expect(isInputTarget(target)).toBe(true);
  });

  // An input element inside a task dialog's box, or outside any (a panel's path bar).
  const inDialog = (tagName: string) => ({ tagName, closest: (sel: string) => (sel === DIALOG_BOX ? {} : null) });
  const outside = (tagName: string) => ({ tagName, closest: () => null });

  it.each([
    ['a text field of the connections dialog', 'connections', inDialog('INPUT')],
    ['a check box of the settings dialog', 'settings', inDialog('INPUT')],
    ['a drop-down of the connections dialog', 'connections', inDialog('SELECT')],
  ] as const)('Escape in %s closes the dialogs', (_what, which, target) => {
    dialogs[which] = true;
    page.flashText = 'old';
    expect(handleWindowKey(k('Escape'), target, env)).toBe(true);
    expect(dialogs[which]).toBe(false);
    expect(page.flashText).toBe('');
  });

  it('Escape in a dialog field answers a waiting conflict question with Cancel', () => {
    dialogs.conflict = { conflicts: [], resolve: (a) => log.push(`resolved ${JSON.stringify(a)}`) };
    expect(handleWindowKey(k('Escape'), inDialog('INPUT'), env)).toBe(true);
    expect(dialogs.conflict).toBe(null);
    expect(log).toEqual(['resolved null']);
  });

  it.each([
    ['every other key in a dialog field', inDialog('INPUT'), ['F5', 'Tab', 'Enter', '1', 'F8'], true],
    ['Escape in an input outside any dialog', outside('INPUT'), ['Escape'], true],
    ['Escape in a dialog-looking field with no dialog open', inDialog('INPUT'), ['Escape'], false],
  ] as const)('%s does nothing', (_what, target, keys, open) => {
    dialogs.settings = open;
    page.flashText = 'stay';
    for (const key of keys) expect(handleWindowKey(k(key), target, env)).toBe(false);
    expect(dialogs.settings).toBe(open);
    expect(page.flashText).toBe('stay');
    expect(log).toEqual([]);
  });

  it('the rescue view takes every key', () => {
    dialogs.rescue = true;
    expect(handleWindowKey(k('F5'), null, env)).toBe(false);
    expect(handleWindowKey(k('Escape'), null, env)).toBe(false);
    expect(log).toEqual([]);
    expect(dialogs.rescue).toBe(true);
  });

  const holders: [string, () => void][] = [
    ['the rename dialog', () => (dialogs.rename = { dir: '/L', oldName: 'a', path: '/L/a', value: 'a' })],
    ['the progress dialog', () => (dialogs.progressTaskId = 7)],
  ];
  it.each(holders.flatMap(([name, open]) =>
    [k('F5'), k('Tab'), k('Tab', 'shift'), k('Unidentified', 'shift', 'Tab'), k('ArrowDown'), k('Enter'), k(' '), k('1'), k('j', 'ctrl')]
      .map((e) => [name, e, open] as const),
  ))('%s holds %o: nothing reaches the panels', (_name, e, open) => {
    open();
    // Not cancelled: the dialog's own frame and buttons take it.
    expect(handleWindowKey(e, null, env)).toBe(false);
    expect(log).toEqual([]);
    expect(page.focusedSide).toBe('left');
  });
});

describe('bookmark digits', () => {
  it.each<[string, string, string[], string, boolean]>([
    ['1', '', ['left.navigate /fav/one'], '', false],
    ['2', '', ['left.navigate /fav/two'], '', false],
    ['7', '', [], 'No bookmark 7', false],
    ['0', '', [], '', true],
    ['1', 'ctrl', [], '', true],
    ['1', 'alt', [], '', true],
  ])('"%s" [%s] in the bookmarks dialog', (key, mods, want, flash, stillOpen) => {
    dialogs.bookmarks = true;
    handleWindowKey(k(key, mods), null, env);
    expect(log).toEqual(want);
    expect(page.flashText).toBe(flash);
    expect(dialogs.bookmarks).toBe(stillOpen);
  });

  it('Ctrl+D does not close the open bookmarks dialog', () => {
    dialogs.bookmarks = true;
    handleWindowKey(k('d', 'ctrl'), null, env);
    expect(log).toEqual([]);
    expect(dialogs.bookmarks).toBe(true);
  });

  it('goToBookmark navigates the focused panel', () => {
    page.focusedSide = 'right';
    goToBookmark(2, env);
    expect(log).toEqual(['right.navigate /fav/two']);
  });
});

describe('Escape', () => {
  it('stops a panel waiting behind its veil and closes nothing', () => {
    veil = true;
    expect(handleWindowKey(k('Escape'), null, env)).toBe(true);
    expect(log).toEqual(['left.abandon']);
  });

  it('with the progress dialog shown closes it and the read goes on', () => {
    veil = true;
    dialogs.progressTaskId = 3;
    handleWindowKey(k('Escape'), null, env);
    expect(log).toEqual([]);
    expect(dialogs.progressTaskId).toBe(null);
  });

  it('while the delete dialog is busy changes nothing', () => {
    dialogs.deleteRequest = { paths: ['/L/a'], remote: false, permanent: false, busy: true, report: null, error: null };
    expect(handleWindowKey(k('Escape'), null, env)).toBe(true);
    expect(dialogs.deleteRequest).not.toBe(null);
  });

  it('closes every dialog; the conflict question answers Cancel', () => {
    const answers: unknown[] = [];
    dialogs.conflict = { conflicts: [], resolve: (a) => answers.push(a) };
    dialogs.transfer = { op: 'copy', sources: ['/L/a'], destDir: '/R' };
    dialogs.rename = { dir: '/L', oldName: 'a', path: '/L/a', value: 'a' };
    dialogs.pattern = { mode: '+', value: '' };
    dialogs.newFolder = true;
    dialogs.bookmarks = true;
    dialogs.settings = true;
    dialogs.connections = true;
    dialogs.deleteRequest = { paths: ['/L/a'], remote: false, permanent: true, busy: false, report: null, error: 'x' };
    dialogs.progressTaskId = 4;
    veil = true;
    handleWindowKey(k('Escape'), null, env);
    expect(answers).toEqual([null]);
    expect([dialogs.conflict, dialogs.transfer, dialogs.rename, dialogs.pattern, dialogs.deleteRequest, dialogs.progressTaskId]).toEqual([
      null, null, null, null, null, null,
    ]);
    expect([dialogs.newFolder, dialogs.bookmarks, dialogs.settings, dialogs.connections]).toEqual([false, false, false, false]);
    expect(log).toEqual([]);
  });
});

describe('the favourites drop-down', () => {
  it('takes the arrows, Enter and Escape; nothing reaches the panel', () => {
    const p = panels.left!;
    p.favMenuOpen = true;
    handleWindowKey(k('Enter'), null, env);
    expect(p.favMenuOpen).toBe(true);
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'F5', 'a']) expect(handleWindowKey(k(key), null, env)).toBe(true);
    expect(p.favMenuIndex).toBe(0);
    handleWindowKey(k('ArrowDown'), null, env);
    expect(log).toEqual([]);
    handleWindowKey(k('Enter'), null, env);
    expect(log).toEqual(['left.navigate /fav/two']);
    expect(p.favMenuOpen).toBe(false);
    p.favMenuOpen = true;
    handleWindowKey(k('Escape'), null, env);
    expect(p.favMenuOpen).toBe(false);
    expect(log).toEqual(['left.navigate /fav/two']);
  });
});

describe('dialog frames', () => {
  it('Enter belongs to the topmost frame: a higher layer wins, then the latest', () => {
    const conflict = openFrame(0);
    const progress = openFrame(1);
    const destination = openFrame(0);
    expect(topFrame()).toBe(progress);
    closeFrame(progress);
    expect(topFrame()).toBe(destination);
    closeFrame(destination);
    expect(topFrame()).toBe(conflict);
    closeFrame(conflict);
    expect(topFrame()).toBe(undefined);
  });

  it('the frame that comes back on top takes the focus again; the others are left alone', () => {
    const focused: string[] = [];
    const conflict = openFrame(0, () => focused.push('conflict'));
    const progress = openFrame(1, () => focused.push('progress'));
    const destination = openFrame(2, () => focused.push('destination'));
    closeFrame(progress); // below the top: nothing changes hands
    expect(focused).toEqual([]);
    closeFrame(destination);
    expect(focused).toEqual(['conflict']);
    closeFrame(conflict);
    expect(focused).toEqual(['conflict']);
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
