// Reading a panel's folders with `list_dir`: only the latest read counts (an answer
// that is no longer the latest is dropped), the "Reading" veil comes after a delay,
// a re-read keeps the cursor, selection and sizes of what is still there, and history
// goes back and forward. A large folder just entered shows its first screen early:
// the rows its full order puts first, made right after the first paint, or, for a
// large local folder, a preview from `list_first_screen` while its listing is still
// read. The panel holds the listing and the cursor; this module decides what a read
// writes into them.

import type { Listing, Row } from './listing';
import { sameEntries } from './listing';
import { entryCount, entryNames, firstRowsOf, IS_HIDDEN, listingTotals } from './columns';
import { childCameFrom, isInArchive, isPhotosPath, isRemotePath } from './paths';
import type { ReadTiming } from './reread';
import type { DirSizeMap } from './folderSizing';
import {
  deriveFirstRows,
  firstRowsFrom,
  firstScreenQuery,
  FIRST_SCREEN_MIN,
  previewRows,
  type DirSizes,
  type RowOptions,
} from './rows';
import type { FirstScreenAnswer } from './listingColumns';
import { clampIndex, indexOfRow, rowKey } from './selection';
import type { Side } from './status';
import { errorText } from './errors';
import { afterPaint, trace, tracing, wallMs } from './trace';

export const VEIL_DELAY_MS = 200;
/** Rows of a first screen: more than a window shows at once (a 4K-high panel of the densest rows, ten beyond). */
export const FIRST_SCREEN_ROWS = 128;
/**
 * A folder's first screen is sent ahead of its listing only where the listing's status
 * reads promise to take at least this long: below it the listing comes about as soon,
 * and painting a first screen first would only delay it.
 */
export const EARLY_SCREEN_STATUS_MS = 100;

export const NO_SIZES: DirSizes = new Map();

/** What a panel's reading asks of the page. */
export interface ReadingEnv {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  onFlash(text: string): void;
  /** Runs a function once the document has painted; a large folder finishes its order then. */
  afterPaint?(fn: () => void): void;
  /**
   * Called when a folder's first screen, shown while its listing was still read,
   * gives way: `kept` when the folder's full listing took its place (keys held for
   * it may go on), false when the reading failed or was abandoned.
   */
  onPreviewEnd?(kept: boolean): void;
  now?(): number;
  log?(line: string): void;
}

/** The panel state a reading looks at and writes. */
export interface ReadingPanel {
  readonly side: Side;
  listing: Listing | null;
  freeBytes: number | null;
  totalBytes: number | null;
  cursor: number;
  /** Row keys (selection.ts rowKey), in the order they were marked. */
  selection: string[];
  dirSizes: DirSizeMap;
  showHidden: boolean;
  pathText: string;
  errorText: string;
  /** The folder the "Reading" veil names while it is shown. */
  waitingPath: string | null;
  enteringFolder: boolean;
  /** Printable keys typed while a folder is entered, for its type-ahead. */
  pendingKeys: string;
  /** The listing's rows in their full order, under the options of now. */
  readonly rows: Row[];
}

/** What the panel does for a reading that only the panel knows how to. */
export interface ReadingHooks {
  rowOptions(): RowOptions;
  clearTypeAhead(): void;
  /** Runs the keys typed while the folder was entered as type-ahead. */
  applyPendingKeys(): void;
}

// The first screen of a large folder just entered: the rows the full order puts
// first, shown while the rest of the order is not made yet.
export interface FirstScreen {
  listing: Listing;
  options: RowOptions;
  rows: Row[];
}

// A large local folder's first screen, made from the few entries `list_first_screen`
// chose while its full listing is still being read. It is only shown: the panel's
// listing, cursor and selection stay the previous folder's until the full listing
// comes, and nothing acts on these rows (the page holds keys meanwhile, the panel
// passes over clicks).
export interface Preview {
  path: string;
  options: RowOptions;
  rows: Row[];
}

export function sameOptions(a: RowOptions, b: RowOptions): boolean {
  return (
    a.showHidden === b.showHidden && a.sortKey === b.sortKey && a.sortAsc === b.sortAsc &&
    a.dirsFirst === b.dirsFirst && (a.dirSizes === b.dirSizes || (a.dirSizes.size === 0 && b.dirSizes.size === 0))
  );
}

