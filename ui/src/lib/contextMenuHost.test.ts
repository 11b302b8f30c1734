import { beforeEach, describe, expect, it } from 'vitest';
import { FakeBridge, fakeEntry, menuLines } from './fakeBridge';
import type { MenuItemSpec } from '../bridge/bridge';
import type { ContextActions } from './contextMenu';
import { ContextMenuHost } from './contextMenuHost';
import type { ContextRequest } from './panel.svelte';

let fake: FakeBridge;
let flashes: string[];
let done: string[];
let host: ContextMenuHost;

const noop = () => {};
const actions: ContextActions = {
  activateCursor: (side) => done.push(`open ${side}`),
  sizeAllFolders: noop,
  showInFinder: noop,
  openTerminalHere: noop,
  copyFilesToClipboard: noop,
  copyPathsAsText: noop,
  showInfo: noop,
  quickLookCursor: noop,
  openViewer: noop,
  editCursor: noop,
  openRename: noop,
  duplicateItems: noop,
  openNewFolder: () => done.push('new folder'),
  beginDelete: noop,
};

const file: ContextRequest = { dir: '/h', paths: ['/h/a.txt'], row: fakeEntry('a.txt') };
const empty: ContextRequest = { dir: '/h', paths: [] };
const settle = () => new Promise((r) => setTimeout(r, 0));
const submenu = (items: MenuItemSpec[]) => {
  const sub = items.find((i) => 'items' in i);
  return sub && 'items' in sub ? menuLines(sub.items) : undefined;
};

beforeEach(() => {
  fake = new FakeBridge();
  flashes = [];
  done = [];
  host = new ContextMenuHost(fake, actions, (t) => flashes.push(t));
  fake.handlers.set('open_with_apps', () => [
    { name: 'Ed', path: '/apps/ed.desktop', is_default: true, version: null, icon: [1, 2] },
    { name: 'Alpha', path: '/apps/alpha.desktop', is_default: false, version: null, icon: null },
  ]);
});

describe('the context menu host', () => {
  it('closes the menu shown last before the next pops up', async () => {
    await host.open('left', empty);
    await host.open('right', file);
    expect(fake.menus.map((m) => m.rid)).toEqual([1, 2]);
    expect(fake.shownMenus).toEqual([1, 2]);
    expect(fake.closedMenus).toEqual([1]);
    expect(host.lastMenu).toBe(2);
    fake.pickMenuItem('Open');
    fake.pickMenuItem('New Folder');
    expect(done).toEqual(['open right', 'new folder']);
  });

  it('clicks in quick succession still show one menu at a time, in order', async () => {
    await Promise.all([host.open('left', file), host.open('left', empty), host.open('left', file)]);
    expect(fake.closedMenus).toEqual([1, 2]);
    expect(fake.menus[1].items.some((i) => 'text' in i && i.text === 'Open')).toBe(false);
  });

  it('asks for the applications only where the submenu shows', async () => {
    await host.open('left', empty);
    await host.open('left', { dir: '/h', paths: ['/h/a', '/h/b'], row: fakeEntry('a') });
    await host.open('left', { dir: 'ovk://c/x', paths: ['ovk://c/x/a'], row: fakeEntry('a') });
    expect(fake.calls.filter((c) => c.command === 'open_with_apps')).toEqual([]);
    await host.open('left', file);
    expect(fake.calls.filter((c) => c.command === 'open_with_apps')).toEqual([
      { command: 'open_with_apps', args: { path: '/h/a.txt' } },
    ]);
    expect(submenu(fake.menus.at(-1)!.items)).toEqual(['Ed (default)', '---', 'Alpha', '---', 'Other…']);
  });

  it('a failed application list leaves only "Other…"', async () => {
    fake.handlers.delete('open_with_apps');
    fake.failures.set('open_with_apps /h/a.txt', 'no applications');
    await host.open('left', file);
    expect(submenu(fake.menus[0].items)).toEqual(['Other…']);
    expect(flashes).toEqual([]);
  });

  it.each([
    ['menuNew' as const, []],
    ['menuPopup' as const, [1]],
  ])('a failing %s shows its text as the flash', async (op, made) => {
    fake.menuFailure = { op, text: 'menu: cannot be shown' };
    await host.open('left', empty);
    expect(flashes).toEqual(['menu: cannot be shown']);
    expect(fake.menus.map((m) => m.rid)).toEqual(made);
    fake.menuFailure = null;
    await host.open('left', empty);
    expect(fake.shownMenus.length).toBe(1);
  });

  it('a failure to close the last menu is ignored', async () => {
    await host.open('left', empty);
    fake.closeResource = () => Promise.reject('resource: no resource with that id');
    await host.open('left', empty);
    expect(flashes).toEqual([]);
    expect(fake.shownMenus).toEqual([1, 2]);
  });

  it('Open With items open the file; "Other…" opens what the chooser answers', async () => {
    const opened: unknown[] = [];
    fake.handlers.set('open_with', (a) => {
      opened.push(a);
      if (a.app === '/apps/broken.desktop') throw 'broken: could not be started';
      return null;
    });
    await host.open('left', file);
    fake.pickMenuItem('Open With', 'Alpha');
    let chosen: string | null = null;
    fake.handlers.set('choose_app', () => chosen);
    fake.pickMenuItem('Open With', 'Other…');
    await settle();
    chosen = '/apps/broken.desktop';
    fake.pickMenuItem('Open With', 'Other…');
    await settle();
    expect(opened).toEqual([
      { app: '/apps/alpha.desktop', paths: ['/h/a.txt'] },
      { app: '/apps/broken.desktop', paths: ['/h/a.txt'] },
    ]);
    expect(flashes).toEqual(['broken: could not be started']);
  });

  it('a failing chooser and a failing Open With show their text', async () => {
    fake.failures.set('choose_app', 'No application chooser can be shown');
    fake.failures.set('open_with', 'x: not an application');
    await host.open('left', file);
    fake.pickMenuItem('Open With', 'Other…');
    fake.pickMenuItem('Open With', 'Ed (default)');
    await settle();
    expect(flashes.sort()).toEqual(['No application chooser can be shown', 'x: not an application']);
  });
});
