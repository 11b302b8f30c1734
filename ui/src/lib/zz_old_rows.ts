// How a listing becomes the displayed rows: the hidden filter, the up row and the
// four sort keys with their tie-breaks, folders first or mixed.

import { collationLocale, compareKeys, makeNameCollation, rankTexts } from './zz_old_collate';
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

type Order = (a: number, b: number) => number;

// What the comparisons of one group of entries need, by position in the group:
// the name's sort key (when the collation has one), the extension's rank among
// the group's few extensions and the size that counts. Sorting positions over
// these columns spares a record per entry and a collator call per comparison.
interface Columns {
  entries: readonly Entry[];
  ext: Int32Array;
  size: Float64Array;
  byName: Order;
}

function columnsOf(entries: readonly Entry[], sizeOf: (e: Entry) => number): Columns {
  const n = entries.length;
  const extRanks = rankTexts(
    entries.map((e) => e.ext),
    (x, y) => extCollator.compare(x, y),
  );
  const ext = new Int32Array(n);
  const size = new Float64Array(n);
  const keys: (string | undefined)[] = new Array(n);
  for (let i = 0; i < n; i++) {
    const e = entries[i];
    ext[i] = extRanks.get(e.ext) as number;
    size[i] = sizeOf(e);
    keys[i] = names.key(e.name);
  }
  const byName: Order = (a, b) => {
    const ka = keys[a];
    const kb = keys[b];
    return ka !== undefined && kb !== undefined ? compareKeys(ka, kb) : names.compare(entries[a].name, entries[b].name);
  };
  return { entries, ext, size, byName };
}

function entryOrder(key: SortKey, c: Columns): Order {
  const { ext, size, entries, byName } = c;
  switch (key) {
    case 'name':
      return byName;
    case 'ext':
      return (a, b) => ext[a] - ext[b] || byName(a, b);
    case 'size':
      return (a, b) => size[a] - size[b] || byName(a, b);
    case 'mtime_ms':
      return (a, b) => entries[a].mtime_ms - entries[b].mtime_ms || byName(a, b);
  }
}

// Array.prototype.sort is stable, so equal rows keep the listing's order. The
// group's entries in order are written into `out` from `from` on.
function sortInto(out: Row[], from: number, c: Columns, order: Order): void {
  const n = c.entries.length;
  const at: number[] = [];
  for (let i = 0; i < n; i++) at.push(i);
  at.sort(order);
  for (let i = 0; i < n; i++) out[from + i] = c.entries[at[i]];
}

function computedSize(sizes: DirSizes, name: string): number {
  const v = sizes.get(name);
  return typeof v === 'number' ? v : -1;
}

/** Whether computed folder sizes can change the order under these options. */
export function ordersByDirSizes(o: Pick<RowOptions, 'sortKey' | 'dirsFirst'>): boolean {
  return o.dirsFirst && o.sortKey === 'size';
}

export function deriveRows(listing: Listing | null | undefined, o: RowOptions): Row[] {
  if (!listing) return [];
  const dir = o.sortAsc ? 1 : -1;
  const head = listing.parent ? 1 : 0;
  const plain = (e: Entry) => e.size;
  const folderEntries: Entry[] = [];
  const fileEntries: Entry[] = [];
  for (const e of listing.entries) {
    if (e.hidden && !o.showHidden) continue;
    if (e.is_dir && o.dirsFirst) folderEntries.push(e);
    else fileEntries.push(e);
  }
  const out: Row[] = new Array(head + folderEntries.length + fileEntries.length);
  if (head) out[0] = UP_ROW;
  // Without folders first every shown entry is in fileEntries, sorted by one order.
  const files = columnsOf(fileEntries, plain);
  const order = entryOrder(o.sortKey, files);
  if (o.dirsFirst) {
    const folders = columnsOf(folderEntries, (e) => computedSize(o.dirSizes, e.name));
    const { byName, size } = folders;
    let folderOrder: Order;
    if (o.sortKey === 'name') folderOrder = (a, b) => dir * byName(a, b);
    else if (o.sortKey === 'size') folderOrder = (a, b) => dir * (size[a] - size[b] || byName(a, b));
    else folderOrder = byName;
    sortInto(out, head, folders, folderOrder);
  }
  sortInto(out, head + folderEntries.length, files, (a, b) => dir * order(a, b));
  return out;
}

/** Name cell: a file's name without its ".ext" ending when it has one. */
export function displayName(row: Row): string {
  if (row.isUp || row.is_dir || !row.ext) return row.name;
  const ending = '.' + row.ext;
  if (row.name.length > ending.length && row.name.toLowerCase().endsWith(ending.toLowerCase()))
    return row.name.slice(0, row.name.length - ending.length);
  return row.name;
}

export function nextSort(key: SortKey, asc: boolean, clicked: SortKey): { sortKey: SortKey; sortAsc: boolean } {
  return clicked === key ? { sortKey: key, sortAsc: !asc } : { sortKey: clicked, sortAsc: true };
}
