// The page's everyday file commands: delete (Trash or for good, with its report),
// new folder, rename, duplicate, files and paths on the clipboard, the viewer, the
// previewer, the external editor, the information window, a terminal, revealing an
// item in the file manager, and selecting by a name pattern. Each checks what the
// page can check, calls the core, reports in the flash or its dialog and refreshes
// what changed. The key map and the context menu call these functions.

import { shownName } from './listing';
import { errorText } from './errors';
import { anyDialogOpen, dialogs, showFlash, type DeleteReport, type DeleteRequest } from './page.svelte';
import { focusedPanel, isMac, pageEnv } from './pageEnv';
import { isInArchive, isPhotosPath, isRemotePath, lastSegment } from './paths';
import { plainList } from './plainList';
import { prefs } from './prefs.svelte';
import { pageHooks } from './start';

export const STILL_READING = 'Still reading a directory; try again in a moment';
export const NOTHING_SELECTED = 'Nothing selected';
export const PHOTOS_REFUSAL = 'That works on files on this computer; F5 or F6 files photos to a folder first';
export const EDITOR_FALLBACK = 'Opened with the default app';
/** The core's own refusal of a command that works on this computer's files only. */
export const LOCAL_ONLY = 'That operation is local-only for now';
export const CLIPBOARD_LOCAL_ONLY = 'Copying to the clipboard works on files on this computer; F5 copies to the other panel';
/** How many failures the delete report lists. */
export const REPORT_LISTED = 6;

export function itemsText(n: number): string {
  return n === 1 ? '1 item' : `${n} items`;
}

/** A failure's text as "<path>: <cause>", unless it names the path itself already. */
export function namingObject(path: string, text: string): string {
  return text.startsWith(path) ? text : `${path}: ${text}`;
}

/** A core message without its trailing " (os error N)". */
export function withoutOsError(text: string): string {
  return text.replace(/ \(os error -?\d+\)$/, '');
}

// ---- delete ----

/** Opens the delete dialog (or runs a Trash delete at once when confirming is off). */
export function beginDelete(paths?: string[], mode?: 'trash' | 'permanent'): void {
  const panel = focusedPanel();
  if (panel?.isLoading()) return showFlash(STILL_READING);
  const list = paths ?? panel?.getSelectedPaths() ?? [];
  if (list.length === 0) return showFlash(NOTHING_SELECTED);
  if (list.some(isInArchive)) return showFlash('Deleting inside archives lands with archive write support');
  if (list.some(isPhotosPath)) return showFlash(PHOTOS_REFUSAL);
  const remote = list.some(isRemotePath);
  const permanent = remote || (mode !== undefined ? mode === 'permanent' : !prefs.deleteToTrash);
  dialogs.deleteRequest = { paths: plainList(list), remote, permanent, busy: false, report: null, error: null };
  if (!prefs.confirmDelete && !permanent) void runDelete();
}

export function deleteTitle(r: DeleteRequest): string {
  if (r.report) return "Couldn't delete everything";
  if (r.error !== null) return r.permanent ? "Couldn't delete" : "Couldn't move to Trash";
  if (r.busy) return r.permanent ? 'Deleting…' : 'Moving to Trash…';
  return r.permanent ? 'Delete permanently?' : 'Move to Trash?';
}

export function deleteQuestion(r: DeleteRequest): string {
  // One item is named; more are counted.
  const n = (r.paths.length === 1 ? `"${lastSegment(r.paths[0].replace(/\/+$/, ''))}"` : itemsText(r.paths.length)) + ' ';
  if (r.remote) return n + 'will be deleted from the server. Remote services have no Trash, so this cannot be undone.';
  if (r.permanent) return n + 'will be deleted permanently. This cannot be undone. (Settings has the Trash option.)';
  return n + 'will move to the Trash (recoverable there).';
}

