// One panel's state and operations: the listing, the cursor and selection keys and
// type-ahead. Reading folders (folderReading: the latest answer only, the "Reading"
// veil, re-reads that keep the cursor, history, a large folder's first screen), the
// automatic re-read (rereadChain) and folder sizing (folderSizing) run in modules of
// their own over this panel's state.

import type { Entry, Listing, Row } from './listing';
import { entryPath, isInArchive, isPhotosPath, isRemotePath, joinPath } from './paths';
import type { ReadTiming } from './reread';
import { RereadChain } from './rereadChain';
import { FolderSizing, type DirSizeMap } from './folderSizing';
import { FolderReading, NO_SIZES, sameOptions, type ReadingEnv } from './folderReading.svelte';
import { deriveRows, nextSort, ordersByDirSizes, type DirSizes, type RowOptions, type SortKey } from './rows';
import {
  applyPattern,
  clampIndex,
  indexOfRow,
  invertedSelection,
  isPrintable,
  keyPaths,
  PAGE_STEP,
  patternMatcher,
  rowKey,
  stepCursor,
  toggleKeys,
  typeAheadIndex,
} from './selection';
import { computeStatus, statusSums, type PanelStatus, type Side, type StatusSums } from './status';

export { EARLY_SCREEN_STATUS_MS, FIRST_SCREEN_ROWS, VEIL_DELAY_MS } from './folderReading.svelte';
export const TYPE_AHEAD_RESET_MS = 600;
export const MAX_PENDING_KEYS = 32;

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

export interface PanelEnv extends ReadingEnv {
  openPath(path: string): Promise<void>;
  /** The live preference record (only the fields a panel reads). */
  prefs: { dirsFirst: boolean; showHidden: boolean; autoRefresh: boolean };
  documentVisible?(): boolean;
}

import { errorText } from './errors';

export { errorText };

export type { DirSizeMap };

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

  enteringFolder = false;
  typeAhead = '';
  pendingKeys = '';

  private typeAheadTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly reread: RereadChain;
  private readonly sizing: FolderSizing;
  private readonly reading: FolderReading;

  /** The displayed rows, always in their full order. */
  readonly rows: Row[];
  /**
   * What the list draws: the rows, or, until a large folder's full order is made,
   * its first screen (the same rows at the same indices, later slots empty).
   */
  readonly viewRows: Row[];
  readonly selectedSet: Set<string>;
  private readonly sums: StatusSums;
  readonly status: PanelStatus;

  constructor(side: Side, env: PanelEnv) {
    this.side = side;
    this.env = env;
    this.showHidden = env.prefs.showHidden;
    this.reading = new FolderReading(
      this,
      {
        rowOptions: () => this.rowOptions(),
        clearTypeAhead: () => this.clearTypeAhead(),
        applyPendingKeys: () => this.applyPendingKeys(),
      },
      env,
    );
    // The rows follow computed folder sizes only where those change the order, so
    // a new size map alone (a folder entered, a size answered) sorts nothing again.
    this.rows = $derived(deriveRows(this.listing, this.rowOptions()));
    this.viewRows = $derived.by(() => {
      const preview = this.reading.preview;
      // A preview made under other options shows nothing rather than rows out of order.
      if (preview) return sameOptions(preview.options, this.rowOptions()) ? preview.rows : [];
      const first = this.reading.firstScreen;
      if (first && first.listing === this.listing && sameOptions(first.options, this.rowOptions())) return first.rows;
      return this.rows;
    });
    this.selectedSet = $derived(new Set(this.selection));
    // The sums follow the listing, the selection and the folder sizes, never the order.
    this.sums = $derived(statusSums(this.listing, this.selectedSet, this.dirSizes));
    // The status needs the number of rows only, which the first screen has too.
    // A preview's folder is not the listing yet: the status stays the listing's.
    this.status = $derived(
      computeStatus(this.side, this.listing, this.reading.preview ? this.rows : this.viewRows, this.selection.length, this.sums),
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
    this.reading.ensureOrdered();
  }

  /** True while only the first screen of the rows is made. */
  get ordering(): boolean {
    return this.reading.firstScreen !== null;
  }

  /** The folder whose first screen is shown while its listing is still read, if one is. */
  get previewPath(): string | null {
    return this.reading.preview?.path ?? null;
  }

  /** The row the list marks as the cursor's: a preview's first row. */
  get viewCursor(): number {
    return this.reading.preview ? 0 : this.cursor;
  }

  /** Whether the list marks a row as selected (nothing in a preview). */
  viewSelected(row: Row): boolean {
    return this.reading.preview === null && this.selectedSet.has(rowKey(row));
  }

  /** The computed folder sizes the list shows (none in a preview). */
  get viewDirSizes(): DirSizes {
    return this.reading.preview ? NO_SIZES : this.dirSizes;
  }

  // ---- reading folders (folderReading) ----

  /** The timing of the latest accepted read, which paces the automatic re-read. */
  get timing(): ReadTiming {
    return this.reading.timing;
  }

  /** The folders visited, for back and forward. */
  get history(): string[] {
    return this.reading.history;
  }

  /** Reads a folder; true when its listing became the panel's. */
  navigate(path: string, fromHistory = false, quiet = false): Promise<boolean> {
    return this.reading.navigate(path, fromHistory, quiet);
  }

  /** Reads the shown folder again (see FolderReading.refresh). */
  refresh(quiet = false): Promise<boolean> {
    return this.reading.refresh(quiet);
  }

  back(): void {
    this.reading.back();
  }

  forward(): void {
    this.reading.forward();
  }

  /** Escape behind the "Reading" veil; true when there was one. */
  abandonNavigation(): boolean {
    return this.reading.abandon();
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
    return this.reading.loading;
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
    // Every field the row carries, without the row's own mark.
    const { isUp: _up, ...entry } = r;
    return { ...entry, path };
  }

  getSelectedPaths(): string[] {
    if (!this.listing) return [];
    const dir = this.listing.path;
    if (this.selection.length > 0) return keyPaths(dir, this.selection);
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
    if (this.reading.preview) return;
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
    if (this.reading.preview) return;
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
    if (!this.listing || this.waitingPath !== null || this.reading.preview) return undefined;
    const dir = this.listing.path;
    const row = index === undefined ? undefined : this.rows[index];
    if (row && index !== undefined) this.cursor = index;
    if (!row || row.isUp) return { dir, paths: [] };
    if (this.selection.length > 0 && this.selectedSet.has(rowKey(row)))
      return { dir, paths: keyPaths(dir, this.selection), row };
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
  deselectPaths(paths: readonly string[]): void {
    if (!this.listing || paths.length === 0 || this.selection.length === 0) return;
    const dir = this.listing.path;
    const drop = new Set(paths);
    const marked = keyPaths(dir, this.selection);
    this.selection = this.selection.filter((_, i) => !drop.has(marked[i]));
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
    this.reading.dispose();
    this.cancelTypeAheadTimer();
  }
}
