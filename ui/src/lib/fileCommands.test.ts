import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from './fakeBridge';
import { PanelModel } from './panel.svelte';
import { dialogs, page, type DeleteReport } from './page.svelte';
import { setPageEnv } from './pageEnv';
import { closeEverything } from './pageKeys';
import { defaultPreferences, prefs } from './prefs.svelte';
import {
  applyRename,
  beginDelete,
  copyFilesToClipboard,
  copyPathsAsText,
  createFolder,
  deleteQuestion,
  deleteTitle,
  duplicateItems,
  editCursor,
  failurePathShown,
  openNewFolder,
  openRename,
  openTerminalHere,
  openViewer,
  PHOTOS_REFUSAL,
  renameSelection,
  reportView,
  runDelete,
  selectAll,
  quickLookCursor,
  showInfo,
  showInFileManagerLabel,
  withoutOsError,
} from './fileCommands';
import { pageHooks } from './start';

let fake: FakeBridge;
let left: PanelModel;
let right: PanelModel;
let refreshes: number;
const settle = () => vi.advanceTimersByTimeAsync(0);
const calls = (command: string) => fake.calls.filter((c) => c.command === command).map((c) => c.args);

function makePanel(side: 'left' | 'right'): PanelModel {
  return new PanelModel(side, {
    invoke: (c, a) => fake.invoke(c, a),
    openPath: (p) => fake.openPath(p),
    onFlash: (t) => (page.flashText = t),
    prefs,
  });
}

beforeEach(async () => {
  vi.useFakeTimers();
  fake = new FakeBridge();
  fake.addFolder('/home/me', '/home', ['Docs/', 'a.txt', 'notes.tar.gz']);
  fake.addFolder('/home/me/z.zip!', '/home/me', ['in.txt']);
  fake.addFolder('photos://', null, ['IMG_1.jpg']);
  Object.assign(prefs, defaultPreferences());
  page.flashText = '';
  page.focusedSide = 'left';
  closeEverything();
  refreshes = 0;
  left = makePanel('left');
  right = makePanel('right');
  setPageEnv({
    panel: (s) => (s === 'left' ? left : right),
    invoke: (c, a) => fake.invoke(c, a),
    revealItemInDir: (paths) => fake.invoke('reveal', { paths }),
    osFacts: () => fake.osFacts(),
    refreshBoth: () => refreshes++,
  });
  await left.navigate('/home/me');
  await right.navigate('/home/me');
  fake.calls = [];
});
afterEach(() => {
  left.dispose();
  right.dispose();
  setPageEnv(undefined);
  delete pageHooks.openViewer;
  vi.useRealTimers();
});

const cursorTo = (name: string) => expect(left.focusName(name)).toBe(true);

