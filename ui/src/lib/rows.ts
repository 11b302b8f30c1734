// How a listing becomes the displayed rows: the hidden filter, the up row and the
// four sort keys with their tie-breaks, folders first or mixed.

import { visibleName } from './visibleName';
import { collationLocale, compareKeys, makeNameCollation, rankTexts } from './collate';
import {
  entryCount,
  entryMaker,
  entryNameAt,
  entryNames,
  ExtIds,
  IS_DIR,
  IS_HIDDEN,
  keepTotals,
  knownColumns,
  knownTotals,
  listingColumns,
  listingTotals,
  type Columns,
} from './columns';
import { UP_ROW, type Entry, type Listing, type Row } from './listing';

export type SortKey = 'name' | 'ext' | 'size' | 'mtime_ms';
export type DirSizes = ReadonlyMap<string, number | 'pending'>;

export interface RowOptions {
  showHidden: boolean;
  sortKey: SortKey;
  sortAsc: boolean;
  dirsFirst: boolean;
  dirSizes: DirSizes;
}

// Numeric, base-sensitivity collation in the page's locale for names; the locale's
// plain comparison for extensions.
const locale = collationLocale();
const names = makeNameCollation(locale);
const extCollator = new Intl.Collator(locale);

// Orders compare entries by their index in the listing; every per-entry value they
// read comes from the listing's columns (typed arrays made in one pass) or from a
// key array filled for the entries being sorted.
type Order = (a: number, b: number) => number;

// One group of rows (the folders, the files, or all entries): the entries' indices
// in listing order and the group's order, tie-break and direction included.
interface Group {
  at: Int32Array;
  order: Order;
  /** The value the order compares first, when there is one (see Lead). */
  lead?: Lead;
}

// A number per entry that an order compares before anything else, in its
// direction: `dir * (values[a] - values[b])` decides wherever it is not 0. A
// first screen skips, by that number alone, the many entries that cannot come
// before the last row it keeps.
interface Lead {
  values: ArrayLike<number>;
  dir: number;
  /** When given, the number compared is `through[values[e]]`: the rank of an entry's extension id. */
  through?: ArrayLike<number>;
}

// The name order without sort keys: one collation call per comparison. Right
// for a few thousand comparisons; a full sort first builds the keys. Both read the
// listing's names by entry index, never the entry objects; the direct order reads
// only the names it compares (entryNameAt), the keyed one all of them.
function directByName(listing: Listing): Order {
  const text = entryNameAt(listing);
  return (a, b) => names.compare(text(a), text(b));
}

function keyedByName(listing: Listing, groups: readonly Int32Array[]): Order {
  const texts = entryNames(listing);
  const keys: (string | undefined)[] = new Array(texts.length);
  for (const at of groups) for (let i = 0; i < at.length; i++) keys[at[i]] = names.key(texts[at[i]]);
  return (a, b) => {
    const ka = keys[a];
    const kb = keys[b];
    return ka !== undefined && kb !== undefined ? compareKeys(ka, kb) : names.compare(texts[a], texts[b]);
  };
}

// The rank of each extension id under the extension collation.
function idRanks(exts: readonly string[]): Int32Array {
  const ranks = rankTexts(exts, (x, y) => extCollator.compare(x, y));
  const byId = new Int32Array(exts.length);
  exts.forEach((ext, id) => (byId[id] = ranks.get(ext) as number));
  return byId;
}

// Each entry's extension rank under the extension collation: the few distinct
// extensions are ranked, then one pass over the columns.
function extRanks(c: Columns): Int32Array {
  if (c.extRank) return c.extRank;
  const byId = idRanks(c.exts);
  const out = new Int32Array(c.count);
  for (let i = 0; i < c.count; i++) out[i] = byId[c.extId[i]];
  c.extRank = out;
  return out;
}

// The per-entry value entryOrder compares first under a key; none for names.
function entryLead(key: SortKey, c: Columns): ArrayLike<number> | undefined {
  switch (key) {
    case 'name':
      return undefined;
    case 'ext':
      return extRanks(c);
    case 'size':
      return c.size;
    case 'mtime_ms':
      return c.mtime;
  }
}

function entryOrder(key: SortKey, c: Columns, byName: Order): Order {
  switch (key) {
    case 'name':
      return byName;
    case 'ext': {
      const ext = extRanks(c);
      return (a, b) => ext[a] - ext[b] || byName(a, b);
    }
    case 'size': {
      const size = c.size;
      return (a, b) => size[a] - size[b] || byName(a, b);
    }
    case 'mtime_ms': {
      const mtime = c.mtime;
      return (a, b) => mtime[a] - mtime[b] || byName(a, b);
    }
  }
}

