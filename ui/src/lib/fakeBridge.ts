// A scriptable bridge for page tests: an in-memory folder tree answers `list_dir`
// and `dir_size`, answers can be delayed (with the page's own timers, so a test
// clock drives them) or failed, every call is recorded, and events can be emitted.

import type { Bridge, CoreEvent, HelpLinks, MenuItemSpec, OsFacts, Unlisten, UpdateEvent, UpdateOffer } from '../bridge/bridge';
import { BLANK_ENTRY, type DirSize, type Entry, type Listing } from './listing';
import { type ColumnListing, type FirstScreenAnswer } from './listingColumns';
import { ROW_COLUMNS } from './rowFields';
import { collationLocale, makeNameCollation } from './collate';
import { firstRowsOf, keepFirstRows } from './columns';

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
  /** The update server as the fake plays it: a step per check, taken in order (the last repeats). */
  updater = new FakeUpdater();
  helpLinksValue: HelpLinks = {
    supportAddress: 'support@example.org',
    knownIssuesUrl: 'https://example.org/known-issues',
    extensionArchive: 'example.org/rescue-extension.zip',
    extensionsPage: 'browser://extensions',
    photosSite: 'photos.example.org',
  };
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
        const listing = structuredClone(f);
        const asked = args.first_rows as Record<string, unknown> | undefined;
        const places = asked && firstScreenPlaces(listing, asked);
        if (places) keepFirstRows(listing, Int32Array.from(places.at));
        return listing;
      }
      case 'dir_size': {
        const s = this.dirSizes.get(path);
        if (!s) throw `${path}: No such file or directory (os error 2)`;
        return s;
      }
      case 'list_first_screen': {
        const f = this.folders.get(path);
        if (!f) throw `${path}: No such file or directory (os error 2)`;
        return firstScreenOf(structuredClone(f), args);
      }
      case 'temp_extract':
        return path;
      case 'rescue_file_problem':
        return null;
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
  mediaUrl(path: string): string {
    return this.assetUrl(path);
  }
  closeResource(rid: number): Promise<void> {
    // One resource table, as in the shell: an id is either a menu or an update offer.
    if (this.menus.some((m) => m.rid === rid)) {
      this.closedMenus.push(rid);
      return Promise.resolve();
    }
    this.calls.push({ command: 'shell:close_resource', args: { rid } });
    return this.updater.close(rid);
  }
  updateCheck(): Promise<UpdateOffer | null> {
    this.calls.push({ command: 'shell:update_check', args: {} });
    return this.updater.check();
  }
  updateInstall(rid: number, onEvent: (e: UpdateEvent) => void): Promise<void> {
    this.calls.push({ command: 'shell:update_install', args: { rid } });
    return this.updater.install(rid, onEvent);
  }
  helpLinks(): Promise<HelpLinks> {
    return Promise.resolve({ ...this.helpLinksValue });
  }
  /** What the folder chooser answers next, as the user's choice; null: cancelled. */
  pickedFolder: string | null = null;
  pickFolder(title: string, folder?: string): Promise<string | null> {
    this.calls.push({ command: 'shell:pick_folder', args: { title, folder } });
    return Promise.resolve(this.pickedFolder);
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
  restartFailure: string | undefined;
  restart(): Promise<void> {
    this.opened.push('restart');
    return this.restartFailure === undefined ? Promise.resolve() : Promise.reject(this.restartFailure);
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
  return { ...BLANK_ENTRY, name, ext, is_dir: isDir, size: isDir ? 0 : size, mtime_ms: mtime, hidden: name.startsWith('.') };
}

const fakeNames = makeNameCollation(collationLocale());

/**
 * The core's choice for `list_first_screen`, made the plain way: every group's
 * entries (the folders apart when asked; the rest by extension when asked, else as
 * one group) fully sorted by name in the group's direction, ties by listing
 * position, and each group's first `rows` kept, in listing order. Names the ASCII
 * table cannot order, or fewer entries than `min_count`, give no first screen.
 */
export function firstScreenOf(folder: Listing, args: Record<string, unknown>): FirstScreenAnswer {
  const places = firstScreenPlaces(folder, args);
  if (!places) return { first: false };
  const kept = new Set(places.at);
  const listing = { ...folder, entries: folder.entries.filter((_, i) => kept.has(i)) };
  return { first: true, shown: places.shown, listing };
}

/** The places of those entries in the folder, rising, as list_dir's `first_rows` gives them. */
export function firstScreenPlaces(folder: Listing, args: Record<string, unknown>): { shown: number; at: number[] } | undefined {
  const rows = Number(args.rows);
  const entries = folder.entries;
  if (entries.length < Number(args.min_count)) return undefined;
  const shownAt = entries.map((_, i) => i).filter((i) => args.show_hidden === true || !entries[i].hidden);
  if (shownAt.some((i) => !/^[\x20-\x7e]*$/.test(entries[i].name))) return undefined;
  const groups = new Map<string, number[]>();
  for (const i of shownAt) {
    const e = entries[i];
    const group = args.dirs_first === true && e.is_dir ? '/' : args.by_ext === true ? e.ext : '';
    const members = groups.get(group);
    if (members) members.push(i);
    else groups.set(group, [i]);
  }
  const kept: number[] = [];
  for (const [group, at] of groups) {
    const dir = (group === '/' ? args.folders_desc : args.files_desc) === true ? -1 : 1;
    at.sort((a, b) => dir * fakeNames.compare(entries[a].name, entries[b].name) || a - b);
    kept.push(...at.slice(0, rows));
  }
  return { shown: shownAt.length, at: kept.sort((a, b) => a - b) };
}

/** One answer of the fake update server: a version offered, none, or a failure text. */
export type FakeCheck = { version: string } | null | { error: string };

/** How the fake install goes: the events it sends, then success or a failure text. */
export interface FakeInstall {
  contentLength?: number;
  chunks: number[];
  error?: string;
  /** Milliseconds between events (page timers, so a test clock drives them). */
  stepMs?: number;
}

/** The fake's updater: checks hand out offers as numbered resources, and every one is tracked until closed. */
export class FakeUpdater {
  checks: FakeCheck[] = [null];
  installPlan: FakeInstall = { contentLength: 100, chunks: [100] };
  checkDelayMs = 0;
  readonly open = new Set<number>();
  readonly installed: string[] = [];
  private nextRid = 100;
  private checkCount = 0;
  private offers = new Map<number, string>();

  check(): Promise<UpdateOffer | null> {
    const step = this.checks[Math.min(this.checkCount, this.checks.length - 1)] ?? null;
    this.checkCount++;
    return new Promise((resolve, reject) => {
      const answer = () => {
        if (step && 'error' in step) return reject(step.error);
        if (!step) return resolve(null);
        const rid = this.nextRid++;
        this.open.add(rid);
        this.offers.set(rid, step.version);
        resolve({ rid, version: step.version, currentVersion: '0.9.19' });
      };
      if (this.checkDelayMs > 0) setTimeout(answer, this.checkDelayMs);
      else queueMicrotask(answer);
    });
  }

  close(rid: number): Promise<void> {
    if (!this.open.delete(rid)) return Promise.reject(`unknown resource ${rid}`);
    return Promise.resolve();
  }

  /** Like the shell, the install holds its own reference: closing the offer meanwhile stops nothing. */
  install(rid: number, onEvent: (e: UpdateEvent) => void): Promise<void> {
    const version = this.offers.get(rid);
    if (version === undefined || !this.open.has(rid)) return Promise.reject(`unknown resource ${rid}`);
    const plan = this.installPlan;
    const steps: Array<() => void> = [];
    steps.push(() => onEvent({ event: 'Started', data: plan.contentLength === undefined ? {} : { contentLength: plan.contentLength } }));
    for (const c of plan.chunks) steps.push(() => onEvent({ event: 'Progress', data: { chunkLength: c } }));
    if (plan.error === undefined) steps.push(() => onEvent({ event: 'Finished' }));
    return new Promise((resolve, reject) => {
      let i = 0;
      const next = () => {
        if (i < steps.length) {
          steps[i++]();
          if (plan.stepMs) setTimeout(next, plan.stepMs);
          else queueMicrotask(next);
          return;
        }
        if (plan.error !== undefined) return reject(plan.error);
        this.installed.push(version);
        resolve();
      };
      next();
    });
  }
}

/**
 * A listing in the columns form the core's page transports answer with (names without
 * slashes, each column as a plain array), written from the decoder's table of row fields.
 */
export function columnsOf(l: Listing): ColumnListing {
  const entries = l.entries;
  const n = entries.length;
  const out: ColumnListing = {
    path: l.path, parent: l.parent, walk_ms: l.walk_ms, free_bytes: l.free_bytes, total_bytes: l.total_bytes,
    count: n, names: '', exts: [],
  };
  for (const f of ROW_COLUMNS) {
    const value = (e: Entry) => (e as unknown as Record<string, unknown>)[f.field];
    switch (f.wire) {
      case 'name':
        out[f.column] = entries.map((e) => e.shown ?? e.name).join('/');
        break;
      case 'exact': {
        const exact: Record<string, string> = {};
        entries.forEach((e, i) => {
          if (e.shown !== undefined) exact[i] = e.name;
        });
        if (Object.keys(exact).length > 0) out[f.column] = exact;
        break;
      }
      case 'text': {
        const texts = [...new Set(entries.map(value))];
        out[`${f.column}s`] = texts;
        out[f.column] = entries.map((e) => texts.indexOf(value(e)));
        break;
      }
      case 'number':
        out[f.column] = entries.map(value);
        break;
      case 'steps': {
        let before = 0;
        out[`${f.column}_steps`] = entries.map((e) => {
          const now = value(e) as number;
          const step = now - before;
          before = now;
          return step;
        });
        break;
      }
      case 'flag': {
        const flags = (out[f.column] as number[] | undefined) ?? new Array<number>(n).fill(0);
        entries.forEach((e, i) => {
          if (value(e)) flags[i] |= f.bit as number;
        });
        out[f.column] = flags;
        break;
      }
    }
  }
  const first = firstRowsOf(l);
  if (first) out.first_rows = Array.from(first);
  return out;
}
