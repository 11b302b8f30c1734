// One panel's state and operations: reading folders with `list_dir` (dropping
// answers that are no longer the latest), the "Reading" veil, re-reads that keep
// the cursor, selection and sizes, history, the cursor and selection keys and
// type-ahead. The automatic re-read (rereadChain) and folder sizing (folderSizing)
// run in modules of their own over this panel's state.

import type { Entry, Listing, Row } from './listing';
import { sameEntries } from './listing';
import { entryCount, entryNames, IS_HIDDEN, listingTotals } from './columns';
import { childCameFrom, entryPath, isInArchive, isPhotosPath, isRemotePath, joinPath } from './paths';
import type { ReadTiming } from './reread';
import { RereadChain } from './rereadChain';
import { FolderSizing, type DirSizeMap } from './folderSizing';
import {
  deriveFirstRows,
  deriveRows,
  firstScreenQuery,
  FIRST_SCREEN_MIN,
  nextSort,
  ordersByDirSizes,
  previewRows,
  type DirSizes,
  type RowOptions,
  type SortKey,
} from './rows';
import type { FirstScreenAnswer } from './listingColumns';
import {
  applyPattern,
  clampIndex,
  indexOfRow,
  invertedSelection,
  isPrintable,
  keyPath,
  PAGE_STEP,
  patternMatcher,
  rowKey,
  stepCursor,
  toggleKeys,
  typeAheadIndex,
} from './selection';
import { computeStatus, type PanelStatus, type Side } from './status';
import { afterPaint, trace, tracing, wallMs } from './trace';

export const VEIL_DELAY_MS = 200;
export const TYPE_AHEAD_RESET_MS = 600;
export const MAX_PENDING_KEYS = 32;
/** Rows of a first screen: more than a window shows at once (a 4K-high panel of the densest rows, ten beyond). */
export const FIRST_SCREEN_ROWS = 128;
/**
 * A folder's first screen is sent ahead of its listing only where the listing's status
 * reads promise to take at least this long: below it the listing comes about as soon,
 * and painting a first screen first would only delay it.
 */
export const EARLY_SCREEN_STATUS_MS = 100;

export interface ContextRequest {
  dir: string;
  paths: string[];
  row?: Row;
}

export interface KeyLike {
  key: string;
  shiftKey: boolean;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
}

export interface PanelEnv {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  openPath(path: string): Promise<void>;
  onFlash(text: string): void;
  /** Runs a function once the document has painted; a large folder finishes its order then. */
  afterPaint?(fn: () => void): void;
  /**
   * Called when a folder's first screen, shown while its listing was still read,
   * gives way: `kept` when the folder's full listing took its place (keys held for
   * it may go on), false when the reading failed or was abandoned.
   */
  onPreviewEnd?(kept: boolean): void;
  /** The live preference record (only the fields a panel reads). */
  prefs: { dirsFirst: boolean; showHidden: boolean; autoRefresh: boolean };
  now?(): number;
  log?(line: string): void;
  documentVisible?(): boolean;
}

import { errorText } from './errors';

export { errorText };

export type { DirSizeMap };
const NO_SIZES: DirSizes = new Map();

// The first screen of a large folder just entered: the rows the full order puts
// first, shown while the rest of the order is not made yet.
interface FirstScreen {
  listing: Listing;
  options: RowOptions;
  rows: Row[];
}

// A large local folder's first screen, made from the few entries `list_first_screen`
// chose while its full listing is still being read. It is only shown: the panel's
// listing, cursor and selection stay the previous folder's until the full listing
// comes, and nothing acts on these rows (the page holds keys meanwhile, the panel
// passes over clicks).
interface Preview {
  path: string;
  options: RowOptions;
  rows: Row[];
}

function sameOptions(a: RowOptions, b: RowOptions): boolean {
  return (
    a.showHidden === b.showHidden && a.sortKey === b.sortKey && a.sortAsc === b.sortAsc &&
    a.dirsFirst === b.dirsFirst && (a.dirSizes === b.dirSizes || (a.dirSizes.size === 0 && b.dirSizes.size === 0))
  );
}