// The shown entries' indices in listing order: the folders (none without folders
// first) and the files (every shown entry without folders first). A first screen's
// split may carry the files' extension ids, made in the same pass.
interface Split {
  folders: Int32Array;
  files: Int32Array;
  extId?: Int32Array;
  exts?: string[];
}

function splitByFlags(listing: Listing, o: RowOptions): Split {
  const c = listingTotals(listing);
  const shown = o.showHidden ? c.count : c.count - c.hidden;
  const shownDirs = o.dirsFirst ? (o.showHidden ? c.dirs : c.dirs - c.hiddenDirs) : 0;
  const folders = new Int32Array(shownDirs);
  const files = new Int32Array(shown - shownDirs);
  const skip = o.showHidden ? 0 : IS_HIDDEN;
  const apart = o.dirsFirst ? IS_DIR : 0;
  const flags = c.flags;
  let nf = 0;
  let ng = 0;
  for (let i = 0; i < c.count; i++) {
    const f = flags[i];
    if (f & skip) continue;
    if (f & apart) folders[nf++] = i;
    else files[ng++] = i;
  }
  return { folders, files };
}

// A fresh listing's first screen reads every entry once: its flags and totals (kept
// for the status line and the full order), the split, and the files' extension ids
// when they sort by extension. One loop instead of three is most of what a first
// screen costs before its first paint.
function splitEntries(listing: Listing, o: RowOptions): Split {
  if (knownTotals(listing)) return splitByFlags(listing, o);
  const entries = listing.entries;
  const n = entries.length;
  const flags = new Uint8Array(n);
  const folders = new Int32Array(n);
  const files = new Int32Array(n);
  const byExt = o.sortKey === 'ext';
  const extId = byExt ? new Int32Array(n) : undefined;
  const extIds = new ExtIds();
  const showHidden = o.showHidden;
  const dirsFirst = o.dirsFirst;
  let hidden = 0;
  let dirs = 0;
  let hiddenDirs = 0;
  let sizeSum = 0;
  let nf = 0;
  let ng = 0;
  for (let i = 0; i < n; i++) {
    const e = entries[i];
    sizeSum += e.size;
    const isDir = e.is_dir;
    const isHidden = e.hidden;
    if (isDir) {
      dirs++;
      if (isHidden) hiddenDirs++;
    }
    if (isHidden) hidden++;
    flags[i] = (isDir ? IS_DIR : 0) | (isHidden ? IS_HIDDEN : 0);
    if (isHidden && !showHidden) continue;
    if (isDir && dirsFirst) {
      folders[nf++] = i;
      continue;
    }
    files[ng++] = i;
    if (extId) extId[i] = extIds.of(e.ext);
  }
  keepTotals(listing, { count: n, flags, hidden, dirs, hiddenDirs, sizeSum });
  return { folders: folders.subarray(0, nf), files: files.subarray(0, ng), extId, exts: extId ? extIds.exts : undefined };
}

// Where the files' order reads their sort fields: the listing's columns, for a
// full sort, which compares every entry many times; or the entries themselves, for
// a first screen, which compares most entries once and must not wait for columns.
// Each comes with the value it compares first, when it has that in a column.
type FieldOrder = (
  key: SortKey,
  listing: Listing,
  split: Split,
  byName: Order,
) => { order: Order; lead?: ArrayLike<number>; through?: ArrayLike<number> };

const columnOrder: FieldOrder = (key, listing, _split, byName) => ({ order: entryOrder(key, listingColumns(listing), byName) });

// The files' extension ids, when the split did not make them.
function fileExtIds(entries: readonly Entry[], files: Int32Array): { extId: Int32Array; exts: string[] } {
  const extId = new Int32Array(entries.length);
  const extIds = new ExtIds();
  for (let i = 0; i < files.length; i++) {
    const at = files[i];
    extId[at] = extIds.of(entries[at].ext);
  }
  return { extId, exts: extIds.exts };
}

const directOrder: FieldOrder = (key, listing, split, byName) => {
  // Columns that came with the listing serve a first screen as well as a full sort.
  const known = knownColumns(listing);
  if (known) {
    // By extension, through each id's rank: the ranks by entry are made for the full
    // order, after the first paint.
    if (key === 'ext' && !known.extRank) {
      const rank = idRanks(known.exts);
      const extId = known.extId;
      return { order: (a, b) => rank[extId[a]] - rank[extId[b]] || byName(a, b), lead: extId, through: rank };
    }
    return { order: entryOrder(key, known, byName), lead: entryLead(key, known) };
  }
  const entries = listing.entries;
  switch (key) {
    case 'name':
      return { order: byName };
    case 'ext': {
      // The same ranks as extRanks gives, for the files being ordered only.
      const { extId, exts } = split.extId && split.exts ? { extId: split.extId, exts: split.exts } : fileExtIds(entries, split.files);
      const ranks = rankTexts(exts, (x, y) => extCollator.compare(x, y));
      const rank = new Int32Array(exts.length);
      exts.forEach((ext, id) => (rank[id] = ranks.get(ext) as number));
      return { order: (a, b) => rank[extId[a]] - rank[extId[b]] || byName(a, b) };
    }
    case 'size':
      return { order: (a, b) => entries[a].size - entries[b].size || byName(a, b) };
    case 'mtime_ms':
      return { order: (a, b) => entries[a].mtime_ms - entries[b].mtime_ms || byName(a, b) };
  }
};

