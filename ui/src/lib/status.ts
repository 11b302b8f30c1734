// What a panel reports to the page, and the footer's text for it.

import { listingTotals } from './columns';
import { formatSize } from './format';
import type { Listing, Row } from './listing';
import type { DirSizes } from './rows';
import { rowKey } from './selection';

export type Side = 'left' | 'right';

export interface PanelStatus {
  side: Side;
  path: string;
  count: number;
  bytes: number;
  selCount: number;
  selBytes: number;
}

/** The byte sums the status line shows: of the whole listing, and of its selected entries. */
export interface StatusSums {
  bytes: number;
  selBytes: number;
}

/**
 * The sums of a listing with its selection (row keys, selection.ts rowKey) and its
 * computed folder sizes: one pass over the entries, or none when nothing is selected
 * or sized. The order of the rows plays no part, so a re-sort sums nothing again.
 */
export function statusSums(listing: Listing | null, selected: ReadonlySet<string>, dirSizes: DirSizes): StatusSums {
  if (!listing) return { bytes: 0, selBytes: 0 };
  // Folder sizes count only once computed; most maps are empty.
  const sizes = dirSizes.size > 0 ? dirSizes : undefined;
  // Nothing selected or sized: the listing's own sum, made with its counts.
  if (selected.size === 0 && !sizes) return { bytes: listingTotals(listing).sizeSum, selBytes: 0 };
  let bytes = 0;
  let selBytes = 0;
  for (const e of listing.entries) {
    const sized = e.is_dir && sizes ? sizes.get(e.name) : undefined;
    const b = typeof sized === 'number' ? sized : e.size;
    bytes += b;
    if (selected.size > 0 && selected.has(e.is_dir ? rowKey(e) : e.name)) selBytes += b;
  }
  return { bytes, selBytes };
}

export function computeStatus(
  side: Side,
  listing: Listing | null,
  rows: readonly Row[],
  selCount: number,
  sums: StatusSums,
): PanelStatus {
  return {
    side,
    path: listing?.path ?? '',
    count: rows.length - (rows[0]?.isUp ? 1 : 0),
    bytes: sums.bytes,
    selCount,
    selBytes: sums.selBytes,
  };
}

export function sameStatus(a: PanelStatus | undefined, b: PanelStatus): boolean {
  return (
    !!a && a.side === b.side && a.path === b.path && a.count === b.count && a.bytes === b.bytes &&
    a.selCount === b.selCount && a.selBytes === b.selBytes
  );
}

export function statusLine(s: PanelStatus): string {
  if (s.selCount > 0) return `${s.selCount} selected · ${formatSize(s.selBytes)}`;
  return `${s.count} ${s.count === 1 ? 'item' : 'items'} · ${formatSize(s.bytes)}`;
}

/** The items of the shortcut strip at the footer's right end, in the order shown. */
export const SHORTCUT_ITEMS: readonly string[] = [
  'F2 Refresh', 'F3 View', 'F5 Copy', 'F6 Move', 'Shift+F6 Rename', 'F7 Mkdir', 'F8 Trash', 'Ctrl+K Connect',
  'Shift+Ctrl+P Photos', 'Shift+F5 Dup', 'Ctrl+B Fav', 'Ctrl+I Info', '~ Home', 'Alt+←→ History', 'Ctrl+←→ Sync',
  'Ctrl+J Transfers',
];

/** The whole strip as one line (its tooltip). */
export const SHORTCUTS = SHORTCUT_ITEMS.join(' · ');