export class FolderReading {
  timing: ReadTiming = { walk: 0, total: 0 };
  /** Raised by every read and by abandoning one: an answer counts only under its own number. */
  navSeq = 0;
  history: string[] = [];
  historyIndex = -1;
  /** Shown instead of the rows until a large folder's full order is made. */
  firstScreen = $state.raw<FirstScreen | null>(null);
  /** Shown instead of the rows while a large local folder's listing is still read. */
  preview = $state.raw<Preview | null>(null);

  /** The folder the latest read is for, while it runs. */
  private readingPath: string | null = null;
  private veilTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly panel: ReadingPanel,
    private readonly hooks: ReadingHooks,
    private readonly env: ReadingEnv,
  ) {}

  /** True while a read of a folder runs. */
  get loading(): boolean {
    return this.readingPath !== null;
  }

  /** Drops the first screen, so that the panel's rows are its full order. */
  ensureOrdered(): void {
    if (this.firstScreen !== null) this.firstScreen = null;
  }

  private endPreview(kept: boolean): void {
    if (this.preview === null) return;
    this.preview = null;
    this.env.onPreviewEnd?.(kept);
  }

  private now(): number {
    return this.env.now ? this.env.now() : performance.now();
  }

  async navigate(path: string, fromHistory = false, quiet = false): Promise<boolean> {
    if (!path) return false;
    const p = this.panel;
    const started = this.now();
    this.endPreview(false);
    const seq = ++this.navSeq;
    this.readingPath = path;
    const previous = p.listing?.path ?? '';
    const sameFolder = p.listing !== null && path === previous;
    if (!quiet && !sameFolder) {
      this.hooks.clearTypeAhead();
      p.pendingKeys = '';
      p.enteringFolder = true;
    }
    if (!quiet) {
      p.pathText = path;
      this.cancelVeilTimer();
      this.veilTimer = setTimeout(() => {
        if (seq === this.navSeq) p.waitingPath = path;
      }, VEIL_DELAY_MS);
    }
    // A folder entered anew comes with the entries its first rows are among, when
    // the names decide them: ordering those few is all its first screen costs.
    const asked = !quiet && !sameFolder ? { ...this.hooks.rowOptions(), dirSizes: NO_SIZES } : undefined;
    const firstRows = asked && firstScreenQuery(asked, FIRST_SCREEN_ROWS, FIRST_SCREEN_MIN);
    if (!quiet && !sameFolder) this.askFirstScreen(path, seq, previous);
    try {
      const answer = await this.env.invoke<Listing>('list_dir', firstRows ? { path, first_rows: firstRows } : { path });
      if (seq !== this.navSeq) return false;
      this.accept(path, answer, previous, sameFolder, fromHistory, started, firstRows ? asked : undefined);
      // With the trace on: the moment the answer became the panel's rows (a large
      // folder's first screen), between its decoding and its paint.
      if (tracing()) trace(`accepted ${JSON.stringify({ path: answer.path, at: Number(wallMs().toFixed(1)) })}`);
      return true;
    } catch (e) {
      if (seq !== this.navSeq) return false;
      this.endPreview(false);
      p.errorText = errorText(e);
      p.pathText = p.listing ? p.listing.path : path;
      this.env.onFlash(p.errorText);
      return false;
    } finally {
      if (seq === this.navSeq) {
        this.readingPath = null;
        p.enteringFolder = false;
        this.cancelVeilTimer();
        p.waitingPath = null;
        p.pendingKeys = '';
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
    const p = this.panel;
    if (isRemotePath(path) || isInArchive(path) || isPhotosPath(path) || p.pendingKeys !== '') return;
    const options = { ...this.hooks.rowOptions(), dirSizes: NO_SIZES };
    const query = firstScreenQuery(options, FIRST_SCREEN_ROWS, FIRST_SCREEN_MIN);
    if (!query) return;
    this.env
      .invoke<FirstScreenAnswer>('list_first_screen', { path, ...query, min_status_ms: EARLY_SCREEN_STATUS_MS })
      .then((answer) => {
        if (seq !== this.navSeq || !this.loading || !answer.first || p.pendingKeys !== '') return;
        const listing = answer.listing;
        // Going up lands the cursor on the folder left, not on row 0.
        if (listing.path === previous || childCameFrom(listing.path, previous) !== undefined) return;
        const rows = previewRows(listing, answer.shown, options, FIRST_SCREEN_ROWS);
        this.preview = { path: listing.path, options, rows };
        p.pathText = listing.path;
        // The veil waits again from here: it comes only if the rest takes long.
        this.cancelVeilTimer();
        this.veilTimer = setTimeout(() => {
          if (seq === this.navSeq) p.waitingPath = path;
        }, VEIL_DELAY_MS);
      })
      .catch(() => {
        // The full listing reports what went wrong.
      });
  }

  private accept(
    path: string,
    answer: Listing,
    previous: string,
    sameFolder: boolean,
    fromHistory: boolean,
    started: number,
    asked?: RowOptions,
  ) {
    const p = this.panel;
    this.ensureOrdered();
    const oldRows = p.rows;
    const notedIndex = p.cursor;
    const notedRow = oldRows[p.cursor];
    const notedSelection = p.selection.slice();
    const notedSizes = new Map(p.dirSizes);
    this.timing = { walk: answer.walk_ms, total: Math.round(this.now() - started) };

    const samePath = answer.path === previous;
    if (sameFolder && samePath && p.listing && sameEntries(p.listing.entries, answer.entries)) {
      if (p.freeBytes !== answer.free_bytes) p.freeBytes = answer.free_bytes;
      if (p.totalBytes !== answer.total_bytes) p.totalBytes = answer.total_bytes;
      p.errorText = '';
      this.hooks.applyPendingKeys();
      return;
    }

    this.env.log?.(`[panel ${p.side}] navigate ${path} -> ${answer.path} ${entryCount(answer)} entries`);
    if (!samePath && p.pendingKeys === '' && !this.hasDisplayed(answer, childCameFrom(answer.path, previous)))
      this.showFirstScreen(answer, asked);
    p.listing = answer;
    p.freeBytes = answer.free_bytes;
    p.totalBytes = answer.total_bytes;
    if (samePath) {
      const rows = p.rows;
      const at = notedRow === undefined ? -1 : indexOfRow(rows, notedRow);
      p.cursor = at >= 0 ? at : clampIndex(notedIndex, rows.length);
      const present = new Set<string>();
      if (notedSelection.length > 0 || notedSizes.size > 0) for (const r of rows) if (!r.isUp) present.add(rowKey(r));
      p.selection = notedSelection.filter((k) => present.has(k));
      // Sizes are a folder's, by its name.
      p.dirSizes = new Map([...notedSizes].filter(([n]) => present.has(n + '/')));
    } else {
      const child = childCameFrom(answer.path, previous);
      // A first screen is made only when the cursor lands on row 0.
      const at = child === undefined || this.firstScreen ? -1 : p.rows.findIndex((r) => r.name === child);
      p.cursor = at >= 0 ? at : 0;
      p.selection = [];
      p.dirSizes = new Map();
      p.pathText = answer.path;
    }
    this.hooks.applyPendingKeys();
    p.errorText = '';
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
      if (names[i] === name && (this.panel.showHidden || (flags[i] & IS_HIDDEN) === 0)) return true;
    return false;
  }

  // A large folder entered with the cursor on row 0 shows the rows its full order
  // puts first at once; that order is made right after the first paint.
  // The entries the core found the first rows among serve only the options they
  // were asked under.
  private showFirstScreen(listing: Listing, asked?: RowOptions): void {
    const options = this.hooks.rowOptions();
    const o = { ...options, dirSizes: NO_SIZES };
    const among = asked && sameOptions(asked, o) ? firstRowsOf(listing) : undefined;
    const rows = among ? firstRowsFrom(listing, among, o, FIRST_SCREEN_ROWS) : deriveFirstRows(listing, o, FIRST_SCREEN_ROWS);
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
    const listing = this.panel.listing;
    if (!listing || (this.readingPath !== null && this.readingPath !== listing.path)) return Promise.resolve(false);
    return this.navigate(listing.path, false, quiet);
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

  /** Escape behind the veil: the read runs on, its answer is dropped, the panel stays where it was. */
  abandon(): boolean {
    const p = this.panel;
    if (p.waitingPath === null) return false;
    this.endPreview(false);
    this.navSeq++;
    this.readingPath = null;
    p.enteringFolder = false;
    p.pendingKeys = '';
    this.cancelVeilTimer();
    p.waitingPath = null;
    if (p.listing) p.pathText = p.listing.path;
    this.env.onFlash('Stopped waiting; still in ' + (p.listing ? p.listing.path : 'the same place'));
    return true;
  }

  dispose(): void {
    this.cancelVeilTimer();
  }

  private cancelVeilTimer(): void {
    if (this.veilTimer !== undefined) clearTimeout(this.veilTimer);
    this.veilTimer = undefined;
  }
}
