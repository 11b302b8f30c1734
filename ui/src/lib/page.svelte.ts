// The page's own state: which panel has focus, the divider, the flash line, the
// start folder, the version, the panels' last statuses and the dialogs' states.

import type { PanelStatus, Side } from './status';

/** A destination file that already exists, as the transfer plan reports it. */
export interface Conflict {
  dest: string;
  name: string;
  is_dir: boolean;
  src_size: number;
  src_mtime_ms: number;
  dest_size: number;
  dest_mtime_ms: number;
}

export type Decision = 'overwrite' | 'skip' | 'keep_both';
export type Decisions = Record<string, Decision>;

export interface TransferRequest {
  op: 'copy' | 'move';
  /** Held unwrapped by the dialogs' state (plainList). */
  sources: readonly string[];
  destDir: string;
}

export interface ConflictRequest {
  conflicts: readonly Conflict[];
  /** Called once: the decisions, or null for Cancel. */
  resolve(answer: Decisions | null): void;
}

export interface DeleteFailure {
  path: string;
  reason: string;
  placeholder: boolean;
}

export interface DeleteReport {
  removed: number;
  failed: number;
  placeholders: number;
  failures: DeleteFailure[];
}

export interface DeleteRequest {
  paths: readonly string[];
  remote: boolean;
  permanent: boolean;
  busy: boolean;
  report: DeleteReport | null;
  error: string | null;
}

export interface RenameRequest {
  dir: string;
  oldName: string;
  /** The row's own path (a connection's folder form ends in "/"). */
  path: string;
  value: string;
}

export interface PatternRequest {
  mode: '+' | '-';
  value: string;
}

/** The file the viewer shows. */
export interface ViewerRequest {
  path: string;
  name: string;
  size: number;
  ext: string;
}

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
  conflict: null as ConflictRequest | null,
  progressTaskId: null as number | null,
  transfer: null as TransferRequest | null,
  viewer: null as ViewerRequest | null,
  rescue: false,
  connections: false,
  pattern: null as PatternRequest | null,
  rename: null as RenameRequest | null,
  bookmarks: false,
  settings: false,
  newFolder: false,
  newFolderName: '',
  newFolderError: '',
  deleteRequest: null as DeleteRequest | null,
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

/**
 * Shows `text` while `work` runs and takes it away when it ends, whether it succeeds
 * or fails; a message shown meanwhile (the failure's own, say) stays.
 */
export async function flashWhile<T>(text: string, work: () => Promise<T>): Promise<T> {
  showFlash(text);
  try {
    return await work();
  } finally {
    if (page.flashText === text) page.flashText = '';
  }
}

/** The divider's position for a pointer at `x` of a window `width` wide. */
export function dividerAt(x: number, width: number): number {
  if (width <= 0) return page.dividerPercent;
  return Math.min(DIVIDER_MAX, Math.max(DIVIDER_MIN, (x / width) * 100));
}

export function otherSide(s: Side): Side {
  return s === 'left' ? 'right' : 'left';
}
