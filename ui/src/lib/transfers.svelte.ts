// Copy and move: the refusals, the destination dialog's request, photo items handed
// to the rescue queue, the plan and its conflicts, the start, the page's record of
// every running transfer, the progress dialog, the corner badge and the end events.

import { errorText } from './errors';
import {
  dialogs,
  page,
  showFlash,
  type Conflict,
  type Decision,
  type Decisions,
} from './page.svelte';
import { focusedPanel, otherPanel, pageEnv } from './pageEnv';
import { isInArchive, isPhotosPath } from './paths';
import { NOTHING_SELECTED, STILL_READING } from './fileCommands';
import type { Side } from './status';
import { visibleName } from './visibleName';
import { plainList } from './plainList';
import { afterPaint } from './trace';

export const PROGRESS_DELAY_MS = 500;
export const REMOVE_AFTER_MS = 4000;
/** How long an end event for a transfer the page has not registered yet is kept. */
export const EARLY_DONE_KEEP_MS = 5000;
export const RING_LENGTH = 94.2;
export const PHOTOS_LIBRARY_ADDRESS = 'photos.google.com';

export interface Plan {
  total_files: number;
  total_bytes: number;
  conflicts: Conflict[];
  remote: boolean;
}

export interface ProgressEvent {
  id: number;
  done_files: number;
  done_bytes: number;
  total_files: number;
  total_bytes: number;
  current: string;
  /** Everything is written; the last of it is being put on the disk. */
  finishing?: boolean;
}

export interface DoneEvent {
  id: number;
  ok: boolean;
  cancelled: boolean;
  error: string | null;
  skipped: number;
  /** Items left out on purpose, "<path>: <reason>"; also counted in `skipped`. */
  left_out?: string[];
}

export interface TransferTask {
  id: number;
  label: string;
  done_files: number;
  done_bytes: number;
  total_files: number;
  total_bytes: number;
  current: string;
  /** The last files are being put on the disk: the counts are final. */
  finishing: boolean;
  active: boolean;
  background: boolean;
  side: Side;
  /** The sources, unmarked in their panel once the transfer is done. */
  sources: readonly string[];
  /**
   * True while its plan is made: the task has no transfer id yet (its id is a page id
   * below 0) and its dialog says so, until the transfer it stands for starts.
   */
  planning?: boolean;
}

/** The progress dialog's line while a copy or move is planned. */
export const PLANNING_LINE = 'Planning: counting the files and checking the destination…';

/** The title of a copy or move while it is planned: its items, not yet its files. */
export function planningLabel(op: 'copy' | 'move', items: number): string {
  return `${op === 'copy' ? 'Copy' : 'Move'} ${items} ${items === 1 ? 'item' : 'items'}`;
}

let nextPlanningId = -1;

/** A selection this large shows its planning dialog at once rather than 500 ms later. */
export const LARGE_SELECTION = 5000;

/** Every registered transfer by id. */
export const transferTasks: Record<number, TransferTask> = $state({});

/** The last name of a path; a folder's trailing "/" is no name. */
export function baseName(path: string): string {
  const bare = path.length > 1 && /[/\\]$/.test(path) ? path.slice(0, -1) : path;
  const parts = bare.split(/[/\\]/);
  return visibleName(parts[parts.length - 1] ?? path);
}

export function taskLabel(op: 'copy' | 'move', files: number): string {
  return `${op === 'copy' ? 'Copy' : 'Move'} ${files} ${files === 1 ? 'file' : 'files'}`;
}

/** The tasks in ascending id order. */
/** The tasks, oldest first: the running transfers by id, then those still planned. */
export function taskList(): TransferTask[] {
  return Object.values(transferTasks).sort((a, b) => Number(!!a.planning) - Number(!!b.planning) || Math.abs(a.id) - Math.abs(b.id));
}

export function activeTasks(): TransferTask[] {
  return taskList().filter((t) => t.active);
}

export function taskPercent(t: Pick<TransferTask, 'done_bytes' | 'total_bytes' | 'done_files' | 'total_files'>): number {
  let p = 0;
  if (t.total_bytes > 0) p = (t.done_bytes / t.total_bytes) * 100;
  else if (t.total_files > 0) p = (t.done_files / t.total_files) * 100;
  return Math.min(100, Math.max(0, p));
}

/** The ring's dash pattern for a percentage. */
export function ringDash(percent: number): string {
  return `${(percent / 100) * RING_LENGTH} ${RING_LENGTH}`;
}

// ---- starting ----

