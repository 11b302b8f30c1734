// Geometry of the windowed list: 6 px above the first row, 12 px below the last,
// and ten rows rendered beyond each edge of the viewport.

export const LIST_PAD_TOP = 6;
export const LIST_PAD_BOTTOM = 12;
export const OVERSCAN = 10;
export const INITIAL_VIEWPORT = 300;

export function contentHeight(count: number, rowHeight: number): number {
  return LIST_PAD_TOP + count * rowHeight + LIST_PAD_BOTTOM;
}

export function rowTop(index: number, rowHeight: number): number {
  return LIST_PAD_TOP + index * rowHeight;
}

/** Half-open range [start, end) of the rows to render. */
export function visibleRange(scrollTop: number, viewport: number, rowHeight: number, count: number): [number, number] {
  const start = Math.max(0, Math.floor((scrollTop - LIST_PAD_TOP) / rowHeight) - OVERSCAN);
  const end = Math.min(count, Math.ceil((scrollTop - LIST_PAD_TOP + viewport) / rowHeight) + OVERSCAN);
  return [start, Math.max(start, end)];
}

/**
 * The number of rows a list keeps slots for: its rows, or as many as a viewport of this
 * height shows from the top with the rows beyond its edge, when it has fewer. The
 * slots past the rows stay empty, so a longer list that follows fills them in place.
 */
export function slotCount(count: number, viewport: number, rowHeight: number): number {
  return Math.max(count, Math.ceil((viewport - LIST_PAD_TOP) / rowHeight) + OVERSCAN);
}

/** The scroll position that brings the cursor row into view, or undefined when it is in view. */
export function scrollForCursor(cursor: number, rowHeight: number, scrollTop: number, viewport: number): number | undefined {
  if (cursor < 0) return undefined;
  const top = rowTop(cursor, rowHeight);
  if (top < scrollTop) return top;
  if (top + rowHeight > scrollTop + viewport) return top + rowHeight - viewport;
  return undefined;
}