/** A failure's path from the requested item it lies in (that item's own name first). */
export function failurePathShown(requested: readonly string[], path: string): string {
  for (const r of requested) {
    if (path === r || path.startsWith(r + '/')) return path.slice(r.lastIndexOf('/') + 1);
  }
  return path;
}

export interface ReportView {
  summary: string;
  note: string;
  rows: Array<{ path: string; reason: string }>;
  more: string;
}

/** What the report state of the delete dialog shows. */
export function reportView(requested: readonly string[], report: DeleteReport): ReportView {
  const f = report.failed;
  const p = report.placeholders;
  const summary = `${itemsText(f)} couldn't be deleted. Everything else was deleted.`;
  let note = '';
  if (p > 0) {
    const lead =
      p >= f
        ? f === 1
          ? 'It is a cloud placeholder'
          : 'They are cloud placeholders'
        : p === 1
          ? '1 of them is a cloud placeholder'
          : `${p} of them are cloud placeholders`;
    note = lead + ": their contents aren't on this computer, and the system won't let an app open them.";
  }
  const listed = report.failures.slice(0, REPORT_LISTED);
  const rows = listed.map((x) => ({
    path: failurePathShown(requested, x.path),
    reason: x.placeholder ? 'cloud placeholder' : withoutOsError(x.reason),
  }));
  const shown = Math.min(REPORT_LISTED, report.failures.length);
  const more = f > shown ? `and ${f - shown} more` : '';
  return { summary, note, rows, more };
}

/** Closes the delete dialog unless its deletion is running. */
export function closeDelete(): void {
  if (dialogs.deleteRequest?.busy) return;
  dialogs.deleteRequest = null;
}

function finishDelete(message: string): void {
  dialogs.deleteRequest = null;
  showFlash(message);
  pageEnv().refreshBoth();
}

/** Runs the deletion of the open request (from its question, or at once). */
export async function runDelete(): Promise<void> {
  const r = dialogs.deleteRequest;
  if (!r || r.busy || r.report || r.error !== null) return;
  r.busy = true;
  const n = itemsText(r.paths.length);
  const env = pageEnv();
  try {
    if (r.remote) {
      await env.invoke('delete_remote_permanent', { paths: r.paths });
      return finishDelete(`Deleted ${n} permanently`);
    }
    if (!r.permanent) {
      await env.invoke('delete_to_trash', { paths: r.paths });
      return finishDelete(`Moved ${n} to Trash`);
    }
    const report = await env.invoke<DeleteReport>('delete_permanent', { paths: r.paths });
    if (report.failed > 0) {
      if (dialogs.deleteRequest === r) {
        r.report = report;
        r.busy = false;
      }
      env.refreshBoth();
      return;
    }
    finishDelete(`Deleted ${n} permanently`);
  } catch (e) {
    if (dialogs.deleteRequest === r) {
      r.error = withoutOsError(errorText(e));
      r.busy = false;
    }
    env.refreshBoth();
  }
}

// ---- new folder ----

export function openNewFolder(): void {
  const path = focusedPanel()?.getPath() ?? '';
  if (isInArchive(path)) return showFlash('Creating folders inside archives lands with archive write support');
  if (isPhotosPath(path)) return showFlash(PHOTOS_REFUSAL);
  dialogs.newFolderName = '';
  dialogs.newFolderError = '';
  dialogs.newFolder = true;
}

export function closeNewFolder(): void {
  dialogs.newFolder = false;
}

/** Creates the typed folder in the focused panel's folder and puts the cursor on it. */
export async function createFolder(): Promise<void> {
  const panel = focusedPanel();
  const folder = panel?.getPath() ?? '';
  const name = dialogs.newFolderName.trim();
  dialogs.newFolderError = '';
  if (!panel || folder === '') return;
  if (name === '') {
    dialogs.newFolderError = 'Enter a name';
    return;
  }
  const command = isRemotePath(folder) ? 'make_dir_remote' : 'make_dir';
  try {
    await pageEnv().invoke(command, { parent: folder, name });
  } catch (e) {
    dialogs.newFolderError = errorText(e);
    return;
  }
  dialogs.newFolder = false;
  dialogs.newFolderName = '';
  showFlash(`Created ${name}`);
  await panel.refresh();
  panel.focusName(name, true);
}

