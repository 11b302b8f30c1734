// The photo rescue view's state and flows: the bridge start, the pairing token, the
// autostart box, the progress figures and the table of library items with approvals.
// The view reads the core's state every two seconds; the last answer to arrive wins.

import type { HelpLinks } from '../bridge/bridge';
import { errorText } from './errors';

export const REFRESH_MS = 2000;
export const COPIED_MS = 1500;
export const ROW_HEIGHT = 26;

export const STARTING = 'Starting...';
export const ONLY_VERIFIED = 'Only items with a verified local copy can be approved.';
export const START_HINT =
  'Opens a listener on 127.0.0.1 only, so the companion extension can talk to this app. Nothing on your network can reach it.';
export const EMPTY_TEXT =
  'No inventory yet. Follow the numbered steps above: the table fills in once the extension scans your library.';
export const FOOTER_TEXT =
  'Order is enforced: an item is only deletable after its download verifies here. ↑↓ move · Space approves · Esc closes';
export const OPENED_FLASH = 'Showing your Photos library.';

export interface BridgeInfo {
  running: boolean;
  port: number;
  token: string;
  auto_discoverable: boolean;
}

export interface RescueTotals {
  total: number;
  verified: number;
  failed: number;
  bytes_verified: number;
  bytes_deleted: number;
}

export type ItemState = 'pending' | 'queued' | 'verified' | 'failed' | 'deleted';

export interface RescueItem {
  media_key: string;
  label: string;
  size_text: string;
  size_bytes: number;
  state: ItemState | null;
  approved: boolean;
  verdict: string;
  detail: string;
}

/** The folder the bridge accepts downloads from, as rescue_download_folder answers. */
export interface DownloadFolder {
  folder: string;
  chosen: string;
  fell_back: boolean;
}

export const PICK_DOWNLOADS_TITLE = 'The folder your browser saves downloads to';
export const CHANGE_FOLDER = 'Change…';
export const acceptingText = (folder: string) => `Downloads are accepted from ${folder}`;
export const fellBackText = (chosen: string) =>
  `${chosen}: no longer there, so downloads are accepted from the default folder again.`;

/** The addresses the steps name. */
export type RescueLinks = Pick<HelpLinks, 'extensionArchive' | 'extensionsPage' | 'photosSite'>;

export const listeningText = (port: number) => `Listening on 127.0.0.1:${port}. Paste the token into the extension.`;
export const runningText = (port: number) => `Bridge running on 127.0.0.1:${port}`;
export const approveAllLabel = (n: number) => `Approve ${n} verified for deletion`;
export const approvedText = (n: number) => `Approved ${n} verified ${n === 1 ? 'item' : 'items'} for deletion.`;
export const autostartText = (on: boolean) =>
  on ? 'The bridge will start with the app.' : 'The bridge will not start automatically; you will start it here.';
/** The warning for a port the extension does not probe, split around the port. */
export const PORT_WARNING = [
  'The usual ports were busy, so the extension cannot find this app on its own. Enter port ',
  ' in the extension alongside the token.',
] as const;

/** Largest first; items of equal size keep the core's order. */
export function sortRows(items: readonly RescueItem[]): RescueItem[] {
  return items.map((item, i) => ({ item, i })).sort((a, b) => b.item.size_bytes - a.item.size_bytes || a.i - b.i).map((x) => x.item);
}

export function approvableKeys(items: readonly RescueItem[]): string[] {
  return items.filter((i) => i.state === 'verified' && !i.approved).map((i) => i.media_key);
}

/** The text of an item's State column. */
export function stateTag(item: RescueItem): string {
  switch (item.state) {
    case 'deleted':
      return 'deleted';
    case 'failed':
      return item.verdict !== '' ? item.verdict : 'failed';
    case 'verified':
      return item.approved ? 'approved' : 'verified';
    case 'queued':
      return 'queued';
    default:
      return 'pending';
  }
}

/** The colour of an item's State column. */
export function stateTone(item: RescueItem): 'success' | 'danger' | 'muted' | 'normal' {
  if (item.state === 'verified') return 'success';
  if (item.state === 'failed') return 'danger';
  if (item.state === 'deleted') return 'muted';
  return 'normal';
}

export const itemName = (item: RescueItem) => (item.label !== '' ? item.label : item.media_key);

export function itemSize(item: RescueItem, formatSize: (bytes: number) => string): string {
  return item.size_text !== '' ? item.size_text : formatSize(item.size_bytes);
}

/** The cursor after an arrow key; it stops at the first and the last row. */
export function movedCursor(cursor: number, key: 'ArrowUp' | 'ArrowDown', count: number): number {
  if (count === 0) return 0;
  const next = key === 'ArrowDown' ? cursor + 1 : cursor - 1;
  return Math.min(count - 1, Math.max(0, next));
}

export interface RescueDeps {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  helpLinks(): Promise<RescueLinks>;
  writeClipboard(text: string): Promise<void>;
  pickFolder(title: string, folder: string): Promise<string | null>;
  onclose(): void;
}

const STOPPED: BridgeInfo = { running: false, port: 0, token: '', auto_discoverable: true };

export class RescueViewModel {
  bridge = $state.raw<BridgeInfo>(STOPPED);
  items = $state.raw<RescueItem[]>([]);
  summary = $state.raw<RescueTotals | null>(null);
  cursor = $state(0);
  status = $state('');
  busy = $state(false);
  tokenCopied = $state(false);
  autostart = $state(true);
  downloads = $state.raw<DownloadFolder | null>(null);
  /** Why the core did not load the rescue file; '' when it did. */
  fileProblem = $state('');
  links = $state.raw<RescueLinks>({ extensionArchive: '', extensionsPage: '', photosSite: '' });

