// The fields of a listing's entries that ordering and counting read, laid out as
// typed arrays by entry index and made the first time a listing is asked for
// them: the flags and counts alone for a first screen, everything in one pass
// otherwise. Typed arrays live outside the script heap, so a folder of a hundred
// thousand entries costs the collector nothing here, and the sort's comparisons
// read numbers instead of walking entry objects.

import type { Entry, Listing } from './listing';

export const IS_DIR = 1;
export const IS_HIDDEN = 2;

/** What every entry contributes to the counts: made in one light pass over the entries. */
export interface Totals {
  readonly count: number;
  /** IS_DIR and IS_HIDDEN bits per entry. */
  readonly flags: Uint8Array;
  readonly hidden: number;
  readonly dirs: number;
  readonly hiddenDirs: number;
  /** Sum of every entry's `size`, hidden ones included. */
  readonly sizeSum: number;
}

export interface Columns extends Totals {
  readonly size: Float64Array;
  readonly mtime: Float64Array;
  /** Index into `exts` of each entry's extension. */
  readonly extId: Int32Array;
  /** The distinct extensions, in the order first met. */
  readonly exts: readonly string[];
  /** Per-collation extension ranks by entry, made when first asked (see extRanks in rows). */
  extRank?: Int32Array;
}

/**
 * Small ids for extensions, in the order first met. Neighbours mostly share their
 * extension, so the map is asked only when it changes from the last one.
 */
export class ExtIds {
  readonly exts: string[] = [];
  private readonly ids = new Map<string, number>();
  private last: string | undefined;
  private lastId = -1;

  of(ext: string): number {
    if (ext !== this.last) {
      let id = this.ids.get(ext);
      if (id === undefined) {
        id = this.exts.length;
        this.exts.push(ext);
        this.ids.set(ext, id);
      }
      this.last = ext;
      this.lastId = id;
    }
    return this.lastId;
  }
}

const totalsMade = new WeakMap<Listing, Totals>();
const made = new WeakMap<Listing, Columns>();

/**
 * The flags and counts alone: what the status line and a first screen need, a
 * fraction of the columns' cost, so a large folder's first paint waits for no more.
 */
export function listingTotals(listing: Listing): Totals {
  const known = totalsMade.get(listing);
  if (known) return known;
  const entries = listing.entries;
  const n = entries.length;
  const flags = new Uint8Array(n);
  let hidden = 0;
  let dirs = 0;
  let hiddenDirs = 0;
  let sizeSum = 0;
  for (let i = 0; i < n; i++) {
    const e = entries[i];
    sizeSum += e.size;
    if (e.is_dir) {
      dirs++;
      if (e.hidden) {
        hiddenDirs++;
        hidden++;
        flags[i] = IS_DIR | IS_HIDDEN;
      } else flags[i] = IS_DIR;
    } else if (e.hidden) {
      hidden++;
      flags[i] = IS_HIDDEN;
    }
  }
  const totals: Totals = { count: n, flags, hidden, dirs, hiddenDirs, sizeSum };
  totalsMade.set(listing, totals);
  return totals;
}

/** Keeps totals a caller made in its own pass over the entries (a first screen's). */
export function keepTotals(listing: Listing, totals: Totals): void {
  if (!totalsMade.has(listing)) totalsMade.set(listing, totals);
}

/** The totals when they are made already. */
export function knownTotals(listing: Listing): Totals | undefined {
  return totalsMade.get(listing);
}

const firstRowsKept = new WeakMap<Listing, Int32Array>();

/**
 * Keeps the places of the entries a large folder's first rows are among, as the core
 * found them for the order the page asked with (list_dir's `first_rows`).
 */
export function keepFirstRows(listing: Listing, at: Int32Array): void {
  firstRowsKept.set(listing, at);
}

/** The first rows' candidates the listing came with, if any. */
export function firstRowsOf(listing: Listing): Int32Array | undefined {
  return firstRowsKept.get(listing);
}

/** The columns when they are made already. */
export function knownColumns(listing: Listing): Columns | undefined {
  return made.get(listing);
}

/** Keeps columns made along with the listing itself (from the core's column form). */
export function keepColumns(listing: Listing, columns: Columns): void {
  made.set(listing, columns);
  totalsMade.set(listing, columns);
}