describe('delete', () => {
  const req = (over: Partial<{ paths: string[]; permanent: boolean; remote: boolean; busy: boolean; error: string | null; report: DeleteReport | null }>) => ({
    paths: ['/a'], remote: false, permanent: false, busy: false, report: null, error: null, ...over,
  });
  it.each([
    [req({}), 'Move to Trash?', '"a" will move to the Trash (recoverable there).'],
    [req({ paths: ['/d/a', '/d/b'] }), 'Move to Trash?', '2 items will move to the Trash (recoverable there).'],
    [req({ permanent: true }), 'Delete permanently?', '"a" will be deleted permanently. This cannot be undone. (Settings has the Trash option.)'],
    [req({ permanent: true, remote: true, paths: ['ovk://s3/bucket/x.txt'] }), 'Delete permanently?', '"x.txt" will be deleted from the server. Remote services have no Trash, so this cannot be undone.'],
    [req({ permanent: true, remote: true, paths: ['ovk://s3/bucket/a/'] }), 'Delete permanently?', '"a" will be deleted from the server. Remote services have no Trash, so this cannot be undone.'],
    [req({ busy: true }), 'Moving to Trash…', ''],
    [req({ busy: true, permanent: true }), 'Deleting…', ''],
    [req({ error: 'x' }), "Couldn't move to Trash", ''],
    [req({ error: 'x', permanent: true }), "Couldn't delete", ''],
    [req({ permanent: true, report: { removed: 0, failed: 1, placeholders: 0, failures: [] } }), "Couldn't delete everything", ''],
  ])('title and question of %o', (r, title, question) => {
    expect(deleteTitle(r)).toBe(title);
    if (question) expect(deleteQuestion(r)).toBe(question);
  });

  const failure = (path: string, reason = 'Permission denied (os error 13)', placeholder = false) => ({ path, reason, placeholder });

  it('a report of 9 failures, 2 placeholders, all listed', () => {
    const failures = Array.from({ length: 9 }, (_, i) => failure(`/w/Folder/sub/f${i}`, 'Permission denied (os error 13)', i < 2));
    const v = reportView(['/w/Folder'], { removed: 3, failed: 9, placeholders: 2, failures });
    expect(v.summary).toBe("9 items couldn't be deleted. Everything else was deleted.");
    expect(v.note).toBe("2 of them are cloud placeholders: their contents aren't on this computer, and the system won't let an app open them.");
    expect(v.rows).toHaveLength(6);
    expect(v.rows[0]).toEqual({ path: 'Folder/sub/f0', reason: 'cloud placeholder' });
    expect(v.rows[2]).toEqual({ path: 'Folder/sub/f2', reason: 'Permission denied' });
    expect(v.more).toBe('and 3 more');
  });

  it.each([
    [30, 20, 0, 'and 24 more', ''],
    [3, 3, 0, '', ''],
    [1, 1, 1, '', 'It is a cloud placeholder'],
    [4, 4, 4, '', 'They are cloud placeholders'],
    [5, 5, 1, '', '1 of them is a cloud placeholder'],
    [25, 4, 0, 'and 21 more', ''],
  ])('%d failed, %d listed, %d placeholders', (failed, listed, placeholders, more, lead) => {
    const failures = Array.from({ length: listed }, (_, i) => failure(`/x${i}`, 'Busy', i < placeholders));
    const v = reportView(['/y'], { removed: 0, failed, placeholders, failures });
    expect(v.more).toBe(more);
    expect(v.note.split(':')[0]).toBe(lead);
    expect(v.summary.startsWith(failed === 1 ? "1 item couldn't" : `${failed} items couldn't`)).toBe(true);
  });

  it.each([
    [['/w/a', '/w/ab'], '/w/ab/c', 'ab/c'],
    [['/w/a'], '/w/a', 'a'],
    [['/w/a'], '/w/abc', '/w/abc'],
    [['/w/a', '/w/a/b'], '/w/a/b/c', 'a/b/c'],
  ])('failure path shown for %j and %s', (requested, path, want) => {
    expect(failurePathShown(requested, path)).toBe(want);
  });

  it('withoutOsError cuts only the trailing number', () => {
    expect(withoutOsError('Permission denied (os error 13)')).toBe('Permission denied');
    expect(withoutOsError('x (os error 13) y')).toBe('x (os error 13) y');
  });

  it('Trash without confirmation runs at once: busy, then "Moved 1 item to Trash"', async () => {
    prefs.confirmDelete = false;
    fake.delays.set('delete_to_trash', 50);
    fake.handlers.set('delete_to_trash', () => null);
    cursorTo('a.txt');
    beginDelete();
    expect(dialogs.deleteRequest?.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(60);
    expect(dialogs.deleteRequest).toBe(null);
    expect(page.flashText).toBe('Moved 1 item to Trash');
    expect(calls('delete_to_trash')).toEqual([{ paths: ['/home/me/a.txt'] }]);
    expect(refreshes).toBe(1);
  });

  it('deleteToTrash off asks "Delete permanently?" even without confirmation; the Trash mode asks "Move to Trash?"', () => {
    prefs.deleteToTrash = false;
    prefs.confirmDelete = false;
    cursorTo('a.txt');
    beginDelete();
    expect(dialogs.deleteRequest && deleteTitle(dialogs.deleteRequest)).toBe('Delete permanently?');
    prefs.confirmDelete = true;
    beginDelete(undefined, 'trash');
    expect(dialogs.deleteRequest && deleteTitle(dialogs.deleteRequest)).toBe('Move to Trash?');
  });

  it('a remote selection always deletes permanently', () => {
    beginDelete(['ovk://c1/x'], 'trash');
    expect(dialogs.deleteRequest).toMatchObject({ remote: true, permanent: true });
  });

  it('a permanent delete with failures shows the report and refreshes; a failing call shows the error without its number', async () => {
    fake.handlers.set('delete_permanent', () => ({ removed: 1, failed: 1, placeholders: 0, failures: [failure('/home/me/a.txt')] }));
    beginDelete(['/home/me/a.txt'], 'permanent');
    await runDelete();
    expect(dialogs.deleteRequest?.report?.failed).toBe(1);
    expect(dialogs.deleteRequest?.busy).toBe(false);
    expect(refreshes).toBe(1);
    fake.handlers.set('delete_permanent', () => {
      throw '/home/me/a.txt: Operation not permitted (os error 1)';
    });
    beginDelete(['/home/me/a.txt'], 'permanent');
    await runDelete();
    expect(dialogs.deleteRequest?.error).toBe('/home/me/a.txt: Operation not permitted');
    expect(refreshes).toBe(2);
  });

  it.each([
    [['/home/me/z.zip!/in.txt'], 'Deleting inside archives lands with archive write support'],
    [['photos://IMG_1.jpg'], PHOTOS_REFUSAL],
    [[], 'Nothing selected'],
  ])('refuses %j', (paths, text) => {
    beginDelete(paths);
    expect(page.flashText).toBe(text);
    expect(dialogs.deleteRequest).toBe(null);
  });
});

describe('new folder, rename, duplicate', () => {
  it('creates, flashes, refreshes and puts the cursor on the new name', async () => {
    fake.handlers.set('make_dir', (a) => {
      fake.addFolder('/home/me', '/home', ['Docs/', 'a.txt', 'notes.tar.gz', `${a.name}/`]);
      return null;
    });
    openNewFolder();
    dialogs.newFolderName = '  Fresh ';
    await createFolder();
    expect(calls('make_dir')).toEqual([{ parent: '/home/me', name: 'Fresh' }]);
    expect(page.flashText).toBe('Created Fresh');
    expect(dialogs.newFolder).toBe(false);
    expect(left.getCursorName()).toBe('Fresh');
  });

  it('blank name and a core error stay in the dialog', async () => {
    openNewFolder();
    dialogs.newFolderName = '   ';
    await createFolder();
    expect(dialogs.newFolderError).toBe('Enter a name');
    fake.handlers.set('make_dir', () => {
      throw '/home/me/Docs: File exists (os error 17)';
    });
    dialogs.newFolderName = 'Docs';
    await createFolder();
    expect(dialogs.newFolder).toBe(true);
    expect(dialogs.newFolderError).toBe('/home/me/Docs: File exists (os error 17)');
  });

  it.each([
    ['notes.tar.gz', [0, 9]],
    ['.profile', [0, 8]],
    ['a.txt', [0, 1]],
    ['README', [0, 6]],
    ['x.', [0, 1]],
  ])('rename selects %s up to %j', (name, range) => {
    expect(renameSelection(name)).toEqual(range);
  });

  it('rename to the same name (with blanks) does nothing; a new name renames and refreshes', async () => {
    fake.handlers.set('rename_path', () => null);
    cursorTo('a.txt');
    openRename();
    expect(dialogs.rename).toEqual({ dir: '/home/me', oldName: 'a.txt', path: '/home/me/a.txt', value: 'a.txt' });
    dialogs.rename!.value = ' a.txt ';
    await applyRename();
    expect(calls('rename_path')).toEqual([]);
    openRename();
    dialogs.rename!.value = 'b.txt';
    await applyRename();
    expect(calls('rename_path')).toEqual([{ path: '/home/me/a.txt', newName: 'b.txt' }]);
    expect(page.flashText).toBe('Renamed to b.txt');
    expect(dialogs.rename).toBe(null);
  });

  it.each<[string, string, string]>([
    ['Invalid name', 'a/b', '/home/me/a.txt: Invalid name'],
    ['That operation is local-only for now', 'b.txt', '/home/me/a.txt: That operation is local-only for now'],
    // A failure that names the item already is shown as it is.
    ['/home/me/a.txt: Permission denied', 'b.txt', '/home/me/a.txt: Permission denied'],
  ])('a refused rename (%s) names the item', async (failure, name, shown) => {
    fake.failures.set('rename_path /home/me/a.txt', failure);
    cursorTo('a.txt');
    openRename();
    dialogs.rename!.value = name;
    await applyRename();
    expect(page.flashText).toBe(shown);
  });

  it('a remote rename is refused with the core\'s words before any name is asked for', async () => {
    fake.addFolder('ovk://c1/', null, ['b.txt', 'Sub/']);
    await left.navigate('ovk://c1/');
    for (const [name, path] of [['b.txt', 'ovk://c1/b.txt'], ['Sub', 'ovk://c1/Sub/']]) {
      cursorTo(name);
      openRename();
      expect(dialogs.rename).toBe(null);
      expect(page.flashText).toBe(`${path}: That operation is local-only for now`);
    }
    expect(calls('rename_path')).toEqual([]);
  });

  it('rename on ".." has nothing to rename', () => {
    left.cursor = 0;
    openRename();
    expect(page.flashText).toBe('Nothing to rename');
  });

  it('duplicate reports the count', async () => {
    fake.handlers.set('duplicate_paths', () => null);
    await duplicateItems(['/home/me/a.txt']);
    expect(page.flashText).toBe('Duplicated 1 item');
    await duplicateItems(['/home/me/a.txt', '/home/me/Docs']);
    expect(page.flashText).toBe('Duplicated 2 items');
  });

  it('photo items are refused by every local command', async () => {
    await left.navigate('photos://');
    left.focusName('IMG_1.jpg');
    const refusals: Array<() => unknown> = [
      () => beginDelete(),
      () => openNewFolder(),
      () => openRename(),
      () => duplicateItems(),
      () => editCursor(),
      () => showInfo('photos://IMG_1.jpg'),
      () => openTerminalHere('photos://'),
    ];
    for (const run of refusals) {
      page.flashText = '';
      await run();
      expect(page.flashText).toBe(PHOTOS_REFUSAL);
    }
    expect(fake.calls.filter((c) => c.command !== 'list_dir')).toEqual([]);
  });
});

describe('clipboard, editor, information, terminal, viewer', () => {
  it('files on the clipboard', async () => {
    fake.handlers.set('copy_files', () => null);
    expect(await copyFilesToClipboard(['/home/me/a.txt'])).toBe('Copied a.txt');
    expect(await copyFilesToClipboard(['/home/me/a.txt', '/home/me/Docs'])).toBe('Copied 2 items');
    expect(await copyFilesToClipboard([])).toBe('Nothing selected');
    expect(await copyFilesToClipboard(['ovk://c/x'])).toBe(
      'Copying to the clipboard works on files on this computer; F5 copies to the other panel',
    );
    expect(page.flashText).toBe('Copying to the clipboard works on files on this computer; F5 copies to the other panel');
  });

  it('paths as text', async () => {
    fake.handlers.set('copy_text', () => null);
    await copyPathsAsText(['/home/me']);
    expect(page.flashText).toBe('Copied /home/me');
    await copyPathsAsText(['/a', '/b']);
    expect(page.flashText).toBe('Copied 2 paths');
    expect(calls('copy_text')).toEqual([{ text: '/home/me' }, { text: '/a\n/b' }]);
  });

  it.each<[string, string | undefined, string]>([
    ['the default application takes it', undefined, 'Opened with the default app'],
    [
      'no application takes it: the failure alone',
      "/home/me/a.txt: Failed to find default application for content type 'text/plain'",
      "/home/me/a.txt: Failed to find default application for content type 'text/plain'",
    ],
  ])('F4 without an editor: %s', async (_what, failure, shown) => {
    fake.failures.set('open_in_editor /home/me/a.txt', 'No editor found');
    let handOff = () => {};
    const opened: string[] = [];
    fake.openPath = (p) =>
      new Promise<void>((resolve, reject) => {
        opened.push(p);
        handOff = () => (failure === undefined ? resolve() : reject(failure));
      });
    cursorTo('a.txt');
    const done = editCursor();
    await settle();
    // Nothing is claimed while the hand-off is still under way.
    expect(opened).toEqual(['/home/me/a.txt']);
    expect(page.flashText).toBe('');
    handOff();
    await done;
    expect(page.flashText).toBe(shown);
  });

  it('information: archives refused, others announced', async () => {
    fake.handlers.set('native_info', () => null);
    await showInfo('/home/me/z.zip!/in.txt');
    expect(page.flashText).toBe('Get Info works on real files; copy it out first');
    await showInfo('/home/me/a.txt');
    expect(page.flashText).toBe('Opening Get Info...');
  });

  it('the terminal gets the chosen application and the folder', async () => {
    fake.handlers.set('open_with', () => null);
    await openTerminalHere('/home/me/Docs');
    expect(calls('open_with')).toEqual([{ app: 'x-terminal-emulator', paths: ['/home/me/Docs'] }]);
  });

  it('the viewer refuses folders and hands files to the installed viewer', () => {
    const opened: unknown[] = [];
    pageHooks.openViewer = (r) => opened.push(r);
    cursorTo('Docs');
    openViewer();
    expect(page.flashText).toBe('Viewer previews files');
    cursorTo('a.txt');
    openViewer();
    expect(opened).toEqual([{ path: '/home/me/a.txt', name: 'a.txt', size: 0, ext: 'txt' }]);
    expect(dialogs.viewer).toBe(null);
  });

  it('the viewer refuses a photo library item with the photos flash', async () => {
    const opened: unknown[] = [];
    pageHooks.openViewer = (r) => opened.push(r);
    await left.navigate('photos://');
    cursorTo('IMG_1.jpg');
    openViewer();
    expect(page.flashText).toBe(PHOTOS_REFUSAL);
    expect(opened).toEqual([]);
  });

  it('F3 on this system opens the built-in viewer; the system previewer only where the OS facts say macOS', async () => {
    const opened: string[] = [];
    pageHooks.openViewer = (r) => opened.push(r.path);
    fake.handlers.set('quick_look', () => null);
    cursorTo('a.txt');
    await quickLookCursor();
    expect(opened).toEqual(['/home/me/a.txt']);
    expect(calls('quick_look')).toEqual([]);
    expect(showInFileManagerLabel()).toBe('Show in File Manager');

    fake.osFacts = () => ({ platform: 'macos', version: '14', arch: 'aarch64' });
    await quickLookCursor();
    expect(calls('quick_look')).toEqual([{ path: '/home/me/a.txt' }]);
    await left.navigate('/home/me/z.zip!');
    left.focusName('in.txt');
    await quickLookCursor();
    expect(calls('temp_extract')).toEqual([{ path: '/home/me/z.zip!/in.txt' }]);
    expect(showInFileManagerLabel()).toBe('Show in Finder');
  });
});

describe('Select All', () => {
  it('marks every row of the focused panel, folders and files, never ".."', () => {
    selectAll(null);
    expect([...left.selection].sort()).toEqual(['Docs/', 'a.txt', 'notes.tar.gz']);
    expect(right.selection).toEqual([]);
  });

  it('a text field in focus selects its own text; the panels keep theirs', () => {
    let selected = 0;
    selectAll({ tagName: 'INPUT', type: 'text', select: () => void selected++ });
    expect(selected).toBe(1);
    expect(left.selection).toEqual([]);
  });

  it.each<[string, () => void]>([
    ['a dialog', () => (dialogs.rename = { dir: '/home/me', oldName: 'a.txt', path: '/home/me/a.txt', value: 'a.txt' })],
    ['the progress dialog', () => (dialogs.progressTaskId = 3)],
    ['the viewer', () => (dialogs.viewer = { path: '/home/me/a.txt', name: 'a.txt', size: 1, ext: 'txt' })],
  ])('with %s over the panels nothing is marked', (_what, open) => {
    open();
    selectAll({ tagName: 'BUTTON' });
    expect(left.selection).toEqual([]);
    dialogs.viewer = null;
  });
});