// ---- rename ----

export function openRename(): void {
  const panel = focusedPanel();
  const oldName = panel?.getCursorName();
  const path = panel?.getCursorPath();
  if (!panel || oldName === undefined || path === undefined) return showFlash('Nothing to rename');
  const dir = panel.getPath();
  if (isInArchive(dir)) return showFlash('Renaming inside archives lands with archive write support');
  if (isPhotosPath(dir)) return showFlash(PHOTOS_REFUSAL);
  // The core renames local files only: say so before a name is typed for nothing.
  if (isRemotePath(path)) return showFlash(namingObject(path, LOCAL_ONLY));
  dialogs.rename = { dir, oldName, path, value: oldName };
}

/** The part of a name the rename field selects: up to the last dot unless that is the first character. */
export function renameSelection(name: string): [number, number] {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? [0, dot] : [0, name.length];
}

export async function applyRename(): Promise<void> {
  const r = dialogs.rename;
  if (!r) return;
  dialogs.rename = null;
  const fresh = r.value.trim();
  if (fresh === '' || fresh === r.oldName) return;
  const path = r.path;
  try {
    await pageEnv().invoke('rename_path', { path, newName: fresh });
    showFlash(`Renamed to ${fresh}`);
  } catch (e) {
    showFlash(namingObject(path, errorText(e)));
  }
  await focusedPanel()?.refresh();
}

// ---- duplicate and the clipboard ----

export async function duplicateItems(paths?: string[]): Promise<void> {
  const panel = focusedPanel();
  const list = paths ?? panel?.getSelectedPaths() ?? [];
  if (list.length === 0) return showFlash(NOTHING_SELECTED);
  if (list.some(isInArchive)) return showFlash('Duplicating inside archives lands with archive write support');
  if (list.some(isPhotosPath)) return showFlash(PHOTOS_REFUSAL);
  try {
    await pageEnv().invoke('duplicate_paths', { paths: list });
    showFlash(`Duplicated ${itemsText(list.length)}`);
  } catch (e) {
    showFlash(errorText(e));
  }
  await panel?.refresh();
}

/** Puts the files on the clipboard; answers the message it showed. */
export async function copyFilesToClipboard(paths: string[]): Promise<string> {
  let message: string;
  if (paths.length === 0) message = NOTHING_SELECTED;
  else if (paths.some((p) => isRemotePath(p) || isInArchive(p) || isPhotosPath(p))) message = CLIPBOARD_LOCAL_ONLY;
  else {
    try {
      await pageEnv().invoke('copy_files', { paths });
      message = paths.length === 1 ? `Copied ${paths[0].slice(paths[0].lastIndexOf('/') + 1)}` : `Copied ${paths.length} items`;
    } catch (e) {
      message = errorText(e);
    }
  }
  showFlash(message);
  return message;
}

export async function copyPathsAsText(paths: string[]): Promise<void> {
  if (paths.length === 0) return;
  try {
    await pageEnv().invoke('copy_text', { text: paths.join('\n') });
    showFlash(paths.length === 1 ? `Copied ${paths[0]}` : `Copied ${paths.length} paths`);
  } catch (e) {
    showFlash(errorText(e));
  }
}

// ---- viewer, previewer, editor, information, terminal, file manager ----

export type { ViewerRequest } from './page.svelte';

/** Opens the built-in viewer on the cursor file; folders and the ".." row are refused. */
export function openViewer(): void {
  const entry = focusedPanel()?.getCursorEntry();
  if (!entry || entry.is_dir) return showFlash('Viewer previews files');
  if (isPhotosPath(entry.path)) return showFlash(PHOTOS_REFUSAL);
  // Until the viewer is installed nothing opens: no invisible overlay may take the keys.
  pageHooks.openViewer?.({ path: entry.path, name: shownName(entry), size: entry.size, ext: entry.ext });
}