export function beginTransfer(op: 'copy' | 'move'): void {
  const from = focusedPanel();
  const to = otherPanel();
  if (!from || !to) return;
  if (from.isLoading() || to.isLoading()) return showFlash(STILL_READING);
  const sources = from.getSelectedPaths();
  if (sources.length === 0) return showFlash(NOTHING_SELECTED);
  if (op === 'move' && sources.some(isInArchive))
    return showFlash('Move out of archives lands with archive write support; F5 copies out');
  if (isInArchive(to.getPath())) return showFlash('Copying into archives lands with archive write support');
  dialogs.transfer = { op, sources: plainList(sources), destDir: to.getPath() };
}

export function transferTitle(op: 'copy' | 'move', sources: readonly string[]): string {
  const verb = op === 'copy' ? 'Copy' : 'Move';
  return sources.length === 1 ? `${verb} "${baseName(sources[0])}" to:` : `${verb} ${sources.length} items to:`;
}

/** The note the destination dialog shows before a photo transfer ('' without photos). */
export function photosNote(op: 'copy' | 'move', sources: readonly string[]): string {
  if (!sources.some(isPhotosPath)) return '';
  let note =
    'Google does not offer a direct API to download or delete photos, so this runs through a browser extension. ' +
    `Be sure you have the extension installed and paired, and ${PHOTOS_LIBRARY_ADDRESS} open in a tab. ` +
    'You do not need to have the tab focused, but avoid touching it while the queue is processing.';
  if (op === 'move')
    note +=
      ' Note that your photos and videos are moved to the Trash, not deleted. Your account free space will update ' +
      'immediately, but you have 30 days to change your mind if you make a mistake.';
  return note;
}

/** The destination dialog's confirm: photos go to the rescue queue, the rest to the core. */
export async function confirmTransfer(): Promise<void> {
  const r = dialogs.transfer;
  if (!r) return;
  dialogs.transfer = null;
  const dest = r.destDir.trim();
  if (r.sources.some(isPhotosPath)) return filePhotos(r.op, r.sources, dest);
  return runTransfer(r.op, r.sources, dest);
}

async function filePhotos(op: 'copy' | 'move', sources: readonly string[], dest: string): Promise<void> {
  const names = sources.map((s) => (isPhotosPath(s) ? s.slice('photos://'.length) : s));
  try {
    const n = await pageEnv().invoke<number>('photos_request_transfer', { names, destDir: dest, deleteAfter: op === 'move' });
    showFlash(op === 'move' ? `Queued ${n} to move. Each original goes only after its copy verifies here.` : `Queued ${n} to copy into ${dest}.`);
    await focusedPanel()?.refresh();
  } catch (e) {
    showFlash(errorText(e));
  }
}

/** Opens the conflict dialog and waits for its answer. */
function askConflicts(conflicts: readonly Conflict[]): Promise<Decisions | null> {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (decisions: Decisions | null) => {
      if (answered) return;
      answered = true;
      if (dialogs.conflict?.resolve === answer) dialogs.conflict = null;
      resolve(decisions);
    };
    dialogs.conflict = { conflicts: plainList(conflicts), resolve: answer };
  });
}

export async function runTransfer(op: 'copy' | 'move', sources: readonly string[], dest: string): Promise<void> {
  const env = pageEnv();
  const side = page.focusedSide;
  // A large selection takes a while to plan: meanwhile a task of its own stands for it,
  // whose progress dialog shows up as a transfer's would.
  const pending = startPlanning(op, side, sources);
  // Sending many thousands of paths holds the page for a while: the planning dialog is
  // drawn first, so the wait is never spent in front of a page that shows nothing.
  if (sources.length >= LARGE_SELECTION) {
    if (dialogs.progressTaskId === null) dialogs.progressTaskId = pending.id;
    await new Promise<void>((resolve) => afterPaint(resolve));
  }
  let plan: Plan;
  try {
    plan = await env.invoke<Plan>('plan_transfer', { sources, destDir: dest });
  } catch (e) {
    if (endPlanning(pending)) showFlash(errorText(e));
    return;
  }
  // A cancel in the planning dialog (up to the start's answer) means nothing is to run.
  if (!transferTasks[pending.id]) return;
  let decisions: Decisions = {};
  const asked = plan.conflicts.length > 0;
  if (asked) {
    // The question takes the planning dialog's place; from here the answer decides.
    endPlanning(pending);
    const answer = await askConflicts(plan.conflicts);
    if (answer === null) return;
    decisions = answer;
  }
  const wanted = () => asked || transferTasks[pending.id] !== undefined;
  let id: number;
  try {
    id = await env.invoke<number>('start_transfer', {
      op,
      sources,
      destDir: dest,
      decisions,
      totalFiles: plan.total_files,
      totalBytes: plan.total_bytes,
    });
  } catch (e) {
    const show = wanted();
    endPlanning(pending);
    if (show) showFlash(errorText(e));
    return;
  }
  // What the user did with the planning dialog carries over to the transfer.
  const shown = dialogs.progressTaskId === pending.id;
  const background = transferTasks[pending.id]?.background ?? false;
  const abandoned = !wanted();
  endPlanning(pending);
  registerTask(
    {
      id,
      label: taskLabel(op, plan.total_files),
      done_files: 0,
      done_bytes: 0,
      total_files: plan.total_files,
      total_bytes: plan.total_bytes,
      current: '',
      finishing: false,
      active: true,
      background: background || abandoned,
      side,
      sources,
    },
    shown,
  );
  // Cancelled while it was being started: it stops at once, and its end says so.
  if (abandoned) void env.invoke('cancel_transfer', { id }).catch(() => {});
}

