// How a listing becomes the displayed rows: the hidden filter, the up row and the
// four sort keys with their tie-breaks, folders first or mixed.

import { collationLocale, compareKeys, makeNameCollation, rankTexts } from './collate';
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
// the name order, the extension's rank among the group's few extensions and the
// size that counts, each made only when the active key asks for it. Sorting
// positions over these columns spares a record per entry and a collator call per
// comparison.
interface Group {
  entries: readonly Entry[];
  /** The group's order, tie-break and direction included. */
  order: Order;
}

// The name order without sort keys: one collation call per comparison. Right
// for a few hundred comparisons; a full sort first builds the keys.
function directByName(entries: readonly Entry[]): Order {
  return (a, b) => names.compare(entries[a].name, entries[b].name);
}

function keyedByName(entries: readonly Entry[]): Order {
  const keys: (string | undefined)[] = new Array(entries.length);
  for (let i = 0; i < entries.length; i++) keys[i] = names.key(entries[i].name);
  return (a, b) => {
    const ka = keys[a];
    const kb = keys[b];
    return ka !== undefined && kb !== undefined ? compareKeys(ka, kb) : names.compare(entries[a].name, entries[b].name);
  };
}

function extRanks(entries: readonly Entry[]): Int32Array {
  const ranks = rankTexts(
    entries.map((e) => e.ext),
    (x, y) => extCollator.compare(x, y),
  );
  const out = new Int32Array(entries.length);
  for (let i = 0; i < entries.length; i++) out[i] = ranks.get(entries[i].ext) as number;
  return out;
}

function sizes(entries: readonly Entry[], sizeOf: (e: Entry) => number): Float64Array {
  const out = new Float64Array(entries.length);
  for (let i = 0; i < entries.length; i++) out[i] = sizeOf(entries[i]);
  return out;
}

function entryOrder(key: SortKey, entries: readonly Entry[], byName: Order): Order {
  switch (key) {
    case 'name':
      return byName;
    case 'ext': {
      const ext = extRanks(entries);
      return (a, b) => ext[a] - ext[b] || byName(a, b);
    }
    case 'size': {
      const size = sizes(entries, (e) => e.size);
      return (a, b) => size[a] - size[b] || byName(a, b);
    }
    case 'mtime_ms':
      return (a, b) => entries[a].mtime_ms - entries[b].mtime_ms || byName(a, b);
  }
}

function computedSize(sizes: DirSizes, name: string): number {
  const v = sizes.get(name);
  return typeof v === 'number' ? v : -1;
}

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

function plan(listing: Listing, o: RowOptions, nameOrder: (entries: readonly Entry[]) => Order): Plan {
  const dir = o.sortAsc ? 1 : -1;
  const head = listing.parent ? 1 : 0;
  const folderEntries: Entry[] = [];
  const fileEntries: Entry[] = [];
  for (const e of listing.entries) {
    if (e.hidden && !o.showHidden) continue;
    if (e.is_dir && o.dirsFirst) folderEntries.push(e);
    else fileEntries.push(e);
  }
  const groups: Group[] = [];
  if (o.dirsFirst && folderEntries.length > 0) {
    const byName = nameOrder(folderEntries);
    let order: Order;
    if (o.sortKey === 'name') order = (a, b) => dir * byName(a, b);
    else if (o.sortKey === 'size') {
      const size = sizes(folderEntries, (e) => computedSize(o.dirSizes, e.name));
      order = (a, b) => dir * (size[a] - size[b] || byName(a, b));
    } else order = byName;
    groups.push({ entries: folderEntries, order });
  }
  // Without folders first every shown entry is in fileEntries, sorted by one order.
  if (fileEntries.length > 0) {
    const order = entryOrder(o.sortKey, fileEntries, nameOrder(fileEntries));
    groups.push({ entries: fileEntries, order: (a, b) => dir * order(a, b) });
  }
  return { head, length: head + folderEntries.length + fileEntries.length, groups };
}

// Array.prototype.sort is stable, so equal rows keep the listing's order.
function sortedPositions(n: number, order: Order): number[] {
  const at: number[] = new Array(n);
  for (let i = 0; i < n; i++) at[i] = i;
  return at.sort(order);
}

export function deriveRows(listing: Listing | null | undefined, o: RowOptions): Row[] {
  if (!listing) return [];
  const p = plan(listing, o, keyedByName);
  const out: Row[] = new Array(p.length);
  if (p.head) out[0] = UP_ROW;
  let from = p.head;
  for (const g of p.groups) {
    const at = sortedPositions(g.entries.length, g.order);
    for (let i = 0; i < at.length; i++) out[from + i] = g.entries[at[i]];
    from += at.length;
  }
  return out;
}

// The positions of the first `k` entries of a group in its stable order, without
// sorting the whole group: a pivot taken from a sorted sample bounds the
// candidates (one comparison per entry), which are then sorted. Undefined when
// the candidates would be too many to gain anything, so the caller sorts it all.
const SAMPLE = 512;
function firstPositions(n: number, order: Order, k: number): number[] | undefined {
  // Ties broken by position make the order total, as the stable sort's is.
  const total: Order = (a, b) => order(a, b) || a - b;
  const sample: number[] = [];
  const step = n / SAMPLE;
  for (let s = 0; s < SAMPLE; s++) sample.push(Math.floor(s * step));
  sample.sort(total);
  // Expect about twice the entries needed below the pivot.
  const pick = Math.min(SAMPLE - 1, Math.ceil(((2 * k) / n) * SAMPLE));
  for (let at = pick; at < SAMPLE; at = Math.min(SAMPLE - 1, at * 2 + 1)) {
    const pivot = sample[at];
    const candidates: number[] = [];
    for (let i = 0; i < n; i++) if (total(i, pivot) <= 0) candidates.push(i);
    if (candidates.length > n / 4) return undefined;
    if (candidates.length >= k) return candidates.sort(total).slice(0, k);
    if (at === SAMPLE - 1) return undefined;
  }
  return undefined;
}

/** Folders at least this large show their first screen before their full order is made. */
export const FIRST_SCREEN_MIN = 2000;

/**
 * The first `count` rows of deriveRows, in an array of the full length whose later
 * slots are still empty; undefined when the folder is small enough to order at once.
 * The rows present are exactly those deriveRows puts there.
 */
export function deriveFirstRows(listing: Listing | null | undefined, o: RowOptions, count: number): Row[] | undefined {
  if (!listing || listing.entries.length < FIRST_SCREEN_MIN) return undefined;
  const p = plan(listing, o, directByName);
  const out: Row[] = new Array(p.length);
  if (p.head) out[0] = UP_ROW;
  let from = p.head;
  for (const g of p.groups) {
    if (from >= count) break;
    const n = g.entries.length;
    const need = Math.min(n, count - from);
    const at = need * 4 >= n ? sortedPositions(n, g.order).slice(0, need) : firstPositions(n, g.order, need);
    if (!at) return undefined;
    for (let i = 0; i < at.length; i++) out[from + i] = g.entries[at[i]];
    from += n;
  }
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
