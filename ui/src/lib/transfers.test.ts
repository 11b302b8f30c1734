import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from './fakeBridge';
import { PanelModel } from './panel.svelte';
import { dialogs, page, type Conflict } from './page.svelte';
import { setPageEnv } from './pageEnv';
import { closeEverything } from './pageKeys';
import { prefs } from './prefs.svelte';
import {
  activeTasks,
  ageMark,
  beginTransfer,
  cancelShownTransfer,
  completeInBackground,
  confirmTransfer,
  conflictVerdict,
  decideConflict,
  initialConflictState,
  LARGE_SELECTION,
  onTransferDone,
  onTransferProgress,
  currentText,
  photosNote,
  progressTask,
  remainingLine,
  resetTransfers,
  ringDash,
  taskLabel,
  taskPercent,
  transferTasks,
  transferTitle,
} from './transfers.svelte';

const conflict = (dest: string, over: Partial<Conflict> = {}): Conflict => ({
  dest, name: dest.split('/').pop()!, is_dir: false, src_size: 10, src_mtime_ms: 1000, dest_size: 10, dest_mtime_ms: 1000, ...over,
});

describe('conflict dialog logic', () => {
  it.each<[Partial<Conflict>, string, string]>([
    [{ src_size: 0, dest_size: 5 }, 'none', ''],
    [{ src_size: 5, dest_size: 0 }, 'none', ''],
    [{ src_size: 5, dest_size: 6, src_mtime_ms: 2000 }, 'different', 'newer'],
    [{ src_mtime_ms: 1000, dest_mtime_ms: 1000 }, 'identical', ''],
    [{ src_mtime_ms: 500 }, 'same-size', 'older'],
    [{ src_mtime_ms: 0 }, 'same-size', ''],
    [{ src_mtime_ms: 0, dest_mtime_ms: 0 }, 'same-size', ''],
  ])('%o → %s, %s', (over, verdict, age) => {
    expect(conflictVerdict(conflict('/d/a', over))).toBe(verdict);
    expect(ageMark(conflict('/d/a', over))).toBe(age);
  });

  const three = [conflict('/d/1'), conflict('/d/2'), conflict('/d/3')];

  it('apply to all starts on exactly when there are several', () => {
    expect(initialConflictState(1).applyAll).toBe(false);
    expect(initialConflictState(3).applyAll).toBe(true);
  });

  it('one Skip with apply-to-all answers all three', () => {
    const r = decideConflict(three, initialConflictState(3), 'skip');
    expect(r.done).toEqual({ '/d/1': 'skip', '/d/2': 'skip', '/d/3': 'skip' });
  });

  it('unticked: Overwrite, Keep Both, Keep Both', () => {
    let s = { ...initialConflictState(3), applyAll: false };
    let r = decideConflict(three, s, 'overwrite');
    expect(r.done).toBe(null);
    s = r.state;
    expect(s.index).toBe(1);
    r = decideConflict(three, s, 'keep_both');
    r = decideConflict(three, r.state, 'keep_both');
    expect(r.done).toEqual({ '/d/1': 'overwrite', '/d/2': 'keep_both', '/d/3': 'keep_both' });
  });

  it('ticking it again in the middle keeps the earlier answers', () => {
    let r = decideConflict(three, { ...initialConflictState(3), applyAll: false }, 'overwrite');
    r = decideConflict(three, { ...r.state, applyAll: true }, 'skip');
    expect(r.done).toEqual({ '/d/1': 'overwrite', '/d/2': 'skip', '/d/3': 'skip' });
  });

  it.each([
    [3, 0, '3 conflicting files remaining'],
    [3, 1, '2 conflicting files remaining'],
    [3, 2, '1 conflicting file'],
    [1, 0, '1 conflicting file'],
  ])('%d conflicts at %d: %s', (n, i, lead) => {
    expect(remainingLine(n, i)).toBe(lead + ' · Overwrite replaces the existing file. Keep Both keeps it and numbers the new one.');
  });
});

