// The window's one key handler. For every key press, in a fixed order, the first
// rule that matches wins: keys typed into an input element are left alone (but for
// Escape inside an open dialog, which closes it); any key but a lone modifier clears
// the flash; the favourites drop-down, the viewer and the rescue view take their own
// keys; the bookmarks dialog's digits; Escape's cascade;
// an open dialog (the progress dialog too) stops the rest; then the command rows;
// else the focused panel.
// Cmd is the Meta or the Control key. A matched row cancels the key's default.

import { favourites, toggleFavourite } from './favourites.svelte';
import type { KeyLike } from './panel.svelte';
import { anyDialogOpen, dialogs, otherSide, page, showFlash } from './page.svelte';
import type { Side } from './status';

export interface KeyEvent extends KeyLike {
  /** The physical key ("KeyC"); only the clipboard rows read it. */
  code?: string;
}

export interface KeyTarget {
  tagName?: string;
  isContentEditable?: boolean;
  /** The nearest element around it (or itself) that matches a selector. */
  closest?(selector: string): unknown;
}

/** What the key map needs of a panel. */
export interface KeyPanel {
  getPath(): string;
  getCursorPath(): string | undefined;
  getCursorDirPath(): string | undefined;
  getSelectedPaths(): string[];
  navigate(path: string): unknown;
  toggleHidden(): void;
  refresh(quiet?: boolean): unknown;
  back(): void;
  forward(): void;
  abandonNavigation(): boolean;
  invertSelection(): void;
  handleKey(e: KeyLike): boolean;
  sizeAllFolders?(): unknown;
  favMenuOpen: boolean;
  favMenuIndex: number;
}

/** The page operations the rows call. */
export interface KeyActions {
  beginTransfer(op: 'copy' | 'move'): unknown;
  beginDelete(paths: string[], mode?: 'trash' | 'permanent'): unknown;
  openRename(): unknown;
  openNewFolder(): unknown;
  duplicateItems(paths: string[]): unknown;
  copyFilesToClipboard(paths: string[]): unknown;
  copyPathsAsText(paths: string[]): unknown;
  openViewer(): unknown;
  quickLookCursor(): unknown;
  editCursor(): unknown;
  showInfo(path: string): unknown;
  openPatternDialog(mode: '+' | '-'): unknown;
  openSettings(): unknown;
  openBookmarks(): unknown;
  openConnections(): unknown;
  openRescue(): unknown;
  /** Marks every row of the focused panel (Edit > Select All). */
  selectAll(): unknown;
  /** Shows the oldest running transfer's progress dialog; false when none runs. */
  openTransferProgress(): boolean;
}

export interface KeyMapEnv {
  panel(side: Side): KeyPanel | undefined;
  /** Text is selected somewhere in the window. */
  hasTextSelection(): boolean;
  actions: KeyActions;
}

/** The keys that only modify others; alone they do nothing. */
export const MODIFIERS: ReadonlySet<string> = new Set(['Shift', 'Meta', 'Control', 'Alt']);

/** Any input element: text fields, the path bars, checkboxes; also text areas, selects and editable text. */
export function isInputTarget(t: KeyTarget | null | undefined): boolean {
  if (!t) return false;
  const tag = (t.tagName ?? '').toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || !!t.isContentEditable;
}

/** Marks the box of every task dialog's frame (Modal). */
export const DIALOG_BOX = '[data-dialog-box]';

/**
 * Escape typed into an input element of an open task dialog still closes the dialogs:
 * a field or a check box that holds the focus never traps the user in a dialog. The
 * one-field dialogs handle their field's Escape themselves before it gets here.
 */
function escapeOutOfDialog(e: KeyEvent, t: KeyTarget | null | undefined): boolean {
  return e.key === 'Escape' && anyDialogOpen() && !!t?.closest?.(DIALOG_BOX);
}

const cmd = (e: KeyLike) => e.metaKey || e.ctrlKey;

/** The key that shows a running transfer's progress dialog again (Cmd+J). */
export const PROGRESS_KEY = 'j';
export const NO_TRANSFER_FLASH = 'No transfer is running';