export class PanelModel {
  readonly side: Side;
  private readonly env: PanelEnv;

  listing = $state.raw<Listing | null>(null);
  freeBytes = $state<number | null>(null);
  totalBytes = $state<number | null>(null);
  cursor = $state(0);
  /** Row keys (selection.ts rowKey), in the order they were marked. */
  selection = $state.raw<string[]>([]);
  showHidden = $state(false);
  sortKey = $state<SortKey>('ext');
  sortAsc = $state(true);
  pathText = $state('');
  errorText = $state('');
  dirSizes = $state.raw<DirSizeMap>(new Map());
  waitingPath = $state<string | null>(null);
  favMenuOpen = $state(false);
  /** The highlighted entry of the open favourites drop-down; -1 before an arrow key. */
  favMenuIndex = $state(-1);

  timing: ReadTiming = { walk: 0, total: 0 };
  navSeq = 0;
  /** The folder the latest read is for, while it runs. */
  private readingPath: string | null = null;
  enteringFolder = false;
  typeAhead = '';
  pendingKeys = '';
  history: string[] = [];
  historyIndex = -1;

  private veilTimer: ReturnType<typeof setTimeout> | undefined;
  private typeAheadTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly reread: RereadChain;
  private readonly sizing: FolderSizing;

  /** The displayed rows, always in their full order. */
  readonly rows: Row[];
  /**
   * What the list draws: the rows, or, until a large folder's full order is made,
   * its first screen (the same rows at the same indices, later slots empty).
   */
  readonly viewRows: Row[];
  private firstScreen = $state.raw<FirstScreen | null>(null);
  private preview = $state.raw<Preview | null>(null);
  readonly selectedSet: Set<string>;
  readonly status: PanelStatus;

  constructor(side: Side, env: PanelEnv) {
    this.side = side;
    this.env = env;
    this.showHidden = env.prefs.showHidden;
    // The rows follow computed folder sizes only where those change the order, so
    // a new size map alone (a folder entered, a size answered) sorts nothing again.
    this.rows = $derived(deriveRows(this.listing, this.rowOptions()));
    this.viewRows = $derived.by(() => {
      const preview = this.preview;
      // A preview made under other options shows nothing rather than rows out of order.
      if (preview) return sameOptions(preview.options, this.rowOptions()) ? preview.rows : [];
      const first = this.firstScreen;
      if (first && first.listing === this.listing && sameOptions(first.options, this.rowOptions())) return first.rows;
      return this.rows;
    });
    this.selectedSet = $derived(new Set(this.selection));
    // The status needs the number of rows only, which the first screen has too.
    // A preview's folder is not the listing yet: the status stays the listing's.
    this.status = $derived(
      computeStatus(this.side, this.listing, this.preview ? this.rows : this.viewRows, this.selection, this.dirSizes),
    );
    this.reread = new RereadChain({
      timing: () => this.timing,
      state: () => ({
        path: this.listing?.path,
        loading: this.loading,
        veilShown: this.waitingPath !== null,
        documentVisible: env.documentVisible?.(),
      }),
      refresh: () => this.refresh(true),
    });
    this.sizing = new FolderSizing({
      invoke: (command, args) => env.invoke(command, args),
      onFlash: (text) => env.onFlash(text),
      listing: () => this.listing,
      veilShown: () => this.waitingPath !== null,
      sizes: () => this.dirSizes,
      setSizes: (sizes, keepCursor) => {
        if (keepCursor) this.keepingCursor(() => (this.dirSizes = sizes));
        else this.dirSizes = sizes;
      },
    });
  }

  private rowOptions(): RowOptions {
    const sortKey = this.sortKey;
    const dirsFirst = this.env.prefs.dirsFirst;
    return {
      showHidden: this.showHidden,
      sortKey,
      sortAsc: this.sortAsc,
      dirsFirst,
      dirSizes: ordersByDirSizes({ sortKey, dirsFirst }) ? this.dirSizes : NO_SIZES,
    };
  }