/** Whether computed folder sizes can change the order under these options. */
export function ordersByDirSizes(o: Pick<RowOptions, 'sortKey' | 'dirsFirst'>): boolean {
  return o.dirsFirst && o.sortKey === 'size';
}

// The rows as consecutive groups (folders, then files; or all entries as one),
// each with the order its entries take, after the up row when there is one.
interface Plan {
  head: number;
  length: number;
  groups: Group[];
}

type NameOrder = (listing: Listing, groups: readonly Int32Array[]) => Order;

function plan(listing: Listing, o: RowOptions, split: Split, nameOrder: NameOrder, fieldOrder: FieldOrder): Plan {
  const dir = o.sortAsc ? 1 : -1;
  const head = listing.parent ? 1 : 0;
  const { folders, files } = split;
  const byName = nameOrder(listing, [folders, files]);
  const count = entryCount(listing);
  const groups: Group[] = [];
  if (folders.length > 0) {
    let order: Order;
    let lead: Lead | undefined;
    if (o.sortKey === 'name') order = (a, b) => dir * byName(a, b);
    else if (o.sortKey === 'size') {
      const size = new Float64Array(count);
      const text = entryNameAt(listing);
      for (let i = 0; i < folders.length; i++) size[folders[i]] = computedSize(o.dirSizes, text(folders[i]));
      order = (a, b) => dir * (size[a] - size[b] || byName(a, b));
      lead = { values: size, dir };
    } else order = byName;
    groups.push({ at: folders, order, lead });
  }
  if (files.length > 0) {
    const { order, lead, through } = fieldOrder(o.sortKey, listing, split, byName);
    groups.push({ at: files, order: (a, b) => dir * order(a, b), lead: lead && { values: lead, dir, through } });
  }
  return { head, length: head + folders.length + files.length, groups };
}

function computedSize(sizes: DirSizes, name: string): number {
  const v = sizes.get(name);
  return typeof v === 'number' ? v : -1;
}

// Ties broken by listing position make the order total, as a stable sort's is:
// rows that compare equal keep the listing's order.
const total = (order: Order): Order => (a, b) => order(a, b) || a - b;

export function deriveRows(listing: Listing | null | undefined, o: RowOptions): Row[] {
  if (!listing) return [];
  // The columns first: without a first screen before, they make the counts the
  // split reads in the same pass.
  listingColumns(listing);
  const p = plan(listing, o, splitByFlags(listing, o), keyedByName, columnOrder);
  const entryAt = entryMaker(listing);
  const out: Row[] = new Array(p.length);
  if (p.head) out[0] = UP_ROW;
  let from = p.head;
  for (const g of p.groups) {
    const at = g.at.sort(total(g.order));
    for (let i = 0; i < at.length; i++) out[from + i] = entryAt(at[i]);
    from += at.length;
  }
  return out;
}

// The first `k` entries of a group in its order, without sorting the whole group:
// one pass keeps the k smallest seen so far in a heap whose top is the largest of
// them, so an entry past the first screen costs one comparison with that top. The
// order is total (ties go by listing position), so the k entries are exactly the
// ones a full sort puts first. With a lead, an entry whose lead value alone puts
// it after that top is passed over without calling the order.
function firstPositions(all: Int32Array, order: Order, k: number, lead?: Lead): Int32Array {
  const heap = new Int32Array(k);
  const values = lead?.values;
  const dir = lead?.dir ?? 1;
  const through = lead?.through;
  let size = 0;
  for (let i = 0; i < all.length; i++) {
    const e = all[i];
    if (values !== undefined && size === k) {
      const ahead = through ? through[values[e]] - through[values[heap[0]]] : values[e] - values[heap[0]];
      if (dir * ahead > 0) continue;
    }
    if (size < k) {
      // Rise while larger than the parent.
      let at = size++;
      while (at > 0) {
        const up = (at - 1) >> 1;
        if (order(e, heap[up]) <= 0) break;
        heap[at] = heap[up];
        at = up;
      }
      heap[at] = e;
    } else if (order(e, heap[0]) < 0) {
      // Replaces the largest kept; sinks below every larger child.
      let at = 0;
      for (;;) {
        const left = 2 * at + 1;
        if (left >= k) break;
        const right = left + 1;
        const child = right < k && order(heap[right], heap[left]) > 0 ? right : left;
        if (order(heap[child], e) <= 0) break;
        heap[at] = heap[child];
        at = child;
      }
      heap[at] = e;
    }
  }
  return heap.subarray(0, size).sort(order);
}