/**
 * The key as the rows read it. Under X, Shift+Tab is its own key symbol, which the web
 * view reports as "Unidentified" on the Tab key: it is a Tab all the same.
 */
export function keyName(e: Pick<KeyEvent, 'key' | 'code'>): string {
  return e.key === 'Unidentified' && e.code === 'Tab' ? 'Tab' : e.key;
}
const keyIs = (e: KeyLike, k: string) => e.key.length === 1 ? e.key.toLowerCase() === k : e.key === k;

/** Adds the panel's folder to the favourites or removes it, with the row's flash. */
function toggleFolder(p: KeyPanel | undefined, added: (path: string, count: number) => string, removed: (path: string) => string) {
  const path = p?.getPath() ?? '';
  if (path === '') return;
  showFlash(toggleFavourite(path) ? added(path, favourites.list.length) : removed(path));
}

/** Closes the bookmarks dialog and opens its n-th favourite in the focused panel. */
export function goToBookmark(n: number, env: Pick<KeyMapEnv, 'panel'>): void {
  dialogs.bookmarks = false;
  const path = favourites.list[n - 1];
  if (path === undefined) return showFlash(`No bookmark ${n}`);
  void env.panel(page.focusedSide)?.navigate(path);
}

/** Escape's last step: every dialog closes; a waiting conflict question answers Cancel. */
export function closeEverything(): void {
  const conflict = dialogs.conflict;
  dialogs.conflict = null;
  conflict?.resolve(null);
  dialogs.transfer = null;
  dialogs.newFolder = false;
  dialogs.deleteRequest = null;
  dialogs.rename = null;
  dialogs.pattern = null;
  dialogs.connections = false;
  dialogs.settings = false;
  dialogs.bookmarks = false;
  dialogs.progressTaskId = null;
}

interface Row {
  matches(e: KeyEvent): boolean;
  /** Runs the row; answers false when the key keeps its default action. */
  run(env: KeyMapEnv, focused: KeyPanel | undefined, e: KeyEvent): boolean | void;
}

function syncPanels(env: KeyMapEnv, from: Side): void {
  const source = env.panel(from);
  const target = env.panel(otherSide(from));
  if (!source || !target) return;
  const dir = page.focusedSide === from ? source.getCursorDirPath() : undefined;
  const path = dir ?? source.getPath();
  if (path !== '') void target.navigate(path);
}