  /**
   * Makes the full order now if only a first screen is shown. Everything that
   * reads or moves among the rows (keys, clicks, type-ahead, sorting, re-reads)
   * calls it first, so it acts on the full order, never on a partial one.
   */
  ensureOrdered(): void {
    if (this.firstScreen !== null) this.firstScreen = null;
  }

  /** True while only the first screen of the rows is made. */
  get ordering(): boolean {
    return this.firstScreen !== null;
  }

  /** The folder whose first screen is shown while its listing is still read, if one is. */
  get previewPath(): string | null {
    return this.preview?.path ?? null;
  }

  /** The row the list marks as the cursor's: a preview's first row. */
  get viewCursor(): number {
    return this.preview ? 0 : this.cursor;
  }

  /** Whether the list marks a row as selected (nothing in a preview). */
  viewSelected(row: Row): boolean {
    return this.preview === null && this.selectedSet.has(rowKey(row));
  }

  /** The computed folder sizes the list shows (none in a preview). */
  get viewDirSizes(): DirSizes {
    return this.preview ? NO_SIZES : this.dirSizes;
  }

  private endPreview(kept: boolean): void {
    if (this.preview === null) return;
    this.preview = null;
    this.env.onPreviewEnd?.(kept);
  }

  private now(): number {
    return this.env.now ? this.env.now() : performance.now();
  }

  // ---- reading folders ----

  async navigate(path: string, fromHistory = false, quiet = false): Promise<boolean> {
    if (!path) return false;
    const started = this.now();
    this.endPreview(false);
    const seq = ++this.navSeq;
    this.readingPath = path;
    const previous = this.listing?.path ?? '';
    const sameFolder = this.listing !== null && path === previous;
    if (!quiet && !sameFolder) {
      this.clearTypeAhead();
      this.pendingKeys = '';
      this.enteringFolder = true;
    }
    if (!quiet) {
      this.pathText = path;
      this.cancelVeilTimer();
      this.veilTimer = setTimeout(() => {
        if (seq === this.navSeq) this.waitingPath = path;
      }, VEIL_DELAY_MS);
    }
    if (!quiet && !sameFolder) this.askFirstScreen(path, seq, previous);
    try {
      const answer = await this.env.invoke<Listing>('list_dir', { path });
      if (seq !== this.navSeq) return false;
      this.accept(path, answer, previous, sameFolder, fromHistory, started);
      // With the trace on: the moment the answer became the panel's rows (a large
      // folder's first screen), between its decoding and its paint.
      if (tracing()) trace(`accepted ${JSON.stringify({ path: answer.path, at: Number(wallMs().toFixed(1)) })}`);
      return true;
    } catch (e) {
      if (seq !== this.navSeq) return false;
      this.endPreview(false);
      this.errorText = errorText(e);
      this.pathText = this.listing ? this.listing.path : path;
      this.env.onFlash(this.errorText);
      return false;
    } finally {
      if (seq === this.navSeq) {
        this.readingPath = null;
        this.enteringFolder = false;
        this.cancelVeilTimer();
        this.waitingPath = null;
        this.pendingKeys = '';
        // Last, once the panel is settled: keys held for the folder may act on it now.
        this.endPreview(true);
      }
    }
  }

