// The update flow: automatic and manual checks, the install with its progress, the
// restart marker, and the two help actions (the problem report and the known-issues
// page). `updaterState` is the one record the footer and the Settings dialog watch.
//
// Every offer the shell hands out is a resource: an offer that stops being the pending
// one (replaced by a newer check, dropped when none is found, or a duplicate returned by
// the install's re-check) is closed, so none is left open in the shell.

import { bridge, type UpdateEvent, type UpdateOffer, type Unlisten } from '../bridge/bridge';
import { errorText } from './errors';
import { page, showFlash } from './page.svelte';
import { prefs } from './prefs.svelte';
import { readKey, removeKeyQuietly, writeKeyQuietly } from './storage';
import { themeById } from './themes';

export const FIRST_CHECK_MS = 2000;
export const CHECK_INTERVAL_MS = 21_600_000;
export const RELAUNCH_KEY = 'ovk-relaunched-for-update';
export const UP_TO_DATE = 'Orvane Kestrune is up to date.';
export const CHECKING = 'Checking for updates…';
export const NO_SUPPORT_ADDRESS = 'No support address is configured in this build';
export const NO_KNOWN_ISSUES = 'No known-issues page is configured in this build';

export interface UpdaterState {
  ready: { version: string } | null;
  busy: boolean;
  percent: number;
  lastCheck: { at: number; result: string } | null;
}

export const updaterState: UpdaterState = $state({ ready: null, busy: false, percent: 0, lastCheck: null });

let pendingUpdate: UpdateOffer | null = null;
let lastAutoCheckAt = 0;
let scheduleStarted = false;
let downloadTotal = 0;
let downloadReceived = 0;

/** The offer the install would use; for tests and the Settings dialog's display. */
export function pendingOffer(): UpdateOffer | null {
  return pendingUpdate;
}

/** Back to a fresh page's state (tests). Open offers are not closed: the shell is gone too. */
export function resetUpdater(): void {
  updaterState.ready = null;
  updaterState.busy = false;
  updaterState.percent = 0;
  updaterState.lastCheck = null;
  pendingUpdate = null;
  lastAutoCheckAt = 0;
  scheduleStarted = false;
  downloadTotal = 0;
  downloadReceived = 0;
}

function record(result: string): void {
  updaterState.lastCheck = { at: Date.now(), result };
}

function closeQuietly(offer: UpdateOffer | null): void {
  if (!offer) return;
  bridge()
    .closeResource(offer.rid)
    .catch(() => {});
}

/** Makes `offer` the pending one, closing the one it replaces. */
function takeOffer(offer: UpdateOffer): void {
  if (pendingUpdate && pendingUpdate.rid !== offer.rid) closeQuietly(pendingUpdate);
  pendingUpdate = offer;
  updaterState.ready = { version: offer.version };
  record(`${offer.version} is ready`);
}

function dropOffer(): void {
  closeQuietly(pendingUpdate);
  pendingUpdate = null;
  updaterState.ready = null;
}

export async function checkForUpdates(userInitiated: boolean): Promise<string> {
  let offer: UpdateOffer | null;
  try {
    offer = await bridge().updateCheck();
  } catch (e) {
    const text = errorText(e);
    record(`could not check: ${text}`);
    return userInitiated ? `Could not check for updates: ${text}` : '';
  }
  if (offer) {
    takeOffer(offer);
    return '';
  }
  dropOffer();
  record('up to date');
  return userInitiated ? UP_TO_DATE : '';
}

export async function runManualCheck(): Promise<void> {
  showFlash(CHECKING);
  showFlash(await checkForUpdates(true));
}

/** Whole-number percentage, halves upwards, held within 0..100. */
export function progressPercent(received: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.max(0, Math.floor((received / total) * 100 + 0.5)));
}

function onInstallEvent(e: UpdateEvent): void {
  if (e.event === 'Started') {
    const len = e.data?.contentLength;
    downloadTotal = typeof len === 'number' && len > 0 ? len : 0;
  } else if (e.event === 'Progress') {
    const chunk = e.data?.chunkLength;
    if (typeof chunk === 'number' && chunk > 0) downloadReceived += chunk;
    updaterState.percent = progressPercent(downloadReceived, downloadTotal);
  }
}