const ROWS: Row[] = [
  /* 1 */ { matches: (e) => cmd(e) && e.key === ',', run: (env) => void env.actions.openSettings() },
  /* 2 */ {
    matches: (e) => e.key === 'Tab',
    run: () => void (page.focusedSide = otherSide(page.focusedSide)),
  },
  /* 3 */ { matches: (e) => cmd(e) && e.key === 'ArrowRight', run: (env) => syncPanels(env, 'left') },
  /* 4 */ { matches: (e) => cmd(e) && e.key === 'ArrowLeft', run: (env) => syncPanels(env, 'right') },
  /* 5 */ { matches: (e) => cmd(e) && e.key === '.', run: (_, p) => p?.toggleHidden() },
  /* 6 */ { matches: (e) => e.key === '~' && !cmd(e), run: (_, p) => void (page.homePath && p?.navigate(page.homePath)) },
  /* 7 */ {
    matches: (e) => cmd(e) && e.shiftKey && keyIs(e, 'h'),
    run: (_, p) => void (page.homePath && p?.navigate(page.homePath)),
  },
  /* 8 */ {
    matches: (e) => cmd(e) && e.shiftKey && keyIs(e, 'd'),
    run: (_, p) => toggleFolder(p, (path, n) => `Bookmarked as ${n}: ${path}`, (path) => `Removed bookmark: ${path}`),
  },
  /* 9 */ { matches: (e) => cmd(e) && !e.shiftKey && keyIs(e, 'd'), run: (env) => void env.actions.openBookmarks() },
  /* 10 */ {
    matches: (e) => e.shiftKey && e.key === 'F5',
    run: (env, p) => void env.actions.duplicateItems(p?.getSelectedPaths() ?? []),
  },
  /* 11 */ {
    matches: (e) => (cmd(e) && keyIs(e, 'r')) || e.key === 'F2',
    run: (_, p) => {
      if (!p) return;
      void p.refresh();
      showFlash('Refreshed');
    },
  },
  /* 12 */ {
    matches: (e) => cmd(e) && e.shiftKey && keyIs(e, 's'),
    run: () => showFlash('Send To (R33) is specified but not built yet'),
  },
  /* 13 */ { matches: (e) => cmd(e) && keyIs(e, 'l'), run: () => showFlash('Command line row is specified but not built yet') },
  /* 14 */ { matches: (e) => cmd(e) && keyIs(e, 'k'), run: (env) => void env.actions.openConnections() },
  /* 15 */ { matches: (e) => cmd(e) && e.shiftKey && keyIs(e, 'p'), run: (env) => void env.actions.openRescue() },
  /* 16 */ {
    matches: (e) => cmd(e) && keyIs(e, 'b'),
    run: (_, p) => toggleFolder(p, (path) => `Favorited ${path}`, (path) => `Unfavorited ${path}`),
  },
  /* 17 */ {
    matches: (e) => (e.altKey && e.key === 'ArrowLeft') || (cmd(e) && e.key === '['),
    run: (_, p) => p?.back(),
  },
  /* 18 */ {
    matches: (e) => (e.altKey && e.key === 'ArrowRight') || (cmd(e) && e.key === ']'),
    run: (_, p) => p?.forward(),
  },
  /* 19 */ { matches: (e) => e.shiftKey && e.key === 'F3', run: (env) => void env.actions.openViewer() },
  /* 20 */ { matches: (e) => e.key === 'F3', run: (env) => void env.actions.quickLookCursor() },
  /* 21 */ { matches: (e) => e.key === 'F4', run: (env) => void env.actions.editCursor() },
  /* 22 */ {
    matches: (e) => cmd(e) && keyIs(e, 'i'),
    run: (env, p) => {
      const path = p?.getCursorPath() ?? p?.getPath() ?? '';
      if (path !== '') void env.actions.showInfo(path);
    },
  },
  /* 23 */ {
    matches: (e) => cmd(e) && e.code === 'KeyC' && !e.altKey && !e.shiftKey,
    run: (env, p) => {
      // A text selection keeps the browser's own copy.
      if (env.hasTextSelection()) return false;
      void env.actions.copyFilesToClipboard(p?.getSelectedPaths() ?? []);
    },
  },
  /* 24 */ { matches: (e) => e.altKey && e.shiftKey && e.key === 'Enter' && !cmd(e), run: (_, p) => void p?.sizeAllFolders?.() },
  /* 25 */ {
    matches: (e) => cmd(e) && e.key === 'Backspace',
    run: (env, p, e) => void env.actions.beginDelete(p?.getSelectedPaths() ?? [], e.altKey ? 'permanent' : 'trash'),
  },
  /* 26 */ {
    matches: (e) => cmd(e) && e.altKey && e.code === 'KeyC',
    run: (env, p) => {
      if (!p) return;
      const paths = p.getSelectedPaths();
      if (paths.length > 0) void env.actions.copyPathsAsText(paths);
      else if (p.getPath() !== '') void env.actions.copyPathsAsText([p.getPath()]);
    },
  },
  /* 27 */ { matches: (e) => e.key === '*', run: (_, p) => p?.invertSelection() },
  /* 28 */ {
    matches: (e) => e.key === '+' || e.key === '-',
    run: (env, _p, e) => void env.actions.openPatternDialog(e.key === '-' ? '-' : '+'),
  },
  /* 29 */ { matches: (e) => e.key === 'F5', run: (env) => void env.actions.beginTransfer('copy') },
  /* 30 */ { matches: (e) => e.shiftKey && e.key === 'F6', run: (env) => void env.actions.openRename() },
  /* 31 */ { matches: (e) => e.key === 'F6', run: (env) => void env.actions.beginTransfer('move') },
  /* 32 */ { matches: (e) => e.key === 'F7', run: (env) => void env.actions.openNewFolder() },
  /* 33 */ {
    matches: (e) => e.key === 'F8' || e.key === 'Delete',
    run: (env, p) => {
      // The delete flow reads the selection itself when it is given none: an empty
      // list here means "nothing selected", which it reports.
      void env.actions.beginDelete(p?.getSelectedPaths() ?? []);
    },
  },
  /* 34 */ {
    // Ctrl+A, Edit > Select All's shortcut: the web view would select the page's text.
    matches: (e) => cmd(e) && !e.shiftKey && !e.altKey && keyIs(e, 'a'),
    run: (env) => void env.actions.selectAll(),
  },
  /* 35 */ {
    matches: (e) => cmd(e) && !e.shiftKey && !e.altKey && keyIs(e, PROGRESS_KEY),
    run: (env) => {
      if (!env.actions.openTransferProgress()) showFlash(NO_TRANSFER_FLASH);
    },
  },
];