export function listingColumns(listing: Listing): Columns {
  const known = made.get(listing);
  if (known) return known;
  const kept = totalsMade.get(listing);
  const entries = listing.entries;
  const n = entries.length;
  const size = new Float64Array(n);
  const mtime = new Float64Array(n);
  const extId = new Int32Array(n);
  const extIds = new ExtIds();
  // The flags and counts come in the same pass unless a first screen made them.
  const flags = kept ? kept.flags : new Uint8Array(n);
  let hidden = 0;
  let dirs = 0;
  let hiddenDirs = 0;
  let sizeSum = 0;
  for (let i = 0; i < n; i++) {
    const e = entries[i];
    if (!kept) {
      const f = (e.is_dir ? IS_DIR : 0) | (e.hidden ? IS_HIDDEN : 0);
      flags[i] = f;
      if (f & IS_HIDDEN) hidden++;
      if (f & IS_DIR) {
        dirs++;
        if (f & IS_HIDDEN) hiddenDirs++;
      }
      sizeSum += e.size;
    }
    size[i] = e.size;
    mtime[i] = e.mtime_ms;
    extId[i] = extIds.of(e.ext);
  }
  const totals = kept ?? { count: n, flags, hidden, dirs, hiddenDirs, sizeSum };
  if (!kept) totalsMade.set(listing, totals);
  const columns: Columns = { ...totals, size, mtime, extId, exts: extIds.exts };
  made.set(listing, columns);
  return columns;
}

// A listing that came in columns makes its entry objects when asked: one at a time
// for the rows a first screen shows, all of them the first time `entries` is read.
// The names (in their addressing form) are a column of their own, so ordering
// reads them without an object per entry; that column too may give one name at a
// time, so a first screen reads only the names it compares.
const entryMakers = new WeakMap<Listing, (i: number) => Entry>();

/** A listing's names by entry index, in their addressing form. */
export interface NameColumn {
  /** Name i, made alone if the names are not all made. */
  at(i: number): string;
  /** Every name, made the first time it is asked for. */
  all(): readonly string[];
}

const nameColumns = new WeakMap<Listing, NameColumn>();

function namesOfArray(names: readonly string[]): NameColumn {
  return { at: (i) => names[i], all: () => names };
}

/**
 * Gives a listing entries made on demand: `entryAt(i)` makes entry i once and
 * answers the same object after; `listing.entries` becomes the array of all of
 * them when first read.
 */
export function keepLazyEntries(listing: Listing, count: number, names: readonly string[] | NameColumn, make: (i: number) => Entry): void {
  const made: Entry[] = new Array(count);
  const entryAt = (i: number): Entry => made[i] ?? (made[i] = make(i));
  entryMakers.set(listing, entryAt);
  nameColumns.set(listing, Array.isArray(names) ? namesOfArray(names) : (names as NameColumn));
  const settle = (value: Entry[]) =>
    Object.defineProperty(listing, 'entries', { value, writable: true, enumerable: true, configurable: true });
  Object.defineProperty(listing, 'entries', {
    configurable: true,
    enumerable: true,
    get() {
      const all = new Array<Entry>(count);
      for (let i = 0; i < count; i++) all[i] = entryAt(i);
      settle(all);
      return all;
    },
    set(value: Entry[]) {
      settle(value);
    },
  });
}

/** The number of entries, without making them. */
export function entryCount(listing: Listing): number {
  return totalsMade.get(listing)?.count ?? listing.entries.length;
}

/** Entry i of the listing by its index: `entries[i]`, made alone when the listing makes them on demand. */
export function entryMaker(listing: Listing): (i: number) => Entry {
  const lazy = entryMakers.get(listing);
  if (lazy) return lazy;
  const entries = listing.entries;
  return (i) => entries[i];
}

function nameColumn(listing: Listing): NameColumn {
  const known = nameColumns.get(listing);
  if (known) return known;
  const column = namesOfArray(listing.entries.map((e) => e.name));
  nameColumns.set(listing, column);
  return column;
}

/** The entries' names by index, without making the entries. */
export function entryNames(listing: Listing): readonly string[] {
  return nameColumn(listing).all();
}

/** Name i of the listing, without making the entries nor, where they come joined, every other name. */
export function entryNameAt(listing: Listing): (i: number) => string {
  const column = nameColumn(listing);
  return (i) => column.at(i);
}
