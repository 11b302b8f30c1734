// The page's start sequence and the listeners and timers that run for its whole
// life. Flows owned elsewhere (updates, the relaunch check, transfers) plug in
// through `PageHooks`; a hook that is not installed is simply not run.

import type { Bridge, Unlisten } from '../bridge/bridge';
import { favourites, loadFavourites, toggleFavourite } from './favourites.svelte';
import { joinPath } from './paths';
import { loadPreferences } from './prefs.svelte';
import { RescuePoll, type RescueSummary } from './rescuePoll';
import { loadSessionPaths, type SessionPaths } from './session';

export const PHOTOS_REFRESH_MS = 4000;
export const RESCUE_POLL_MS = 3000;

/** What the start sequence needs of a panel. */
export interface StartPanel {
  getPath(): string;
  navigate(path: string, fromHistory?: boolean, quiet?: boolean): Promise<boolean>;
  refresh(quiet?: boolean): Promise<boolean>;
  isShowingPhotos(): boolean;
}

/** Entry points of flows built by other parts of the page. */
export interface PageHooks {
  checkRelaunchMarker?(): void;
  /** The update flow's operations (installed by the updater module). */
  checkForUpdates?(userInitiated: boolean): Promise<string>;
  runManualCheck?(): Promise<void> | void;
  installUpdate?(): Promise<string>;
  reportProblem?(): Promise<void> | void;
  openKnownIssues?(): Promise<void> | void;
  /** Edit > Select All (and Ctrl+A, its shortcut). */
  selectAll?(): void;
  startUpdateSchedule?(): Unlisten | void;
  onTransferProgress?(payload: unknown): void;
  onTransferDone?(payload: unknown): void;
  /** The context menu of a panel's right-click. */
  openContextMenu?(side: 'left' | 'right', request: import('./panel.svelte').ContextRequest): void;
  /** Dialogs and overlays built by other parts of the page; until installed they open nothing. */
  openViewer?(request: { path: string; name: string; size: number; ext: string }): void;
  openSettings?(): void;
  openBookmarks?(): void;
  openConnections?(): void;
  openRescue?(): void;
}

export const pageHooks: PageHooks = {};

export interface StartDeps {
  bridge: Bridge;
  hooks: PageHooks;
  /** Creates the two panels; runs after the preferences are loaded. */
  createPanels(): { left: StartPanel; right: StartPanel };
  setHomePath(p: string): void;
  setAppVersion(v: string): void;
  showFlash(text: string): void;
}

async function openFirstFolder(panel: StartPanel, saved: string | undefined, home: string): Promise<void> {
  if (panel.getPath() !== '') return;
  if (saved && (await panel.navigate(saved))) return;
  await panel.navigate(home);
}

/** Runs the start sequence; resolves with the function that takes the page down. */
export function startPage(deps: StartDeps): { stop: () => void; ready: Promise<void> } {
  loadFavourites();
  loadPreferences();
  const { left, right } = deps.createPanels();
  deps.hooks.checkRelaunchMarker?.();
  deps.bridge.getVersion().then(deps.setAppVersion, () => {});
  const saved: SessionPaths | undefined = loadSessionPaths();

  const ready = deps.bridge.invoke<string>('start_path').then(async (home) => {
    deps.setHomePath(home);
    await openFirstFolder(left, saved?.left, home);
    await openFirstFolder(right, saved?.right, home);
    if (favourites.list.length === 0 && home !== '') {
      toggleFavourite(joinPath(home, 'Desktop'));
      toggleFavourite(home);
    }
  });

  const stops: Array<() => void> = [];
  const subscribe = (event: string, handler: (payload: unknown) => void) => {
    deps.bridge.listen<unknown>(event, (e) => handler(e.payload)).then(
      (un) => stops.push(un),
      () => {},
    );
  };
  subscribe('menu', (id) => {
    if (id === 'check-updates') void deps.hooks.runManualCheck?.();
    else if (id === 'report-problem') void deps.hooks.reportProblem?.();
    else if (id === 'known-issues') void deps.hooks.openKnownIssues?.();
    else if (id === 'select-all') deps.hooks.selectAll?.();
  });
  const stopUpdates = deps.hooks.startUpdateSchedule?.();
  if (stopUpdates) stops.push(stopUpdates);
  subscribe('transfer-progress', (p) => deps.hooks.onTransferProgress?.(p));
  subscribe('transfer-done', (p) => deps.hooks.onTransferDone?.(p));

  const photos = setInterval(() => {
    for (const p of [left, right]) if (p.isShowingPhotos()) void p.refresh(true);
  }, PHOTOS_REFRESH_MS);
  const poll = new RescuePoll();
  const rescue = setInterval(() => {
    deps.bridge.invoke<RescueSummary>('rescue_summary').then(
      (s) => {
        const out = poll.take(s);
        if (out.flash) deps.showFlash(out.flash);
        if (out.refresh) for (const p of [left, right]) void p.refresh(true);
      },
      () => {},
    );
  }, RESCUE_POLL_MS);

  return {
    ready,
    stop: () => {
      clearInterval(photos);
      clearInterval(rescue);
      for (const s of stops.splice(0)) s();
    },
  };
}
