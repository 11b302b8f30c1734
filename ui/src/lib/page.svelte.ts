// The page's own state: which panel has focus, the divider, the flash line, the
// start folder, the version, the panels' last statuses and the dialogs' states.

import type { PanelStatus, Side } from './status';

export const DIVIDER_MIN = 20;
export const DIVIDER_MAX = 80;

export const page = $state({
  focusedSide: 'left' as Side,
  dividerPercent: 50,
  dragging: false,
  flashText: '',
  homePath: '',
  appVersion: '',
  panelStatus: {} as Partial<Record<Side, PanelStatus>>,
});

/**
 * Each dialog's state; a dialog shows exactly while its value is set. The flows
 * behind them put their requests here.
 */
export const dialogs = $state({
  conflict: null as unknown,
  progressTaskId: null as number | null,
  transfer: null as unknown,
  viewer: null as unknown,
  rescue: false,
  connections: false,
  pattern: null as unknown,
  rename: null as unknown,
  bookmarks: false,
  settings: false,
  newFolder: false,
  deleteRequest: null as unknown,
});

/** A dialog is open for the key map: every dialog but the viewer, the rescue view and the progress dialog. */
export function anyDialogOpen(): boolean {
  const d = dialogs;
  return (
    d.conflict != null || d.transfer != null || d.connections || d.pattern != null || d.rename != null ||
    d.bookmarks || d.settings || d.newFolder || d.deleteRequest != null
  );
}

export function showFlash(text: string): void {
  page.flashText = text;
}

/** The divider's position for a pointer at `x` of a window `width` wide. */
export function dividerAt(x: number, width: number): number {
  if (width <= 0) return page.dividerPercent;
  return Math.min(DIVIDER_MAX, Math.max(DIVIDER_MIN, (x / width) * 100));
}

export function otherSide(s: Side): Side {
  return s === 'left' ? 'right' : 'left';
}
