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

export function computeStatus(
  side: Side,
  listing: Listing | null,
  rows: readonly Row[],
  /** Row keys (selection.ts rowKey). */
  selection: readonly string[],
  dirSizes: DirSizes,
): PanelStatus {
  const selected = selection.length > 0 ? new Set(selection) : undefined;
  // Folder sizes count only once computed; most maps are empty.
  const sizes = dirSizes.size > 0 ? dirSizes : undefined;
  let bytes = 0;
  let selBytes = 0;
  if (listing && !selected && !sizes) {
    // Nothing selected or sized: the listing's own sum, made with its counts.
    bytes = listingTotals(listing).sizeSum;
  } else {
    for (const e of listing?.entries ?? []) {
      const sized = e.is_dir && sizes ? sizes.get(e.name) : undefined;
      const b = typeof sized === 'number' ? sized : e.size;
      bytes += b;
      if (selected?.has(rowKey(e))) selBytes += b;
    }
  }
  return {
    side,
    path: listing?.path ?? '',
    count: rows.length - (rows[0]?.isUp ? 1 : 0),
    bytes,
    selCount: selection.length,
    selBytes,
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