  // A large local folder entered with the cursor to land on row 0 may show its
  // first screen before its full listing is read: the core picks, from the names
  // alone, the entries that screen can hold. Only the order by name or by
  // extension allows it; the answer counts only while this reading is the latest
  // and its listing has not come.
  private askFirstScreen(path: string, seq: number, previous: string): void {
    if (isRemotePath(path) || isInArchive(path) || isPhotosPath(path) || this.pendingKeys !== '') return;
    const options = { ...this.rowOptions(), dirSizes: NO_SIZES };
    const query = firstScreenQuery(options, FIRST_SCREEN_ROWS, FIRST_SCREEN_MIN);
    if (!query) return;
    this.env
      .invoke<FirstScreenAnswer>('list_first_screen', { path, ...query, min_status_ms: EARLY_SCREEN_STATUS_MS })
      .then((answer) => {
        if (seq !== this.navSeq || !this.loading || !answer.first || this.pendingKeys !== '') return;
        const listing = answer.listing;
        // Going up lands the cursor on the folder left, not on row 0.
        if (listing.path === previous || childCameFrom(listing.path, previous) !== undefined) return;
        const rows = previewRows(listing, answer.shown, options, FIRST_SCREEN_ROWS);
        this.preview = { path: listing.path, options, rows };
        this.pathText = listing.path;
        // The veil waits again from here: it comes only if the rest takes long.
        this.cancelVeilTimer();
        this.veilTimer = setTimeout(() => {
          if (seq === this.navSeq) this.waitingPath = path;
        }, VEIL_DELAY_MS);
      })
      .catch(() => {
        // The full listing reports what went wrong.
      });
  }

  private accept(path: string, answer: Listing, previous: string, sameFolder: boolean, fromHistory: boolean, started: number) {
    this.ensureOrdered();
    const oldRows = this.rows;
    const notedIndex = this.cursor;
    const notedRow = oldRows[this.cursor];
    const notedSelection = this.selection.slice();
    const notedSizes = new Map(this.dirSizes);
    this.timing = { walk: answer.walk_ms, total: Math.round(this.now() - started) };

    const samePath = answer.path === previous;
    if (sameFolder && samePath && this.listing && sameEntries(this.listing.entries, answer.entries)) {
      if (this.freeBytes !== answer.free_bytes) this.freeBytes = answer.free_bytes;
      if (this.totalBytes !== answer.total_bytes) this.totalBytes = answer.total_bytes;
      this.errorText = '';
      this.applyPendingKeys();
      return;
    }

    this.env.log?.(`[panel ${this.side}] navigate ${path} -> ${answer.path} ${entryCount(answer)} entries`);
    if (!samePath && this.pendingKeys === '' && !this.hasDisplayed(answer, childCameFrom(answer.path, previous)))
      this.showFirstScreen(answer);
    this.listing = answer;
    this.freeBytes = answer.free_bytes;
    this.totalBytes = answer.total_bytes;
    if (samePath) {
      const rows = this.rows;
      const at = notedRow === undefined ? -1 : indexOfRow(rows, notedRow);
      this.cursor = at >= 0 ? at : clampIndex(notedIndex, rows.length);
      const present = new Set<string>();
      if (notedSelection.length > 0 || notedSizes.size > 0) for (const r of rows) if (!r.isUp) present.add(rowKey(r));
      this.selection = notedSelection.filter((k) => present.has(k));
      // Sizes are a folder's, by its name.
      this.dirSizes = new Map([...notedSizes].filter(([n]) => present.has(n + '/')));
    } else {
      const child = childCameFrom(answer.path, previous);
      // A first screen is made only when the cursor lands on row 0.
      const at = child === undefined || this.firstScreen ? -1 : this.rows.findIndex((r) => r.name === child);
      this.cursor = at >= 0 ? at : 0;
      this.selection = [];
      this.dirSizes = new Map();
      this.pathText = answer.path;
    }
    this.applyPendingKeys();
    this.errorText = '';
    if (!fromHistory && this.history[this.historyIndex] !== answer.path) {
      this.history = this.history.slice(0, this.historyIndex + 1);
      this.history.push(answer.path);
      this.historyIndex = this.history.length - 1;
    }
  }

  private hasDisplayed(listing: Listing, name: string | undefined): boolean {
    if (name === undefined) return false;
    // By the name and flag columns: entering a large folder makes no entry objects here.
    const names = entryNames(listing);
    const flags = listingTotals(listing).flags;
    for (let i = 0; i < names.length; i++)
      if (names[i] === name && (this.showHidden || (flags[i] & IS_HIDDEN) === 0)) return true;
    return false;
  }