export async function installUpdate(): Promise<string> {
  if (!pendingUpdate) return '';
  updaterState.busy = true;
  updaterState.percent = 0;
  downloadTotal = 0;
  downloadReceived = 0;
  try {
    const fresh = await bridge().updateCheck();
    if (!fresh) {
      dropOffer();
      updaterState.busy = false;
      record('up to date');
      return UP_TO_DATE;
    }
    if (!pendingUpdate || fresh.version !== pendingUpdate.version) takeOffer(fresh);
    else if (fresh.rid !== pendingUpdate.rid) closeQuietly(fresh);
    // The install keeps its own reference: a check that replaces `pendingUpdate` while
    // the download runs does not change what is installed.
    const target = pendingUpdate as UpdateOffer;
    await bridge().updateInstall(target.rid, onInstallEvent);
    writeKeyQuietly(RELAUNCH_KEY, '1');
    await bridge().restart();
    return '';
  } catch (e) {
    updaterState.busy = false;
    return `Update failed: ${errorText(e)}`;
  }
}

export function checkRelaunchMarker(): void {
  if (readKey(RELAUNCH_KEY) !== '1') return;
  removeKeyQuietly(RELAUNCH_KEY);
  bridge()
    .invoke('bring_to_front')
    .catch(() => {});
}

function autoCheck(): void {
  lastAutoCheckAt = Date.now();
  void checkForUpdates(false);
}

function onWake(): void {
  if (typeof document !== 'undefined' && document.visibilityState !== 'visible') return;
  if (Date.now() - lastAutoCheckAt > CHECK_INTERVAL_MS) autoCheck();
}

/** Starts the checks of the page's life; a second call does nothing. */
export function startUpdateSchedule(): Unlisten | void {
  if (scheduleStarted) return;
  scheduleStarted = true;
  const first = setTimeout(autoCheck, FIRST_CHECK_MS);
  const every = setInterval(autoCheck, CHECK_INTERVAL_MS);
  const target = typeof window !== 'undefined' ? window : undefined;
  if (typeof document !== 'undefined') document.addEventListener('visibilitychange', onWake);
  target?.addEventListener('focus', onWake);
  return () => {
    clearTimeout(first);
    clearInterval(every);
    if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', onWake);
    target?.removeEventListener('focus', onWake);
  };
}

/** The problem report's mailto URL; the body lines are the report's fixed form. */
export function problemReportUrl(
  supportAddress: string,
  version: string,
  facts: { platform: string; version: string; arch: string },
  themeName: string,
  flash: string,
): string {
  const subject = `Orvane Kestrune ${version}: problem report`;
  const body = [
    'What happened:',
    '',
    '',
    'What you expected instead:',
    '',
    '',
    '----',
    `Version: ${version}`,
    `System: ${facts.platform} ${facts.version} ${facts.arch}`,
    `Theme: ${themeName}`,
    `Last status line: ${flash === '' ? '(none)' : flash}`,
  ].join('\n');
  return `mailto:${supportAddress}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

export async function reportProblem(): Promise<void> {
  try {
    const b = bridge();
    const links = await b.helpLinks();
    if (links.supportAddress === '') {
      showFlash(NO_SUPPORT_ADDRESS);
      return;
    }
    const version = await b.getVersion();
    const url = problemReportUrl(links.supportAddress, version, b.osFacts(), themeById(prefs.theme).name, page.flashText);
    await b.openUrl(url);
  } catch {
    // no version or no mail handler: the report shows nothing
  }
}

export async function openKnownIssues(): Promise<void> {
  try {
    const b = bridge();
    const links = await b.helpLinks();
    if (links.knownIssuesUrl === '') {
      showFlash(NO_KNOWN_ISSUES);
      return;
    }
    await b.openUrl(links.knownIssuesUrl);
  } catch {
    // no handler for the address: nothing to show
  }
}

/** The footer's notice, or none while nothing is offered. */
export function noticeText(s: UpdaterState): { text: string; button: boolean } | null {
  if (!s.ready) return null;
  if (s.busy) return { text: `Updating to ${s.ready.version}… ${s.percent}%`, button: false };
  return { text: `${s.ready.version} is ready. `, button: true };
}

/** The footer's "Restart to update": runs the install and shows what it reports. */
export async function restartToUpdate(): Promise<void> {
  const message = await installUpdate();
  if (message !== '') showFlash(message);
}

/** Puts the flow's entry points where the start sequence, the menu and Settings find them. */
export function installUpdaterHooks(hooks: import('./start').PageHooks): void {
  hooks.checkForUpdates = checkForUpdates;
  hooks.runManualCheck = runManualCheck;
  hooks.installUpdate = installUpdate;
  hooks.checkRelaunchMarker = checkRelaunchMarker;
  hooks.startUpdateSchedule = startUpdateSchedule;
  hooks.reportProblem = reportProblem;
  hooks.openKnownIssues = openKnownIssues;
}