/** Registers the task that stands for a copy or move while it is planned. */
function startPlanning(op: 'copy' | 'move', side: Side, sources: readonly string[]): TransferTask {
  const task: TransferTask = {
    id: nextPlanningId--,
    label: planningLabel(op, sources.length),
    done_files: 0,
    done_bytes: 0,
    total_files: 0,
    total_bytes: 0,
    current: '',
    finishing: false,
    active: true,
    background: false,
    side,
    sources,
    planning: true,
  };
  transferTasks[task.id] = task;
  setTimeout(() => {
    const t = transferTasks[task.id];
    if (t && !t.background && dialogs.progressTaskId === null) dialogs.progressTaskId = task.id;
  }, PROGRESS_DELAY_MS);
  return task;
}

/**
 * Ends the planning task, its dialog with it; false when it was ended already (the user
 * cancelled it), so that nothing is to start.
 */
function endPlanning(task: TransferTask): boolean {
  const kept = transferTasks[task.id] !== undefined;
  if (dialogs.progressTaskId === task.id) dialogs.progressTaskId = null;
  delete transferTasks[task.id];
  return kept;
}

/** Cancel in the dialog of a planned copy or move: nothing will start. */
function abandonPlanning(task: TransferTask): void {
  endPlanning(task);
  showFlash(`${task.label} cancelled`);
}

// ---- the record of running transfers ----

const earlyDone = new Map<number, { event: DoneEvent; timer: ReturnType<typeof setTimeout> }>();

/** Registers a started transfer; `showNow`: its dialog takes the place of its planning dialog. */
function registerTask(task: TransferTask, showNow = false): void {
  transferTasks[task.id] = task;
  const early = earlyDone.get(task.id);
  if (early) {
    clearTimeout(early.timer);
    earlyDone.delete(task.id);
    onTransferDone(early.event);
    return;
  }
  if (showNow && dialogs.progressTaskId === null) {
    dialogs.progressTaskId = task.id;
    return;
  }
  setTimeout(() => {
    const t = transferTasks[task.id];
    if (t && t.active && !t.background && dialogs.progressTaskId === null) dialogs.progressTaskId = task.id;
  }, PROGRESS_DELAY_MS);
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null;
}

export function onTransferProgress(payload: unknown): void {
  if (!isObject(payload) || typeof payload.id !== 'number') return;
  const t = transferTasks[payload.id];
  if (!t) return;
  const e = payload as unknown as ProgressEvent;
  t.done_files = e.done_files;
  t.done_bytes = e.done_bytes;
  t.total_files = e.total_files;
  t.total_bytes = e.total_bytes;
  t.current = e.current;
  t.finishing = e.finishing === true;
}

/** The dialog's line under the bar: the file being written, or that the copy is finishing. */
export function currentText(t: TransferTask): string {
  return t.finishing ? 'Finishing: writing the last files to the disk…' : t.current;
}

/** The flash of a successful end: what was skipped, and the first item left out by name. */
export function doneText(label: string, e: DoneEvent): string {
  if (!e.skipped) return `${label} done`;
  const left = Array.isArray(e.left_out) ? e.left_out.filter((x) => typeof x === 'string') : [];
  if (left.length === 0) return `${label} done (${e.skipped} skipped)`;
  const more = left.length > 1 ? ` and ${left.length - 1} more` : '';
  return `${label} done (${e.skipped} skipped; left out ${left[0]}${more})`;
}