  // A large folder entered with the cursor on row 0 shows the rows its full order
  // puts first at once; that order is made right after the first paint.
  private showFirstScreen(listing: Listing): void {
    const options = this.rowOptions();
    const rows = deriveFirstRows(listing, { ...options, dirSizes: NO_SIZES }, FIRST_SCREEN_ROWS);
    if (!rows) return;
    const screen: FirstScreen = { listing, options: { ...options, dirSizes: NO_SIZES }, rows };
    this.firstScreen = screen;
    (this.env.afterPaint ?? afterPaint)(() => {
      if (this.firstScreen === screen) this.firstScreen = null;
    });
  }

  /**
   * Reads the shown folder again. A read of this same folder already running may
   * have started before the change the caller just made, so it gives way to a new
   * one; a read of another folder is the user's going there and is left alone.
   */
  refresh(quiet = false): Promise<boolean> {
    if (!this.listing || (this.readingPath !== null && this.readingPath !== this.listing.path))
      return Promise.resolve(false);
    return this.navigate(this.listing.path, false, quiet);
  }

  back(): void {
    if (this.historyIndex <= 0) return;
    this.historyIndex--;
    void this.navigate(this.history[this.historyIndex], true);
  }

  forward(): void {
    if (this.historyIndex >= this.history.length - 1) return;
    this.historyIndex++;
    void this.navigate(this.history[this.historyIndex], true);
  }

  abandonNavigation(): boolean {
    if (this.waitingPath === null) return false;
    this.endPreview(false);
    this.navSeq++;
    this.readingPath = null;
    this.enteringFolder = false;
    this.pendingKeys = '';
    this.cancelVeilTimer();
    this.waitingPath = null;
    if (this.listing) this.pathText = this.listing.path;
    this.env.onFlash('Stopped waiting; still in ' + (this.listing ? this.listing.path : 'the same place'));
    return true;
  }

  private cancelVeilTimer(): void {
    if (this.veilTimer !== undefined) clearTimeout(this.veilTimer);
    this.veilTimer = undefined;
  }

  // ---- automatic re-read ----

  /** Starts (or restarts) the chain of automatic re-reads. */
  startAutoRefresh(): void {
    this.reread.start();
  }

  stopAutoRefresh(): void {
    this.reread.stop();
  }

  // ---- queries ----

  /** True while a read of a folder runs. */
  get loading(): boolean {
    return this.readingPath !== null;
  }

  isLoading(): boolean {
    return this.waitingPath !== null;
  }

  isShowingPhotos(): boolean {
    return !!this.listing && isPhotosPath(this.listing.path);
  }

  getPath(): string {
    return this.listing?.path ?? '';
  }

  private cursorRow(): Row | undefined {
    return this.rows[this.cursor];
  }

  /** The path of a row of the listing in the form that names that row alone. */
  private rowPath(r: Row): string {
    return entryPath(this.listing?.path ?? '', r.name, r.is_dir);
  }

  getCursorDirPath(): string | undefined {
    const r = this.cursorRow();
    if (!this.listing || !r || r.isUp || !r.is_dir) return undefined;
    return this.rowPath(r);
  }

  getCursorName(): string | undefined {
    const r = this.cursorRow();
    return r && !r.isUp ? r.name : undefined;
  }

  getCursorPath(): string | undefined {
    const r = this.cursorRow();
    if (!this.listing || !r || r.isUp) return undefined;
    return this.rowPath(r);
  }

  getCursorEntry(): (Entry & { path: string }) | undefined {
    const r = this.cursorRow();
    const path = this.getCursorPath();
    if (!r || path === undefined) return undefined;
    const entry = { name: r.name, ext: r.ext, is_dir: r.is_dir, size: r.size, mtime_ms: r.mtime_ms, hidden: r.hidden, path };
    return r.shown === undefined ? entry : { ...entry, shown: r.shown };
  }

  getSelectedPaths(): string[] {
    if (!this.listing) return [];
    const dir = this.listing.path;
    if (this.selection.length > 0) return this.selection.map((k) => keyPath(dir, k));
    const p = this.getCursorPath();
    return p === undefined ? [] : [p];
  }