/** Folders at least this large show their first screen before their full order is made. */
export const FIRST_SCREEN_MIN = 2000;

/**
 * The first `count` rows of deriveRows, in an array of the full length whose later
 * slots are still empty; undefined when the folder is small enough to order at once.
 * The rows present are exactly those deriveRows puts there.
 */
export function deriveFirstRows(listing: Listing | null | undefined, o: RowOptions, count: number): Row[] | undefined {
  if (!listing || entryCount(listing) < FIRST_SCREEN_MIN) return undefined;
  const p = plan(listing, o, splitEntries(listing, o), directByName, directOrder);
  const entryAt = entryMaker(listing);
  const out: Row[] = new Array(p.length);
  if (p.head) out[0] = UP_ROW;
  let from = p.head;
  for (const g of p.groups) {
    if (from >= count) break;
    const n = g.at.length;
    const need = Math.min(n, count - from);
    const order = total(g.order);
    const at = need * 4 >= n ? g.at.sort(order).subarray(0, need) : firstPositions(g.at, order, need, g.lead);
    for (let i = 0; i < at.length; i++) out[from + i] = entryAt(at[i]);
    from += n;
  }
  return out;
}

/**
 * deriveFirstRows's rows from the entries the core found them among (list_dir's
 * `first_rows`, asked under these same options): those entries alone are ordered,
 * not the whole folder. Undefined where deriveFirstRows gives none.
 */
export function firstRowsFrom(listing: Listing, at: ArrayLike<number>, o: RowOptions, count: number): Row[] | undefined {
  if (entryCount(listing) < FIRST_SCREEN_MIN) return undefined;
  const entryAt = entryMaker(listing);
  const entries: Entry[] = new Array(at.length);
  for (let i = 0; i < at.length; i++) entries[i] = entryAt(at[i]);
  const t = listingTotals(listing);
  const shown = o.showHidden ? t.count : t.count - t.hidden;
  const candidates: Listing = { ...listingHead(listing), entries };
  return previewRows(candidates, shown, o, count);
}

// A listing's fields but its entries, read without making them.
function listingHead(l: Listing): Omit<Listing, 'entries'> {
  return { path: l.path, parent: l.parent, walk_ms: l.walk_ms, free_bytes: l.free_bytes, total_bytes: l.total_bytes };
}

/** Name cell: a file's name without its ".ext" ending when it has one. */
export function displayName(row: Row): string {
  const name = visibleName(row.shown ?? row.name);
  if (row.isUp || row.is_dir || !row.ext) return name;
  const ending = '.' + row.ext;
  if (name.length > ending.length && name.toLowerCase().endsWith(ending.toLowerCase()))
    return name.slice(0, name.length - ending.length);
  return name;
}

export function nextSort(key: SortKey, asc: boolean, clicked: SortKey): { sortKey: SortKey; sortAsc: boolean } {
  return clicked === key ? { sortKey: key, sortAsc: !asc } : { sortKey: clicked, sortAsc: true };
}

/**
 * What `list_first_screen` needs to choose the entries a first screen can hold under
 * these options, or undefined where the names alone cannot decide it (an order by
 * size or date, or names collated without the ASCII table).
 */
export function firstScreenQuery(o: RowOptions, rows: number, minCount: number): Record<string, unknown> | undefined {
  if (o.sortKey !== 'name' && o.sortKey !== 'ext') return undefined;
  const ranks = names.ranks;
  if (!ranks) return undefined;
  return {
    rows,
    min_count: minCount,
    ranks: Array.from(ranks),
    show_hidden: o.showHidden,
    dirs_first: o.dirsFirst,
    by_ext: o.sortKey === 'ext',
    folders_desc: o.sortKey === 'name' && !o.sortAsc,
    files_desc: !o.sortAsc,
  };
}

/**
 * The first `count` rows of a folder from the entries `list_first_screen` chose
 * (each group's first ones), in an array as long as the folder's rows will be
 * (`shown` entries and the up row), later slots empty. The candidates hold every
 * entry those rows can take, so ordering them alone puts the same rows first as
 * the folder's full order does.
 */
export function previewRows(candidates: Listing, shown: number, o: RowOptions, count: number): Row[] {
  const ordered = deriveRows(candidates, o);
  const out: Row[] = new Array((candidates.parent ? 1 : 0) + shown);
  const n = Math.min(count, ordered.length, out.length);
  for (let i = 0; i < n; i++) out[i] = ordered[i];
  return out;
}