/** Keys of an open favourites drop-down: Escape closes it, the arrows move in it, Enter opens the entry. */
function dropDownKey(e: KeyEvent, p: KeyPanel): void {
  const count = favourites.list.length;
  if (e.key === 'Escape') p.favMenuOpen = false;
  else if (e.key === 'ArrowDown') p.favMenuIndex = Math.min(p.favMenuIndex + 1, count - 1);
  else if (e.key === 'ArrowUp') p.favMenuIndex = Math.max(p.favMenuIndex - 1, 0);
  else if (e.key === 'Enter') {
    const path = favourites.list[p.favMenuIndex];
    if (path === undefined) return;
    p.favMenuOpen = false;
    void p.navigate(path);
  }
}

/** Handles one key press; answers true when the key's default action is to be cancelled. */
export function handleWindowKey(pressed: KeyEvent, target: KeyTarget | null, env: KeyMapEnv): boolean {
  // A browser's key event keeps its fields on its prototype: a renamed key is a new
  // object with each of them copied.
  const key = keyName(pressed);
  const e: KeyEvent = key === pressed.key ? pressed : {
    key, code: pressed.code, shiftKey: pressed.shiftKey, ctrlKey: pressed.ctrlKey, altKey: pressed.altKey,
    metaKey: pressed.metaKey,
  };
  // 1. Input elements keep every key, but Escape in an open dialog.
  if (isInputTarget(target) && !escapeOutOfDialog(e, target)) return false;
  // 2. Any key but a lone modifier clears the flash; the rules go on.
  if (page.flashText !== '' && !MODIFIERS.has(e.key)) page.flashText = '';
  // An open favourites drop-down takes every key; none reaches the panel below it.
  const menuPanel = (['left', 'right'] as Side[]).map((s) => env.panel(s)).find((p) => p?.favMenuOpen);
  if (menuPanel) {
    if (MODIFIERS.has(e.key)) return false;
    dropDownKey(e, menuPanel);
    return true;
  }
  // 3. The viewer and the rescue view handle their own keys.
  if (dialogs.viewer != null || dialogs.rescue) return false;
  // 4. The bookmarks dialog's digits.
  if (dialogs.bookmarks && /^[1-9]$/.test(e.key) && !e.metaKey && !e.ctrlKey && !e.altKey) {
    goToBookmark(Number(e.key), env);
    return true;
  }
  const focused = env.panel(page.focusedSide);
  // 5. Escape.
  if (e.key === 'Escape') {
    if (dialogs.deleteRequest?.busy) return true;
    if (!anyDialogOpen() && dialogs.progressTaskId === null && focused?.abandonNavigation()) return true;
    closeEverything();
    return true;
  }
  // 6. An open dialog, the progress dialog too, holds every other key: its frame
  // takes Tab and Enter, and its buttons their own Enter and Space.
  if (anyDialogOpen() || dialogs.progressTaskId !== null) return false;
  // 7. The command rows.
  for (const row of ROWS) {
    if (!row.matches(e)) continue;
    return row.run(env, focused, e) !== false;
  }
  // 8. The focused panel's own keys.
  return focused?.handleKey(e) ?? false;
}
