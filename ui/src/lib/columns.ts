// The fields of a listing's entries that ordering and counting read, laid out as
// typed arrays by entry index and made in one pass the first time a listing is
// asked for them. Typed arrays live outside the script heap, so a folder of a
// hundred thousand entries costs the collector nothing here, and the sort's
// comparisons read numbers instead of walking entry objects.

import type { Listing } from './listing';

export const IS_DIR = 1;
export const IS_HIDDEN = 2;

export interface Columns {
  readonly count: number;
  /** IS_DIR and IS_HIDDEN bits per entry. */
  readonly flags: Uint8Array;
  readonly size: Float64Array;
  readonly mtime: Float64Array;
  /** Index into `exts` of each entry's extension. */
  readonly extId: Int32Array;
  /** The distinct extensions, in the order first met. */
  readonly exts: readonly string[];
  readonly hidden: number;
  readonly dirs: number;
  readonly hiddenDirs: number;
  /** Sum of every entry's `size`, hidden ones included. */
  readonly sizeSum: number;
  /** Per-collation extension ranks by entry, made when first asked (see extRanks in rows). */
  extRank?: Int32Array;
}

const made = new WeakMap<Listing, Columns>();

export function listingColumns(listing: Listing): Columns {
  const known = made.get(listing);
  if (known) return known;
  const entries = listing.entries;
  const n = entries.length;
  const flags = new Uint8Array(n);
  const size = new Float64Array(n);
  const mtime = new Float64Array(n);
  const extId = new Int32Array(n);
  const exts: string[] = [];
  const ids = new Map<string, number>();
  let lastExt: string | undefined;
  let lastId = -1;
  let hidden = 0;
  let dirs = 0;
  let hiddenDirs = 0;
  let sizeSum = 0;
  for (let i = 0; i < n; i++) {
    const e = entries[i];
    const f = (e.is_dir ? IS_DIR : 0) | (e.hidden ? IS_HIDDEN : 0);
    flags[i] = f;
    if (f & IS_HIDDEN) hidden++;
    if (f & IS_DIR) {
      dirs++;
      if (f & IS_HIDDEN) hiddenDirs++;
    }
    size[i] = e.size;
    sizeSum += e.size;
    mtime[i] = e.mtime_ms;
    // Neighbours mostly share their extension; the map is asked only on a change.
    const ext = e.ext;
    if (ext !== lastExt) {
      let id = ids.get(ext);
      if (id === undefined) {
        id = exts.length;
        exts.push(ext);
        ids.set(ext, id);
      }
      lastExt = ext;
      lastId = id;
    }
    extId[i] = lastId;
  }
  const columns: Columns = { count: n, flags, size, mtime, extId, exts, hidden, dirs, hiddenDirs, sizeSum };
  made.set(listing, columns);
  return columns;
}
