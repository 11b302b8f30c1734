// How a listing becomes the displayed rows: the hidden filter, the up row and the
// four sort keys with their tie-breaks, folders first or mixed.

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

// Numeric, base-sensitivity collation in the page's default locale.
const nameCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
const extCollator = new Intl.Collator(undefined);

export const compareNames = (a: string, b: string): number => nameCollator.compare(a, b);

function entryOrder(key: SortKey): (a: Entry, b: Entry) => number {
  switch (key) {
    case 'name':
      return (a, b) => nameCollator.compare(a.name, b.name);
    case 'ext':
      return (a, b) => extCollator.compare(a.ext, b.ext) || nameCollator.compare(a.name, b.name);
    case 'size':
      return (a, b) => a.size - b.size || nameCollator.compare(a.name, b.name);
    case 'mtime_ms':
      return (a, b) => a.mtime_ms - b.mtime_ms || nameCollator.compare(a.name, b.name);
  }
}

function computedSize(sizes: DirSizes, name: string): number {
  const v = sizes.get(name);
  return typeof v === 'number' ? v : -1;
}

export function deriveRows(listing: Listing | null | undefined, o: RowOptions): Row[] {
  if (!listing) return [];
  const shown = o.showHidden ? listing.entries.slice() : listing.entries.filter((e) => !e.hidden);
  const dir = o.sortAsc ? 1 : -1;
  const order = entryOrder(o.sortKey);
  const head: Row[] = listing.parent ? [UP_ROW] : [];
  // Array.prototype.sort is stable, so equal rows keep the listing's order.
  if (!o.dirsFirst) return head.concat(shown.sort((a, b) => dir * order(a, b)));
  const folders = shown.filter((e) => e.is_dir);
  const files = shown.filter((e) => !e.is_dir);
  files.sort((a, b) => dir * order(a, b));
  if (o.sortKey === 'name') folders.sort((a, b) => dir * nameCollator.compare(a.name, b.name));
  else if (o.sortKey === 'size')
    folders.sort(
      (a, b) =>
        dir * (computedSize(o.dirSizes, a.name) - computedSize(o.dirSizes, b.name) || nameCollator.compare(a.name, b.name)),
    );
  else folders.sort((a, b) => nameCollator.compare(a.name, b.name));
  return head.concat(folders, files);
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
