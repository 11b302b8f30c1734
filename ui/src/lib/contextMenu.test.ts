import { describe, expect, it, vi } from 'vitest';
import type { MenuItemSpec, OsFacts } from '../bridge/bridge';
import { fakeEntry } from './fakeBridge';
import { appChoiceText, buildContextMenu, openWithItems, type AppChoice, type ContextActions } from './contextMenu';
import type { ContextRequest } from './panel.svelte';

const LINUX: OsFacts = { platform: 'linux', version: '12', arch: 'x86_64' };
const MAC: OsFacts = { platform: 'macos', version: '14', arch: 'arm64' };

function recorder() {
  const calls: string[] = [];
  const rec =
    (name: string) =>
    (...args: unknown[]) =>
      calls.push(`${name} ${JSON.stringify(args)}`);
  const actions: ContextActions = {
    activateCursor: rec('activateCursor'),
    sizeAllFolders: rec('sizeAllFolders'),
    showInFinder: rec('showInFinder'),
    openTerminalHere: rec('openTerminalHere'),
    copyFilesToClipboard: rec('copyFilesToClipboard'),
    copyPathsAsText: rec('copyPathsAsText'),
    showInfo: rec('showInfo'),
    quickLookCursor: rec('quickLookCursor'),
    openViewer: rec('openViewer'),
    editCursor: rec('editCursor'),
    openRename: rec('openRename'),
    duplicateItems: rec('duplicateItems'),
    openNewFolder: rec('openNewFolder'),
    beginDelete: rec('beginDelete'),
  };
  return { calls, actions };
}

/** One line per item: "---" a separator, "[off]" a disabled item, "»" a submenu, the accelerator after "|". */
function lines(items: MenuItemSpec[]): string[] {
  return items.map((i) => {
    if ('item' in i) return '---';
    if ('items' in i) return `${i.text} »`;
    return `${i.enabled === false ? '[off] ' : ''}${i.text}${i.accelerator ? ` | ${i.accelerator}` : ''}`;
  });
}

function find(items: MenuItemSpec[], text: string): MenuItemSpec & { action: () => void } {
  const it = items.find((i) => 'text' in i && i.text === text);
  if (!it || !('action' in it)) throw new Error(`no item ${text}`);
  return it;
}

const SUB: MenuItemSpec[] = [{ text: 'Other…', action: () => {} }];
const row = (spec: string) => fakeEntry(spec);

const emptyLocal: ContextRequest = { dir: '/home/me', paths: [] };
const oneFile: ContextRequest = { dir: '/home/me', paths: ['/home/me/a.txt'], row: row('a.txt') };
const threeSelected: ContextRequest = {
  dir: '/home/me',
  paths: ['/home/me/a.txt', '/home/me/b.txt', '/home/me/Docs'],
  row: row('b.txt'),
};
const folderRow: ContextRequest = { dir: '/home/me', paths: ['/home/me/Docs'], row: row('Docs/') };
const remoteFile: ContextRequest = { dir: 'ovk://c1/srv', paths: ['ovk://c1/srv/r.log'], row: row('r.log') };

