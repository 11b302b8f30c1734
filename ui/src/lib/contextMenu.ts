// The right-click menu of a panel, built afresh for each click from what was clicked
// (the row, the selection, the panel's folder) and the system the page runs on. The
// builder is pure: the actions it wires are handed in, the "Open With" choices are
// fetched before it runs.

import type { MenuItemSpec, OsFacts } from '../bridge/bridge';
import type { ContextRequest } from './panel.svelte';
import { entryPath, isInArchive, isPhotosPath, isRemotePath } from './paths';
import type { Side } from './status';
import { visibleName } from './visibleName';

/** One application that can open a file, as `open_with_apps` answers it. */
export interface AppChoice {
  name: string;
  path: string;
  is_default: boolean;
  version: string | null;
  icon: number[] | null;
}

/** What the menu's items do. Operations without a side act on the focused panel, which is the clicked one. */
export interface ContextActions {
  activateCursor(side: Side): void;
  sizeAllFolders(side: Side): void;
  showInFinder(path: string): void;
  openTerminalHere(folder: string): void;
  copyFilesToClipboard(paths: string[]): void;
  copyPathsAsText(paths: string[]): void;
  showInfo(path: string): void;
  quickLookCursor(): void;
  openViewer(): void;
  editCursor(): void;
  openRename(): void;
  duplicateItems(paths: string[]): void;
  openNewFolder(): void;
  beginDelete(paths: string[], mode: 'trash' | 'permanent'): void;
}

/** What the "Open With" items do. */
export interface OpenWithActions {
  openWith(app: string, paths: string[]): void;
  chooseApp(paths: string[]): void;
}

const SEPARATOR: MenuItemSpec = { item: 'Separator' };

const isMac = (facts: OsFacts) => facts.platform === 'macos' || facts.platform === 'darwin';

/** The targets of a request: the clicked items on a row, else the panel's folder. */
export function contextTargets(req: ContextRequest): string[] {
  return req.row ? req.paths : [req.dir];
}

const isLocal = (p: string) => !isRemotePath(p) && !isInArchive(p) && !isPhotosPath(p);

/** Whether a request's menu gets the "Open With" submenu, and for which path. */
export function openWithTarget(req: ContextRequest): string | undefined {
  const targets = contextTargets(req);
  return req.row && targets.length === 1 && targets.every(isLocal) ? targets[0] : undefined;
}

// A connection's folder path ends in "/", which is no part of the name.
const baseName = (p: string) => {
  const bare = p.length > 1 && p.endsWith('/') ? p.slice(0, -1) : p;
  return visibleName(bare.slice(bare.lastIndexOf('/') + 1));
};

/**
 * The items for one right-click; none when there is nothing to act on. `openWith` is
 * the submenu's items, given exactly when `openWithTarget` names a path.
 */
export function buildContextMenu(
  side: Side,
  req: ContextRequest,
  facts: OsFacts,
  actions: ContextActions,
  openWith?: MenuItemSpec[],
): MenuItemSpec[] {
  const targets = contextTargets(req);
  if (targets.length === 0) return [];
  const row = req.row;
  const onRow = row !== undefined;
  const one = targets.length === 1;
  const allLocal = targets.every(isLocal);
  const fileRow = onRow && !row.is_dir;
  const items: MenuItemSpec[] = [];

  if (onRow) items.push({ text: 'Open', action: () => actions.activateCursor(side) });
  if (onRow && one && allLocal && openWith) items.push({ text: 'Open With', items: openWith });
  items.push({
    text: isMac(facts) ? 'Show in Finder' : 'Show in File Manager',
    enabled: allLocal,
    action: () => actions.showInFinder(targets[0]),
  });
  const folder = onRow && row.is_dir && one ? targets[0] : req.dir;
  items.push({
    text: 'Open Terminal Here',
    enabled: isLocal(folder),
    action: () => actions.openTerminalHere(folder),
  });
  items.push(SEPARATOR);

  if (onRow) {
    items.push({
      text: one ? `Copy \u201c${baseName(targets[0])}\u201d` : `Copy ${targets.length} Items`,
      accelerator: 'CmdOrCtrl+C',
      enabled: allLocal,
      action: () => actions.copyFilesToClipboard(targets),
    });
  }
  items.push({
    text: one ? 'Copy Path' : `Copy ${targets.length} Paths`,
    accelerator: 'Alt+CmdOrCtrl+C',
    action: () => actions.copyPathsAsText(targets),
  });
  items.push(SEPARATOR);

  const infoPath = onRow ? entryPath(req.dir, row.name, row.is_dir) : req.dir;
  items.push({
    text: 'Get Info',
    accelerator: 'CmdOrCtrl+I',
    enabled: allLocal,
    action: () => actions.showInfo(infoPath),
  });
  if (fileRow) {
    if (isMac(facts)) items.push({ text: 'Quick Look', accelerator: 'F3', action: () => actions.quickLookCursor() });
    items.push({ text: 'View', accelerator: 'Shift+F3', action: () => actions.openViewer() });
    items.push({ text: 'Edit', accelerator: 'F4', action: () => actions.editCursor() });
  }
  items.push({
    text: 'Calculate Folder Sizes',
    accelerator: 'Alt+Shift+Enter',
    enabled: !isRemotePath(req.dir) && !isPhotosPath(req.dir),
    action: () => actions.sizeAllFolders(side),
  });
  items.push(SEPARATOR);

  if (onRow) {
    items.push({ text: 'Rename', accelerator: 'Shift+F6', enabled: one && allLocal, action: () => actions.openRename() });
    items.push({
      text: 'Duplicate',
      accelerator: 'Shift+F5',
      enabled: allLocal,
      action: () => actions.duplicateItems(targets),
    });
  }
  items.push({ text: 'New Folder', accelerator: 'F7', action: () => actions.openNewFolder() });
  if (onRow) {
    items.push(SEPARATOR);
    items.push({
      text: 'Move to Trash',
      accelerator: 'CmdOrCtrl+Backspace',
      enabled: !targets.some(isRemotePath),
      action: () => actions.beginDelete(targets, 'trash'),
    });
    items.push({
      text: 'Delete Permanently\u2026',
      accelerator: 'Alt+CmdOrCtrl+Backspace',
      action: () => actions.beginDelete(targets, 'permanent'),
    });
  }
  return items;
}

/** The text of one application's item. */
export function appChoiceText(choice: AppChoice): string {
  return choice.name + (choice.version ? ` (${choice.version})` : '') + (choice.is_default ? ' (default)' : '');
}

/**
 * The "Open With" submenu for `target`: the applications (the default one set apart
 * when it comes first), then "Other…", which lets the user pick any application.
 */
export function openWithItems(target: string, choices: AppChoice[], actions: OpenWithActions): MenuItemSpec[] {
  const apps: MenuItemSpec[] = choices.map((c) => {
    const item: MenuItemSpec = { text: appChoiceText(c), action: () => actions.openWith(c.path, [target]) };
    return c.icon ? { ...item, icon: c.icon } : item;
  });
  const items: MenuItemSpec[] = [];
  if (choices.length > 0 && choices[0].is_default) {
    items.push(apps[0]);
    if (apps.length > 1) items.push(SEPARATOR, ...apps.slice(1));
  } else {
    items.push(...apps);
  }
  if (items.length > 0) items.push(SEPARATOR);
  items.push({ text: 'Other\u2026', action: () => actions.chooseApp([target]) });
  return items;
}