describe('texts and figures', () => {
  it.each([
    ['copy', 1, 'Copy 1 file'],
    ['copy', 5, 'Copy 5 files'],
    ['move', 0, 'Move 0 files'],
  ] as const)('%s %d → %s', (op, n, label) => expect(taskLabel(op, n)).toBe(label));

  it('titles', () => {
    expect(transferTitle('copy', ['/a/b/report.pdf'])).toBe('Copy "report.pdf" to:');
    expect(transferTitle('move', ['C:\\x\\y.txt'])).toBe('Move "y.txt" to:');
    expect(transferTitle('copy', ['/a', '/b'])).toBe('Copy 2 items to:');
  });

  it('the photos note, longer for a move', () => {
    expect(photosNote('copy', ['/a'])).toBe('');
    expect(photosNote('copy', ['photos://x.jpg'])).toContain('and photos.google.com open in a tab.');
    expect(photosNote('move', ['photos://x.jpg'])).toMatch(/processing\. Note that your photos and videos are moved to the Trash/);
  });

  it.each([
    [{ done_bytes: 50, total_bytes: 200, done_files: 0, total_files: 0 }, 25],
    [{ done_bytes: 0, total_bytes: 0, done_files: 1, total_files: 4 }, 25],
    [{ done_bytes: 0, total_bytes: 0, done_files: 0, total_files: 0 }, 0],
    [{ done_bytes: 300, total_bytes: 200, done_files: 0, total_files: 0 }, 100],
  ])('percentage of %o is %d', (t, p) => expect(taskPercent(t)).toBe(p));

  it('ring dash', () => {
    expect(ringDash(50)).toBe('47.1 94.2');
    expect(ringDash(0)).toBe('0 94.2');
  });
});