describe('context menu items', () => {
  it.each([
    [
      'the empty part of a local panel',
      emptyLocal,
      [
        'Show in File Manager',
        'Open Terminal Here',
        '---',
        'Copy Path | Alt+CmdOrCtrl+C',
        '---',
        'Get Info | CmdOrCtrl+I',
        'Calculate Folder Sizes | Alt+Shift+Enter',
        '---',
        'New Folder | F7',
      ],
    ],
    [
      'one unselected local file',
      oneFile,
      [
        'Open',
        'Open With »',
        'Show in File Manager',
        'Open Terminal Here',
        '---',
        'Copy \u201ca.txt\u201d | CmdOrCtrl+C',
        'Copy Path | Alt+CmdOrCtrl+C',
        '---',
        'Get Info | CmdOrCtrl+I',
        'View | Shift+F3',
        'Edit | F4',
        'Calculate Folder Sizes | Alt+Shift+Enter',
        '---',
        'Rename | Shift+F6',
        'Duplicate | Shift+F5',
        'New Folder | F7',
        '---',
        'Move to Trash | CmdOrCtrl+Backspace',
        'Delete Permanently\u2026 | Alt+CmdOrCtrl+Backspace',
      ],
    ],
    [
      'one of three selected rows',
      threeSelected,
      [
        'Open',
        'Show in File Manager',
        'Open Terminal Here',
        '---',
        'Copy 3 Items | CmdOrCtrl+C',
        'Copy 3 Paths | Alt+CmdOrCtrl+C',
        '---',
        'Get Info | CmdOrCtrl+I',
        'View | Shift+F3',
        'Edit | F4',
        'Calculate Folder Sizes | Alt+Shift+Enter',
        '---',
        '[off] Rename | Shift+F6',
        'Duplicate | Shift+F5',
        'New Folder | F7',
        '---',
        'Move to Trash | CmdOrCtrl+Backspace',
        'Delete Permanently\u2026 | Alt+CmdOrCtrl+Backspace',
      ],
    ],
    [
      'a folder row',
      folderRow,
      [
        'Open',
        'Open With »',
        'Show in File Manager',
        'Open Terminal Here',
        '---',
        'Copy \u201cDocs\u201d | CmdOrCtrl+C',
        'Copy Path | Alt+CmdOrCtrl+C',
        '---',
        'Get Info | CmdOrCtrl+I',
        'Calculate Folder Sizes | Alt+Shift+Enter',
        '---',
        'Rename | Shift+F6',
        'Duplicate | Shift+F5',
        'New Folder | F7',
        '---',
        'Move to Trash | CmdOrCtrl+Backspace',
        'Delete Permanently\u2026 | Alt+CmdOrCtrl+Backspace',
      ],
    ],
    [
      'a remote file',
      remoteFile,
      [
        'Open',
        '[off] Show in File Manager',
        '[off] Open Terminal Here',
        '---',
        '[off] Copy \u201cr.log\u201d | CmdOrCtrl+C',
        'Copy Path | Alt+CmdOrCtrl+C',
        '---',
        '[off] Get Info | CmdOrCtrl+I',
        'View | Shift+F3',
        'Edit | F4',
        '[off] Calculate Folder Sizes | Alt+Shift+Enter',
        '---',
        '[off] Rename | Shift+F6',
        '[off] Duplicate | Shift+F5',
        'New Folder | F7',
        '---',
        '[off] Move to Trash | CmdOrCtrl+Backspace',
        'Delete Permanently\u2026 | Alt+CmdOrCtrl+Backspace',
      ],
    ],
  ])('%s', (_name, req, expected) => {
    const { actions } = recorder();
    // The host fetches the submenu only where the builder shows it; handing it in elsewhere changes nothing.
    expect(lines(buildContextMenu('left', req, LINUX, actions, SUB))).toEqual(expected);
  });

  it('no targets, no menu', () => {
    const { actions } = recorder();
    expect(buildContextMenu('left', { dir: '', paths: [], row: row('x') }, LINUX, actions)).toEqual([]);
  });

  it('Quick Look and the Finder wording belong to the Mac only', () => {
    const { actions } = recorder();
    const mac = lines(buildContextMenu('left', oneFile, MAC, actions, SUB));
    expect(mac).toContain('Quick Look | F3');
    expect(mac).toContain('Show in Finder');
    expect(lines(buildContextMenu('left', oneFile, LINUX, actions, SUB)).some((l) => l.startsWith('Quick Look'))).toBe(false);
  });

  it('inside an archive and in the photos folder the local-only items are disabled', () => {
    const { actions } = recorder();
    const zip = lines(
      buildContextMenu('left', { dir: '/h/a.zip!', paths: ['/h/a.zip!/x.txt'], row: row('x.txt') }, LINUX, actions, SUB),
    );
    expect(zip).not.toContain('Open With »');
    expect(zip).toContain('[off] Rename | Shift+F6');
    expect(zip).toContain('Calculate Folder Sizes | Alt+Shift+Enter');
    expect(zip).toContain('Move to Trash | CmdOrCtrl+Backspace');
    const photos = lines(buildContextMenu('left', { dir: 'photos://', paths: [] }, LINUX, actions));
    expect(photos).toContain('[off] Calculate Folder Sizes | Alt+Shift+Enter');
    expect(photos).toContain('[off] Open Terminal Here');
  });

  it('each item calls its operation with the targets', () => {
    const run = (req: ContextRequest, text: string) => {
      const { calls, actions } = recorder();
      find(buildContextMenu('right', req, LINUX, actions, SUB), text).action();
      return calls;
    };
    const all = threeSelected.paths;
    expect(run(oneFile, 'Open')).toEqual(['activateCursor ["right"]']);
    expect(run(emptyLocal, 'Show in File Manager')).toEqual(['showInFinder ["/home/me"]']);
    expect(run(threeSelected, 'Show in File Manager')).toEqual(['showInFinder ["/home/me/a.txt"]']);
    expect(run(emptyLocal, 'Open Terminal Here')).toEqual(['openTerminalHere ["/home/me"]']);
    expect(run(oneFile, 'Open Terminal Here')).toEqual(['openTerminalHere ["/home/me"]']);
    expect(run(folderRow, 'Open Terminal Here')).toEqual(['openTerminalHere ["/home/me/Docs"]']);
    expect(run(threeSelected, 'Copy 3 Items')).toEqual([`copyFilesToClipboard [${JSON.stringify(all)}]`]);
    expect(run(threeSelected, 'Copy 3 Paths')).toEqual([`copyPathsAsText [${JSON.stringify(all)}]`]);
    expect(run(emptyLocal, 'Copy Path')).toEqual(['copyPathsAsText [["/home/me"]]']);
    expect(run(threeSelected, 'Get Info')).toEqual(['showInfo ["/home/me/b.txt"]']);
    expect(run(emptyLocal, 'Get Info')).toEqual(['showInfo ["/home/me"]']);
    expect(run(oneFile, 'View')).toEqual(['openViewer []']);
    expect(run(oneFile, 'Edit')).toEqual(['editCursor []']);
    expect(run(emptyLocal, 'Calculate Folder Sizes')).toEqual(['sizeAllFolders ["right"]']);
    expect(run(oneFile, 'Rename')).toEqual(['openRename []']);
    expect(run(threeSelected, 'Duplicate')).toEqual([`duplicateItems [${JSON.stringify(all)}]`]);
    expect(run(emptyLocal, 'New Folder')).toEqual(['openNewFolder []']);
    expect(run(threeSelected, 'Move to Trash')).toEqual([`beginDelete [${JSON.stringify(all)},"trash"]`]);
    expect(run(oneFile, 'Delete Permanently\u2026')).toEqual(['beginDelete [["/home/me/a.txt"],"permanent"]']);
  });
});