/** The system previewer where there is one (macOS), else the built-in viewer. */
export async function quickLookCursor(): Promise<void> {
  if (!isMac()) return openViewer();
  const path = focusedPanel()?.getCursorPath();
  if (path === undefined) return;
  if (isRemotePath(path)) {
    showFlash('Quick Look needs a local file. Opening the built-in viewer.');
    return openViewer();
  }
  const env = pageEnv();
  try {
    const local = isInArchive(path) ? await env.invoke<string>('temp_extract', { path }) : path;
    await env.invoke('quick_look', { path: local });
  } catch (e) {
    showFlash(errorText(e));
  }
}

export async function editCursor(): Promise<void> {
  const panel = focusedPanel();
  const path = panel?.getCursorPath();
  if (!panel || path === undefined) return;
  if (isInArchive(path)) return showFlash('Editing inside archives lands with archive write support');
  if (isPhotosPath(path)) return showFlash(PHOTOS_REFUSAL);
  try {
    await pageEnv().invoke('open_in_editor', { path });
    return;
  } catch {
    // No editor: the default application, and the fallback is told only once it took the file.
  }
  const err = await panel.openWithDefault(path);
  showFlash(err || EDITOR_FALLBACK);
}

export async function showInfo(path: string | undefined): Promise<void> {
  if (!path) return;
  if (isInArchive(path)) return showFlash('Get Info works on real files; copy it out first');
  if (isPhotosPath(path)) return showFlash(PHOTOS_REFUSAL);
  showFlash('Opening Get Info...');
  try {
    await pageEnv().invoke('native_info', { path });
  } catch (e) {
    showFlash(errorText(e));
  }
}

/** Starts the chosen terminal in the folder. */
export async function openTerminalHere(folder: string): Promise<void> {
  if (!folder) return;
  if (isPhotosPath(folder)) return showFlash(PHOTOS_REFUSAL);
  try {
    await pageEnv().invoke('open_with', { app: prefs.terminalApp, paths: [folder] });
  } catch (e) {
    showFlash(errorText(e));
  }
}

/** The context menu's label of `showInFinder` on this system. */
export function showInFileManagerLabel(): string {
  return isMac() ? 'Show in Finder' : 'Show in File Manager';
}

/** Shows the item in the desktop's file manager. */
export async function showInFinder(path: string): Promise<void> {
  try {
    await pageEnv().revealItemInDir([path]);
  } catch (e) {
    showFlash(errorText(e));
  }
}

// ---- select by pattern ----

export function openPatternDialog(mode: '+' | '-'): void {
  dialogs.pattern = { mode, value: '' };
}

export function applyPatternDialog(): void {
  const r = dialogs.pattern;
  if (!r) return;
  dialogs.pattern = null;
  const text = r.value.trim();
  if (text === '') return;
  focusedPanel()?.selectByPattern(text, r.mode === '+');
}

/** What Select All may act on: the element holding the focus. */
export interface SelectAllTarget {
  tagName?: string;
  type?: string;
  select?(): void;
}

/**
 * Edit > Select All: a text field in focus selects its text; otherwise, when nothing
 * lies over the panels (no dialog, viewer, rescue view or progress dialog), every row of
 * the focused panel is marked.
 */
export function selectAll(active: SelectAllTarget | null): void {
  const tag = (active?.tagName ?? '').toUpperCase();
  if ((tag === 'INPUT' && active?.type !== 'checkbox') || tag === 'TEXTAREA') {
    active?.select?.();
    return;
  }
  if (anyDialogOpen() || dialogs.viewer != null || dialogs.rescue || dialogs.progressTaskId !== null) return;
  focusedPanel()?.selectByPattern('*', true);
}
