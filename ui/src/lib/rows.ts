// How a listing becomes the displayed rows: the hidden filter, the up row and the
// four sort keys with their tie-breaks, folders first or mixed.

import { makeNameCollation, rankTexts } from './collate';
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

// Numeric, base-sensitivity collation in the page's default locale for names; the
// locale's plain comparison for extensions.
const names = makeNameCollation();
const extCollator = new Intl.Collator(undefined);

// Each entry is sorted through a record holding what its comparisons need: the
// extension's rank among the folder's few extensions and the size that counts.
interface Sortable {
  e: Entry;
  ext: number;
  size: number;
}

function decorate(entries: readonly Entry[], sizeOf: (e: Entry) => number): { items: Sortable[]; byName: (a: Sortable, b: Sortable) => number } {
  const extRanks = rankTexts(
    entries.map((e) => e.ext),
    (x, y) => extCollator.compare(x, y),
  );
  const items = entries.map((e) => ({ e, ext: extRanks.get(e.ext) as number, size: sizeOf(e) }));
  const byName = (a: Sortable, b: Sortable) => names.compare(a.e.name, b.e.name);
  return { items, byName };
}

function entryOrder(key: SortKey, byName: (a: Sortable, b: Sortable) => number): (a: Sortable, b: Sortable) => number {
  switch (key) {
    case 'name':
      return byName;
    case 'ext':
      return (a, b) => a.ext - b.ext || byName(a, b);
    case 'size':
      return (a, b) => a.size - b.size || byName(a, b);
    case 'mtime_ms':
      return (a, b) => a.e.mtime_ms - b.e.mtime_ms || byName(a, b);
  }
}

function computedSize(sizes: DirSizes, name: string): number {
  const v = sizes.get(name);
  return typeof v === 'number' ? v : -1;
}

export function deriveRows(listing: Listing | null | undefined, o: RowOptions): Row[] {
  if (!listing) return [];
  const shown = o.showHidden ? listing.entries : listing.entries.filter((e) => !e.hidden);
  const dir = o.sortAsc ? 1 : -1;
  const head: Row[] = listing.parent ? [UP_ROW] : [];
  const plain = (e: Entry) => e.size;
  // Array.prototype.sort is stable, so equal rows keep the listing's order.
  const sorted = (items: Sortable[], cmp: (a: Sortable, b: Sortable) => number) => items.sort(cmp).map((s) => s.e);
  if (!o.dirsFirst) {
    const { items, byName } = decorate(shown, plain);
    const order = entryOrder(o.sortKey, byName);
    return head.concat(sorted(items, (a, b) => dir * order(a, b)));
  }
  const files = decorate(
    shown.filter((e) => !e.is_dir),
    plain,
  );
  const order = entryOrder(o.sortKey, files.byName);
  const folders = decorate(
    shown.filter((e) => e.is_dir),
    (e) => computedSize(o.dirSizes, e.name),
  );
  const byName = folders.byName;
  let folderOrder: (a: Sortable, b: Sortable) => number;
  if (o.sortKey === 'name') folderOrder = (a, b) => dir * byName(a, b);
  else if (o.sortKey === 'size') folderOrder = (a, b) => dir * (a.size - b.size || byName(a, b));
  else folderOrder = byName;
  return head.concat(sorted(folders.items, folderOrder), sorted(files.items, (a, b) => dir * order(a, b)));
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