const app = (name: string, extra: Partial<AppChoice> = {}): AppChoice => ({
  name,
  path: `/usr/share/applications/${name.toLowerCase()}.desktop`,
  is_default: false,
  version: null,
  icon: null,
  ...extra,
});

describe('Open With submenu', () => {
  it.each([
    [
      'a default and two others',
      [app('Editor', { is_default: true }), app('Alpha'), app('Zed')],
      ['Editor (default)', '---', 'Alpha', 'Zed', '---', 'Other…'],
    ],
    ['only the default', [app('Editor', { is_default: true })], ['Editor (default)', '---', 'Other…']],
    ['no default', [app('Alpha'), app('Zed')], ['Alpha', 'Zed', '---', 'Other…']],
    // The default counts as set apart only when it comes first.
    ['a default that is not first', [app('Alpha'), app('Ed', { is_default: true })], ['Alpha', 'Ed (default)', '---', 'Other…']],
    ['nothing found (or the list failed)', [], ['Other…']],
    [
      'versions',
      [app('Viewer', { is_default: true, version: '3.2' }), app('Viewer', { version: '2.0' })],
      ['Viewer (3.2) (default)', '---', 'Viewer (2.0)', '---', 'Other…'],
    ],
  ])('%s', (_name, choices, expected) => {
    expect(lines(openWithItems('/home/me/a.txt', choices, { openWith: vi.fn(), chooseApp: vi.fn() }))).toEqual(expected);
  });

  it('items carry the icon and open the one target with the choice', () => {
    const openWith = vi.fn();
    const chooseApp = vi.fn();
    const items = openWithItems('/h/a.txt', [app('Ed', { is_default: true, icon: [137, 80] }), app('Alpha')], {
      openWith,
      chooseApp,
    });
    const ed = find(items, 'Ed (default)');
    expect('icon' in ed && ed.icon).toEqual([137, 80]);
    expect('icon' in find(items, 'Alpha')).toBe(false);
    ed.action();
    expect(openWith).toHaveBeenCalledWith('/usr/share/applications/ed.desktop', ['/h/a.txt']);
    find(items, 'Other…').action();
    expect(chooseApp).toHaveBeenCalledWith(['/h/a.txt']);
  });

  it('the text: name, then the version, then the default mark', () => {
    expect(appChoiceText(app('Viewer', { version: '1.0', is_default: true }))).toBe('Viewer (1.0) (default)');
    expect(appChoiceText(app('Viewer', { version: '' }))).toBe('Viewer');
  });
});