  /** Puts the cursor on the row of that name (and kind, when `isDir` is given). */
  focusName(name: string, isDir?: boolean): boolean {
    this.ensureOrdered();
    const at =
      isDir === undefined ? this.rows.findIndex((r) => r.name === name) : indexOfRow(this.rows, { name, is_dir: isDir });
    if (at < 0) return false;
    this.cursor = at;
    return true;
  }

  // ---- rows and the cursor ----

  /** Runs a change of the row order and keeps the cursor on the row it was on. */
  private keepingCursor(change: () => void): void {
    this.ensureOrdered();
    const row = this.cursorRow();
    change();
    if (row === undefined) return;
    const at = indexOfRow(this.rows, row);
    if (at >= 0 && at !== this.cursor) this.cursor = at;
  }

  /** A click on a row: the cursor goes there. */
  clickRow(index: number): void {
    if (this.preview) return;
    this.ensureOrdered();
    this.cursor = index;
  }

  sortBy(key: SortKey): void {
    this.keepingCursor(() => {
      const next = nextSort(this.sortKey, this.sortAsc, key);
      this.sortKey = next.sortKey;
      this.sortAsc = next.sortAsc;
    });
  }

  toggleHidden(): void {
    this.ensureOrdered();
    this.showHidden = !this.showHidden;
    this.cursor = clampIndex(this.cursor, this.rows.length);
  }

  activateCursor(): void {
    if (this.preview) return;
    this.ensureOrdered();
    const here = this.listing?.path;
    const row = this.cursorRow();
    if (here === undefined || !row || !this.listing) return;
    if (row.isUp) {
      if (this.listing.parent) void this.navigate(this.listing.parent);
    } else if (row.is_dir) {
      void this.navigate(this.rowPath(row));
    } else if (isPhotosPath(here)) {
      this.env.onFlash('F5 copies this to the other panel; F6 copies then deletes it from Google.');
    } else if (isRemotePath(here)) {
      this.env.onFlash('Shift+F3 previews this. F5 copies it to the other panel.');
    } else if (row.ext === 'zip' && !isInArchive(here)) {
      void this.navigate(joinPath(here, row.name) + '!');
    } else {
      void this.openWithDefault(joinPath(here, row.name)).then((err) => {
        if (err) this.env.onFlash(err);
      });
    }
  }

  /** Opens a file with its default application; answers the error text, "" on success. */
  async openWithDefault(path: string): Promise<string> {
    try {
      const local = isInArchive(path) ? await this.env.invoke<string>('temp_extract', { path }) : path;
      await this.env.openPath(local);
      return '';
    } catch (e) {
      return errorText(e);
    }
  }

  /** What a right-click at a row (or outside the rows) asks of the page; undefined when nothing happens. */
  contextRequest(index: number | undefined): ContextRequest | undefined {
    this.ensureOrdered();
    if (!this.listing || this.waitingPath !== null || this.preview) return undefined;
    const dir = this.listing.path;
    const row = index === undefined ? undefined : this.rows[index];
    if (row && index !== undefined) this.cursor = index;
    if (!row || row.isUp) return { dir, paths: [] };
    if (this.selection.length > 0 && this.selectedSet.has(rowKey(row)))
      return { dir, paths: this.selection.map((k) => keyPath(dir, k)), row };
    return { dir, paths: [this.rowPath(row)], row };
  }

  // ---- selection ----

  private toggleRows(indices: number[]): void {
    const keys = indices.map((i) => this.rows[i]).filter((r) => r && !r.isUp).map(rowKey);
    if (keys.length > 0) this.selection = toggleKeys(this.selection, keys);
  }

  invertSelection(): void {
    this.ensureOrdered();
    this.selection = invertedSelection(this.rows, this.selection);
  }

