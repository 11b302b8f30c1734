// A scriptable bridge for page tests: an in-memory folder tree answers `list_dir`
// and `dir_size`, answers can be delayed (with the page's own timers, so a test
// clock drives them) or failed, every call is recorded, and events can be emitted.

import type { Bridge, CoreEvent, MenuItemSpec, OsFacts, Unlisten } from './bridge';
import type { DirSize, Entry, Listing } from '../lib/listing';

// The fake answers with the same records the core encodes.
export type FakeEntry = Entry;
export type FakeFolder = Listing;

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeBridge implements Bridge {
  home = '/home/me';
  folders = new Map<string, FakeFolder>();
  dirSizes = new Map<string, DirSize>();
  /** Milliseconds before the answer for a given "command path" (or "command") arrives. */
  delays = new Map<string, number>();
  failures = new Map<string, string>();
  handlers = new Map<string, Handler>();
  calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  opened: string[] = [];
  /** Every menu the page created, with the items as it passed them; `closed` and `shown` list ids. */
  menus: Array<{ rid: number; items: MenuItemSpec[] }> = [];
  closedMenus: number[] = [];
  shownMenus: number[] = [];
  /** Set to make `menuNew` (or `menuPopup`) fail with this text. */
  menuFailure: { op: 'menuNew' | 'menuPopup'; text: string } | null = null;
  private nextMenu = 1;
  private listeners = new Map<string, Set<(e: CoreEvent<unknown>) => void>>();
  private eventId = 0;

  /** Adds a folder; entries are given as names, a trailing "/" marks a folder. */
  addFolder(path: string, parent: string | null, names: string[], extra: Partial<FakeFolder> = {}): void {
    const entries = names.map((n) => fakeEntry(n));
    this.folders.set(path, { path, parent, entries, walk_ms: 1, free_bytes: null, total_bytes: null, ...extra });
  }

  invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ command, args });
    const path = typeof args.path === 'string' ? args.path : '';
    const key = path ? `${command} ${path}` : command;
    const delay = this.delays.get(key) ?? this.delays.get(command) ?? 0;
    const failure = this.failures.get(key);
    return new Promise<T>((resolve, reject) => {
      const answer = () => {
        try {
          if (failure !== undefined) throw failure;
          resolve(this.answer(command, args) as T);
        } catch (e) {
          reject(e);
        }
      };
      if (delay > 0) setTimeout(answer, delay);
      else queueMicrotask(answer);
    });
  }

  private answer(command: string, args: Record<string, unknown>): unknown {
    const custom = this.handlers.get(command);
    if (custom) return custom(args);
    const path = String(args.path ?? '');
    switch (command) {
      case 'start_path':
        return this.home;
      case 'list_dir': {
        const f = this.folders.get(path);
        if (!f) throw `${path}: No such file or directory (os error 2)`;
        return structuredClone(f);
      }
      case 'dir_size': {
        const s = this.dirSizes.get(path);
        if (!s) throw `${path}: No such file or directory (os error 2)`;
        return s;
      }
      case 'temp_extract':
        return path;
      case 'rescue_summary':
        return { revision: 0, total: 0, pending: 0, queued: 0, verified: 0, failed: 0, deleted: 0, bytes_verified: 0, bytes_deleted: 0 };
      default:
        throw `Command ${command} not found`;
    }
  }

  listen<T>(event: string, handler: (e: CoreEvent<T>) => void): Promise<Unlisten> {
    const set = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, set);
    const h = handler as (e: CoreEvent<unknown>) => void;
    set.add(h);
    return Promise.resolve(() => set.delete(h));
  }

  emit(event: string, payload: unknown): void {
    for (const h of this.listeners.get(event) ?? []) h({ event, id: ++this.eventId, payload });
  }

  assetUrl(path: string): string {
    return 'asset://localhost/' + encodeURIComponent(path);
  }
  closeResource(rid: number): Promise<void> {
    this.closedMenus.push(rid);
    return Promise.resolve();
  }
  openUrl(url: string): Promise<void> {
    this.opened.push(url);
    return Promise.resolve();
  }
  openPath(path: string): Promise<void> {
    this.opened.push(path);
    return Promise.resolve();
  }
  revealItemInDir(): Promise<void> {
    return Promise.resolve();
  }
  menuNew(items: MenuItemSpec[]): Promise<number> {
    if (this.menuFailure?.op === 'menuNew') return Promise.reject(this.menuFailure.text);
    const rid = this.nextMenu++;
    this.menus.push({ rid, items });
    return Promise.resolve(rid);
  }
  menuPopup(rid: number): Promise<void> {
    if (this.menuFailure?.op === 'menuPopup') return Promise.reject(this.menuFailure.text);
    this.shownMenus.push(rid);
    return Promise.resolve();
  }
  /** The last menu's items as lines: "---" a separator, "[off] " before a disabled item, " »" after a submenu. */
  lastMenuLines(): string[] {
    return menuLines(this.menus.at(-1)?.items ?? []);
  }
  /**
   * Picks an item of the last menu as the user would: `texts` names it, through its
   * submenus ("Open With", "Other…"). Throws when it is missing or disabled.
   */
  pickMenuItem(...texts: string[]): void {
    let items = this.menus.at(-1)?.items ?? [];
    for (const [i, text] of texts.entries()) {
      const found = items.find((it) => 'text' in it && it.text === text);
      if (!found) throw new Error(`no menu item ${texts.slice(0, i + 1).join(' > ')}`);
      if ('items' in found) {
        items = found.items;
        continue;
      }
      if (!('action' in found) || i !== texts.length - 1) throw new Error(`${text} is no submenu`);
      if (found.enabled === false) throw new Error(`${text} is disabled`);
      found.action();
      return;
    }
    throw new Error(`${texts.join(' > ')} is a submenu`);
  }
  getVersion(): Promise<string> {
    return Promise.resolve('0.9.19');
  }
  exit(code = 0): Promise<void> {
    this.opened.push(`exit:${code}`);
    return Promise.resolve();
  }
  restart(): Promise<void> {
    this.opened.push('restart');
    return Promise.resolve();
  }
  osFacts(): OsFacts {
    return { platform: 'linux', version: '12', arch: 'x86_64' };
  }
}

export function menuLines(items: MenuItemSpec[]): string[] {
  return items.map((i) => {
    if ('item' in i) return '---';
    if ('items' in i) return `${i.text} »`;
    return `${i.enabled === false ? '[off] ' : ''}${i.text}`;
  });
}

export function fakeEntry(spec: string, size = 0, mtime = 0): FakeEntry {
  const isDir = spec.endsWith('/');
  const name = isDir ? spec.slice(0, -1) : spec;
  const dot = name.lastIndexOf('.');
  const ext = !isDir && dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  return { name, ext, is_dir: isDir, size: isDir ? 0 : size, mtime_ms: mtime, hidden: name.startsWith('.') };
}