describe('the flow over the core', () => {
  let fake: FakeBridge;
  let left: PanelModel;
  let right: PanelModel;
  let refreshes: number;
  let nextId: number;

  beforeEach(async () => {
    vi.useFakeTimers();
    fake = new FakeBridge();
    fake.addFolder('/src', '/', ['a.txt', 'b.txt', 'z.zip']);
    fake.addFolder('/dst', '/', []);
    fake.addFolder('/src/z.zip!', '/src', ['in.txt']);
    page.flashText = '';
    page.focusedSide = 'left';
    closeEverything();
    resetTransfers();
    refreshes = 0;
    nextId = 1;
    const mk = (side: 'left' | 'right') =>
      new PanelModel(side, { invoke: (c, a) => fake.invoke(c, a), openPath: () => Promise.resolve(), onFlash: (t) => (page.flashText = t), prefs });
    left = mk('left');
    right = mk('right');
    setPageEnv({
      panel: (s) => (s === 'left' ? left : right),
      invoke: (c, a) => fake.invoke(c, a),
      revealItemInDir: () => Promise.resolve(),
      osFacts: () => fake.osFacts(),
      refreshBoth: () => refreshes++,
    });
    await left.navigate('/src');
    await right.navigate('/dst');
    fake.handlers.set('plan_transfer', () => ({ total_files: 2, total_bytes: 200, conflicts: [], remote: false }));
    fake.handlers.set('start_transfer', () => nextId++);
    fake.calls = [];
  });
  afterEach(() => {
    left.dispose();
    right.dispose();
    resetTransfers();
    setPageEnv(undefined);
    vi.useRealTimers();
  });

  async function copySelection(names: string[]) {
    left.selection = names;
    beginTransfer('copy');
    await confirmTransfer();
  }

  it('refusals', async () => {
    left.cursor = 0;
    beginTransfer('copy');
    expect(page.flashText).toBe('Nothing selected');
    await left.navigate('/src/z.zip!');
    left.focusName('in.txt');
    beginTransfer('move');
    expect(page.flashText).toBe('Move out of archives lands with archive write support; F5 copies out');
    beginTransfer('copy');
    expect(dialogs.transfer?.sources).toEqual(['/src/z.zip!/in.txt']);
    dialogs.transfer = null;
    await left.navigate('/src');
    await right.navigate('/src/z.zip!');
    left.focusName('a.txt');
    beginTransfer('copy');
    expect(page.flashText).toBe('Copying into archives lands with archive write support');
  });

  it('plans, starts and shows the progress dialog after 500 ms; done flashes, deselects and is removed after 4 s', async () => {
    await copySelection(['a.txt', 'b.txt']);
    expect(fake.calls.map((c) => c.command)).toEqual(['plan_transfer', 'start_transfer']);
    expect(fake.calls[1].args).toEqual({ op: 'copy', sources: ['/src/a.txt', '/src/b.txt'], destDir: '/dst', decisions: {}, totalFiles: 2, totalBytes: 200 });
    expect(transferTasks[1]).toMatchObject({ label: 'Copy 2 files', active: true, side: 'left', sources: ['/src/a.txt', '/src/b.txt'] });
    await vi.advanceTimersByTimeAsync(499);
    expect(dialogs.progressTaskId).toBe(null);
    await vi.advanceTimersByTimeAsync(1);
    expect(dialogs.progressTaskId).toBe(1);
    onTransferProgress({ id: 1, done_files: 1, done_bytes: 100, total_files: 2, total_bytes: 200, current: '/dst/b.txt' });
    onTransferProgress({ id: 99, done_files: 1, done_bytes: 100, total_files: 2, total_bytes: 200, current: 'x' });
    expect(transferTasks[1].current).toBe('/dst/b.txt');
    expect(currentText(transferTasks[1])).toBe('/dst/b.txt');
    onTransferProgress({ id: 1, done_files: 2, done_bytes: 200, total_files: 2, total_bytes: 200, current: '/dst', finishing: true });
    expect(transferTasks[1]).toMatchObject({ done_files: 2, finishing: true });
    expect(currentText(transferTasks[1])).toBe('Finishing: writing the last files to the disk…');
    left.selection = ['a.txt', 'b.txt', 'z.zip'];
    onTransferDone({ id: 1, ok: true, cancelled: false, error: null, skipped: 0 });
    expect(page.flashText).toBe('Copy 2 files done');
    expect(dialogs.progressTaskId).toBe(null);
    expect(left.selection).toEqual(['z.zip']);
    expect(refreshes).toBe(1);
    await vi.advanceTimersByTimeAsync(3999);
    expect(transferTasks[1]).toBeDefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(transferTasks[1]).toBeUndefined();
  });

  it.each([
    [{ ok: true, cancelled: false, error: null, skipped: 2 }, 'Copy 2 files done (2 skipped)'],
    [{ ok: true, cancelled: false, error: null, skipped: 1, left_out: ['/src/f/pipe: not a regular file'] }, 'Copy 2 files done (1 skipped; left out /src/f/pipe: not a regular file)'],
    [{ ok: true, cancelled: false, error: null, skipped: 3, left_out: ['/a/p: not a regular file', '/a/s: not a regular file'] }, 'Copy 2 files done (3 skipped; left out /a/p: not a regular file and 1 more)'],
    [{ ok: false, cancelled: true, error: null, skipped: 0 }, 'Copy 2 files cancelled'],
    [{ ok: false, cancelled: false, error: '/dst: No space left on device (os error 28)', skipped: 0 }, 'Copy 2 files failed: /dst: No space left on device (os error 28)'],
  ])('done %o flashes %s', async (done, text) => {
    await copySelection(['a.txt', 'b.txt']);
    onTransferDone({ id: 1, ...done });
    expect(page.flashText).toBe(text);
  });

  it.each([
    ['a/', 'ovk://b3/a/', ['a']],
    ['a', 'ovk://b3/a', ['a/']],
  ])('from a connection, %s goes by its own path and only its row is unmarked once done', async (key, path, kept) => {
    fake.addFolder('ovk://b3/', null, ['a', 'a/']);
    await left.navigate('ovk://b3/');
    await copySelection([key]);
    expect(fake.calls.find((c) => c.command === 'start_transfer')?.args.sources).toEqual([path]);
    expect(transferTitle('copy', [path])).toBe('Copy "a" to:');
    left.selection = ['a', 'a/'];
    onTransferDone({ id: 1, ok: true, cancelled: false, error: null, skipped: 0 });
    expect(left.selection).toEqual(kept);
  });

  describe('a plan that takes a while', () => {
    const slowCopy = (names: string[], command = 'plan_transfer') => {
      fake.delays.set(command, 2000);
      left.selection = names;
      beginTransfer('copy');
      return confirmTransfer();
    };
    const settleAll = async (flow: Promise<void>) => {
      await vi.advanceTimersByTimeAsync(2000);
      await flow;
    };

    it('shows its planning dialog after 500 ms, and the transfer\'s dialog takes its place at once', async () => {
      const flow = slowCopy(['a.txt', 'b.txt']);
      await vi.advanceTimersByTimeAsync(499);
      expect(dialogs.progressTaskId).toBe(null);
      await vi.advanceTimersByTimeAsync(1);
      expect(progressTask()).toMatchObject({ label: 'Copy 2 items', planning: true, active: true });
      expect(activeTasks()).toHaveLength(1);
      await settleAll(flow);
      expect(dialogs.progressTaskId).toBe(1);
      expect(progressTask()).toMatchObject({ label: 'Copy 2 files', background: false });
      expect(Object.values(transferTasks).filter((t) => t.planning)).toEqual([]);
    });

    it('Cancel starts nothing; Complete in Background starts it with no dialog', async () => {
      let flow = slowCopy(['a.txt']);
      await vi.advanceTimersByTimeAsync(500);
      cancelShownTransfer();
      expect(page.flashText).toBe('Copy 1 item cancelled');
      expect(dialogs.progressTaskId).toBe(null);
      await settleAll(flow);
      expect(fake.calls.map((c) => c.command)).toEqual(['plan_transfer']);
      expect(activeTasks()).toEqual([]);

      flow = slowCopy(['a.txt']);
      await vi.advanceTimersByTimeAsync(500);
      completeInBackground();
      await settleAll(flow);
      expect(transferTasks[1]).toMatchObject({ active: true, background: true });
      await vi.advanceTimersByTimeAsync(1000);
      expect(dialogs.progressTaskId).toBe(null);
      expect(activeTasks().map((t) => t.id)).toEqual([1]);
    });

    it('a cancel while the start is under way stops the transfer that started', async () => {
      fake.handlers.set('cancel_transfer', () => null);
      const flow = slowCopy(['a.txt'], 'start_transfer');
      await vi.advanceTimersByTimeAsync(500);
      expect(progressTask()?.planning).toBe(true);
      cancelShownTransfer();
      await settleAll(flow);
      await vi.advanceTimersByTimeAsync(0);
      expect(fake.calls.filter((c) => c.command === 'cancel_transfer').map((c) => c.args)).toEqual([{ id: 1 }]);
      expect(transferTasks[1]).toMatchObject({ background: true });
      expect(dialogs.progressTaskId).toBe(null);
    });

    it('a selection of many thousands shows its planning dialog before its paths are sent', async () => {
      const names = Array.from({ length: LARGE_SELECTION }, (_, i) => `f${i}`);
      fake.addFolder('/many', '/', names);
      await left.navigate('/many');
      left.selection = names;
      beginTransfer('copy');
      const flow = confirmTransfer();
      expect(progressTask()).toMatchObject({ label: `Copy ${LARGE_SELECTION} items`, planning: true });
      expect(fake.calls.filter((c) => c.command === 'plan_transfer')).toEqual([]);
      await vi.advanceTimersByTimeAsync(100);
      await flow;
      expect(fake.calls.filter((c) => c.command === 'plan_transfer')).toHaveLength(1);
      expect(progressTask()?.label).toBe('Copy 2 files');
      expect(progressTask()?.planning).toBeUndefined();
    });

    it('conflicts take the planning dialog\'s place; a failed plan closes it with its error', async () => {
      fake.handlers.set('plan_transfer', () => ({ total_files: 1, total_bytes: 10, conflicts: [conflict('/dst/a.txt')], remote: false }));
      let flow = slowCopy(['a.txt']);
      await vi.advanceTimersByTimeAsync(500);
      expect(progressTask()?.planning).toBe(true);
      await vi.advanceTimersByTimeAsync(1500);
      expect(dialogs.progressTaskId).toBe(null);
      expect(dialogs.conflict?.conflicts).toHaveLength(1);
      dialogs.conflict!.resolve(null);
      await flow;
      expect(Object.keys(transferTasks)).toEqual([]);

      fake.handlers.set('plan_transfer', () => {
        throw '/dst: Permission denied';
      });
      flow = slowCopy(['a.txt']);
      await vi.advanceTimersByTimeAsync(500);
      expect(progressTask()?.planning).toBe(true);
      await settleAll(flow);
      expect(dialogs.progressTaskId).toBe(null);
      expect(page.flashText).toBe('/dst: Permission denied');
      expect(Object.keys(transferTasks)).toEqual([]);
    });
  });

  it('an end within 500 ms never shows the dialog', async () => {
    await copySelection(['a.txt']);
    await vi.advanceTimersByTimeAsync(200);
    onTransferDone({ id: 1, ok: true, cancelled: false, error: null, skipped: 0 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(dialogs.progressTaskId).toBe(null);
  });

  it('an end arriving before start_transfer answers is applied when the task registers', async () => {
    fake.handlers.set('start_transfer', () => {
      queueMicrotask(() => onTransferDone({ id: 1, ok: true, cancelled: false, error: null, skipped: 0 }));
      return 1;
    });
    fake.delays.set('start_transfer', 10);
    left.selection = ['a.txt'];
    beginTransfer('copy');
    const running = confirmTransfer();
    // The end event comes first, for an id the page does not know yet.
    await vi.advanceTimersByTimeAsync(10);
    await running;
    expect(transferTasks[1]?.active).toBe(false);
    expect(page.flashText).toBe('Copy 2 files done');
    await vi.advanceTimersByTimeAsync(1000);
    expect(dialogs.progressTaskId).toBe(null);
    expect(activeTasks()).toEqual([]);
  });

  it('an early end for an id that never registers is dropped after a few seconds', async () => {
    onTransferDone({ id: 5, ok: true, cancelled: false, error: null, skipped: 0 });
    await vi.advanceTimersByTimeAsync(6000);
    nextId = 5;
    await copySelection(['a.txt']);
    expect(transferTasks[5].active).toBe(true);
  });

  it('conflicts: Cancel starts nothing and shows nothing; an answer is sent as decisions', async () => {
    fake.handlers.set('plan_transfer', () => ({ total_files: 1, total_bytes: 10, conflicts: [conflict('/dst/a.txt')], remote: false }));
    left.selection = ['a.txt'];
    beginTransfer('copy');
    let flow = confirmTransfer();
    await vi.advanceTimersByTimeAsync(0);
    expect(dialogs.conflict?.conflicts).toHaveLength(1);
    dialogs.conflict!.resolve(null);
    await flow;
    expect(dialogs.conflict).toBe(null);
    expect(page.flashText).toBe('');
    expect(fake.calls.map((c) => c.command)).toEqual(['plan_transfer']);
    beginTransfer('copy');
    flow = confirmTransfer();
    await vi.advanceTimersByTimeAsync(0);
    dialogs.conflict!.resolve({ '/dst/a.txt': 'keep_both' });
    await flow;
    expect(fake.calls[2].args.decisions).toEqual({ '/dst/a.txt': 'keep_both' });
  });

  it('errors of the plan and the start are flashed and nothing is registered', async () => {
    fake.handlers.set('plan_transfer', () => {
      throw 'Destination is not a folder: ';
    });
    await copySelection(['a.txt']);
    expect(page.flashText).toBe('Destination is not a folder: ');
    expect(Object.keys(transferTasks)).toEqual([]);
  });

  it('photo items go to the rescue queue; without that command its error shows', async () => {
    await left.navigate('/src');
    dialogs.transfer = { op: 'copy', sources: ['photos://IMG_1.jpg', 'photos://IMG_2.jpg'], destDir: ' /dst ' };
    await confirmTransfer();
    expect(page.flashText).toBe('Command photos_request_transfer not found');
    fake.handlers.set('photos_request_transfer', (a) => (a.names as string[]).length);
    dialogs.transfer = { op: 'copy', sources: ['photos://IMG_1.jpg', 'photos://IMG_2.jpg'], destDir: ' /dst ' };
    await confirmTransfer();
    expect(fake.calls.at(-2)?.args).toEqual({ names: ['IMG_1.jpg', 'IMG_2.jpg'], destDir: '/dst', deleteAfter: false });
    expect(page.flashText).toBe('Queued 2 to copy into /dst.');
    dialogs.transfer = { op: 'move', sources: ['photos://IMG_1.jpg'], destDir: '/dst' };
    await confirmTransfer();
    expect(page.flashText).toBe('Queued 1 to move. Each original goes only after its copy verifies here.');
  });

  it('two transfers, one done: one active task left', async () => {
    await copySelection(['a.txt']);
    await copySelection(['b.txt']);
    expect(activeTasks().map((t) => t.id)).toEqual([1, 2]);
    onTransferDone({ id: 1, ok: true, cancelled: false, error: null, skipped: 0 });
    expect(activeTasks().map((t) => t.id)).toEqual([2]);
  });
});