  selectByPattern(pattern: string, select: boolean): void {
    const re = patternMatcher(pattern);
    if (!re) return;
    this.ensureOrdered();
    this.selection = applyPattern(this.rows, this.selection, re, select);
  }

  /** Unmarks the rows of the shown folder that these paths name (a finished transfer's sources). */
  deselectPaths(paths: string[]): void {
    if (!this.listing || paths.length === 0 || this.selection.length === 0) return;
    const dir = this.listing.path;
    const drop = new Set(paths);
    this.selection = this.selection.filter((k) => !drop.has(keyPath(dir, k)));
  }

  /**
   * Asks `dir_size` for a folder of this panel and answers its bytes, or nothing when it
   * was not asked or failed (see FolderSizing.sizeFolder).
   */
  sizeFolder(name: string, marked = false): Promise<number | undefined> {
    return this.sizing.sizeFolder(name, marked);
  }

  /** Calculate Folder Sizes: every folder of the listing, the largest reported. */
  sizeAllFolders(): Promise<void> {
    return this.sizing.sizeAll();
  }

  // ---- keys ----

  /** The panel's own keys; true when the key was consumed. */
  handleKey(e: KeyLike): boolean {
    this.ensureOrdered();
    const printable = isPrintable(e);
    if (printable && (this.enteringFolder || this.waitingPath !== null)) {
      if (this.pendingKeys.length < MAX_PENDING_KEYS) this.pendingKeys += e.key.toLowerCase();
      this.cancelTypeAheadTimer();
      return true;
    }
    if (this.waitingPath !== null) return false;
    const count = this.rows.length;
    switch (e.key) {
      case 'ArrowDown':
        return this.step(1, e.shiftKey);
      case 'ArrowUp':
        return this.step(-1, e.shiftKey);
      case 'PageDown':
        return this.step(PAGE_STEP, e.shiftKey);
      case 'PageUp':
        return this.step(-PAGE_STEP, e.shiftKey);
      case 'Home':
        this.cursor = 0;
        return true;
      case 'End':
        this.cursor = count > 0 ? count - 1 : 0;
        return true;
      case 'Enter':
        if (this.cursorRow()) this.activateCursor();
        return true;
      case 'Backspace':
        if (this.listing?.parent) void this.navigate(this.listing.parent);
        return true;
      case ' ':
        this.markCursor();
        return true;
    }
    if (printable) {
      this.runTypeAhead(this.typeAhead + e.key.toLowerCase());
      return true;
    }
    return false;
  }

  private step(delta: number, shift: boolean): boolean {
    const { cursor, toggled } = stepCursor(this.cursor, delta, this.rows.length);
    if (shift) this.toggleRows(toggled);
    this.cursor = cursor;
    return true;
  }

  private markCursor(): void {
    const row = this.cursorRow();
    if (!row || row.isUp) return;
    this.selection = toggleKeys(this.selection, [rowKey(row)]);
    if (row.is_dir) void this.sizeFolder(row.name);
  }

  runTypeAhead(text: string): void {
    this.ensureOrdered();
    this.typeAhead = text;
    this.cancelTypeAheadTimer();
    this.typeAheadTimer = setTimeout(() => {
      this.typeAhead = '';
      this.typeAheadTimer = undefined;
    }, TYPE_AHEAD_RESET_MS);
    const at = typeAheadIndex(this.rows, text);
    if (at >= 0) this.cursor = at;
  }

  private applyPendingKeys(): void {
    if (this.pendingKeys === '') return;
    const keys = this.pendingKeys;
    this.pendingKeys = '';
    this.runTypeAhead(this.typeAhead + keys);
  }

  private cancelTypeAheadTimer(): void {
    if (this.typeAheadTimer !== undefined) clearTimeout(this.typeAheadTimer);
    this.typeAheadTimer = undefined;
  }

  private clearTypeAhead(): void {
    this.cancelTypeAheadTimer();
    this.typeAhead = '';
  }

  dispose(): void {
    this.stopAutoRefresh();
    this.cancelVeilTimer();
    this.cancelTypeAheadTimer();
  }
}