export function onTransferDone(payload: unknown): void {
  if (!isObject(payload) || typeof payload.id !== 'number') return;
  const e = payload as unknown as DoneEvent;
  const t = transferTasks[e.id];
  if (!t) {
    // start_transfer may not have answered yet: keep the end for the task it will register.
    const old = earlyDone.get(e.id);
    if (old) clearTimeout(old.timer);
    earlyDone.set(e.id, { event: e, timer: setTimeout(() => earlyDone.delete(e.id), EARLY_DONE_KEEP_MS) });
  } else if (t.active) {
    t.active = false;
    if (dialogs.progressTaskId === t.id) dialogs.progressTaskId = null;
    if (e.cancelled) showFlash(`${t.label} cancelled`);
    else if (e.ok) {
      showFlash(doneText(t.label, e));
      pageEnv().panel(t.side)?.deselectPaths(t.sources);
    } else showFlash(`${t.label} failed: ${e.error ?? ''}`);
    setTimeout(() => {
      if (transferTasks[t.id] && !transferTasks[t.id].active) delete transferTasks[t.id];
    }, REMOVE_AFTER_MS);
  }
  pageEnv().refreshBoth();
}

// ---- the progress dialog and the badge ----

export function progressTask(): TransferTask | undefined {
  const id = dialogs.progressTaskId;
  return id === null ? undefined : transferTasks[id];
}

export function completeInBackground(): void {
  const t = progressTask();
  if (t) t.background = true;
  dialogs.progressTaskId = null;
}

/** Asks the core to stop the shown transfer; the dialog stays until the end event. */
export function cancelShownTransfer(): void {
  const t = progressTask();
  if (!t) return;
  if (t.planning) return abandonPlanning(t);
  pageEnv()
    .invoke('cancel_transfer', { id: t.id })
    .catch(() => {});
}

export function closeProgress(): void {
  dialogs.progressTaskId = null;
}

/** The badge's click and Cmd+J: the oldest running transfer's progress dialog; false when none runs. */
export function openOldestProgress(): boolean {
  const first = activeTasks()[0];
  if (!first) return false;
  dialogs.progressTaskId = first.id;
  return true;
}

// ---- the conflict dialog's logic ----

export type Verdict = 'none' | 'different' | 'identical' | 'same-size';

export function conflictVerdict(c: Conflict): Verdict {
  if (c.src_size === 0 || c.dest_size === 0) return 'none';
  if (c.src_size !== c.dest_size) return 'different';
  if (c.src_mtime_ms !== 0 && c.dest_mtime_ms !== 0 && c.src_mtime_ms === c.dest_mtime_ms) return 'identical';
  return 'same-size';
}

export const VERDICT_LINES: Record<Verdict, string> = {
  none: '',
  'same-size': '',
  identical: 'Same size and date. Almost certainly the same file, so Skip costs you nothing.',
  different: 'Different sizes. These are not the same file.',
};

/** "newer" or "older" for the incoming file, '' when a time is missing or both agree. */
export function ageMark(c: Conflict): '' | 'newer' | 'older' {
  if (!c.src_mtime_ms || !c.dest_mtime_ms || c.src_mtime_ms === c.dest_mtime_ms) return '';
  return c.src_mtime_ms > c.dest_mtime_ms ? 'newer' : 'older';
}

export function remainingLine(total: number, index: number): string {
  const rest = total - index;
  const tail = ' · Overwrite replaces the existing file. Keep Both keeps it and numbers the new one.';
  return rest <= 1 ? '1 conflicting file' + tail : `${rest} conflicting files remaining` + tail;
}

export interface ConflictState {
  index: number;
  applyAll: boolean;
  decisions: Decisions;
}

export function initialConflictState(count: number): ConflictState {
  return { index: 0, applyAll: count > 1, decisions: {} };
}

/** One decision: the next state, or the finished decisions map. */
export function decideConflict(
  conflicts: readonly Conflict[],
  state: ConflictState,
  d: Decision,
): { state: ConflictState; done: Decisions | null } {
  const decisions = { ...state.decisions };
  if (state.applyAll) {
    for (let i = state.index; i < conflicts.length; i++) decisions[conflicts[i].dest] = d;
    return { state: { ...state, decisions }, done: decisions };
  }
  decisions[conflicts[state.index].dest] = d;
  if (state.index >= conflicts.length - 1) return { state: { ...state, decisions }, done: decisions };
  return { state: { ...state, index: state.index + 1, decisions }, done: null };
}

/** Forgets every task and kept end event (a fresh page, and between unit tests). */
export function resetTransfers(): void {
  for (const id of Object.keys(transferTasks)) delete transferTasks[Number(id)];
  for (const v of earlyDone.values()) clearTimeout(v.timer);
  earlyDone.clear();
}