  readonly rows = $derived(sortRows(this.items));
  readonly approvable = $derived(approvableKeys(this.items));

  private alive = false;
  private reading: Promise<void> | undefined;
  private timer: ReturnType<typeof setInterval> | undefined;
  private copiedTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly deps: RescueDeps) {}

  /** Starts the view's reads; the answer stops them. */
  open(): () => void {
    this.alive = true;
    this.deps.invoke<boolean>('rescue_autostart').then(
      (on) => {
        if (this.alive) this.autostart = on;
      },
      () => {},
    );
    this.deps.invoke<DownloadFolder>('rescue_download_folder').then(
      (d) => {
        if (this.alive) this.downloads = d;
      },
      () => {},
    );
    this.deps.helpLinks().then(
      (l) => {
        if (this.alive && l) this.links = l;
      },
      () => {},
    );
    void this.refresh();
    this.timer = setInterval(() => void this.refresh(), REFRESH_MS);
    return () => {
      this.alive = false;
      clearInterval(this.timer);
      clearTimeout(this.copiedTimer);
    };
  }

  /**
   * One read of the items, the summary and the bridge; a failure keeps the last good state.
   * A read still on its way when the next is due stands for it: a large library's items
   * take longer than the interval to come, and reads piling up would never catch up.
   */
  async refresh(): Promise<void> {
    if (this.reading) return this.reading;
    this.reading = this.read().finally(() => (this.reading = undefined));
    return this.reading;
  }

  private async read(): Promise<void> {
    this.deps.invoke<string | null>('rescue_file_problem').then(
      (p) => {
        if (this.alive) this.fileProblem = p ?? '';
      },
      () => {},
    );
    try {
      const [items, summary, bridge] = await Promise.all([
        this.deps.invoke<RescueItem[]>('rescue_items'),
        this.deps.invoke<RescueTotals>('rescue_summary'),
        this.deps.invoke<BridgeInfo>('rescue_bridge_info'),
      ]);
      if (!this.alive) return;
      this.items = items;
      this.summary = summary;
      this.bridge = bridge;
      if (this.cursor >= items.length) this.cursor = Math.max(0, items.length - 1);
    } catch (e) {
      if (this.alive) this.status = errorText(e);
    }
  }

  async startBridge(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.status = STARTING;
    try {
      const info = await this.deps.invoke<BridgeInfo>('rescue_bridge_start');
      this.bridge = info;
      this.status = listeningText(info.port);
    } catch (e) {
      this.status = errorText(e);
    } finally {
      this.busy = false;
    }
  }

  async copyToken(): Promise<void> {
    try {
      await this.deps.writeClipboard(this.bridge.token);
    } catch {
      return;
    }
    this.tokenCopied = true;
    clearTimeout(this.copiedTimer);
    this.copiedTimer = setTimeout(() => (this.tokenCopied = false), COPIED_MS);
  }

  /** Saves the flag; one that could not be saved goes back, and the status says why. */
  async setAutostart(on: boolean): Promise<void> {
    this.autostart = on;
    try {
      await this.deps.invoke('rescue_set_autostart', { autostart: on });
    } catch (e) {
      this.autostart = !on;
      this.status = errorText(e);
      return;
    }
    this.status = autostartText(on);
  }

  /** The chooser, then the folder chosen kept as the one downloads are accepted from. */
  async changeDownloadFolder(): Promise<void> {
    let picked: string | null;
    try {
      picked = await this.deps.pickFolder(PICK_DOWNLOADS_TITLE, this.downloads?.folder ?? '');
    } catch (e) {
      this.status = errorText(e);
      return;
    }
    if (picked === null) return;
    try {
      this.downloads = await this.deps.invoke<DownloadFolder>('rescue_set_download_folder', { path: picked });
    } catch (e) {
      this.status = errorText(e);
    }
  }

  async approveAll(): Promise<void> {
    const keys = this.approvable;
    if (keys.length === 0 || this.busy) return;
    this.busy = true;
    try {
      const n = await this.deps.invoke<number>('rescue_approve', { mediaKeys: keys, approved: true });
      this.status = approvedText(n);
      await this.refresh();
    } catch (e) {
      this.status = errorText(e);
    } finally {
      this.busy = false;
    }
  }

  /** Approves the row's item, or withdraws its approval. */
  async toggle(index: number): Promise<void> {
    const item = this.rows[index];
    if (!item) return;
    if (item.state !== 'verified' && !item.approved) {
      this.status = ONLY_VERIFIED;
      return;
    }
    try {
      await this.deps.invoke('rescue_approve', { mediaKeys: [item.media_key], approved: !item.approved });
    } catch (e) {
      this.status = errorText(e);
      return;
    }
    await this.refresh();
  }

  /**
   * A key pressed anywhere in the window; answers true when its default action is to be
   * cancelled. Space is the cursor row's wherever the focus is; Enter is left to the
   * focused button.
   */
  handleKey(key: string): boolean {
    switch (key) {
      case 'Escape':
        this.deps.onclose();
        return true;
      case 'ArrowDown':
      case 'ArrowUp':
        this.cursor = movedCursor(this.cursor, key, this.rows.length);
        return true;
      case ' ':
        void this.toggle(this.cursor);
        return true;
      default:
        return false;
    }
  }
}
