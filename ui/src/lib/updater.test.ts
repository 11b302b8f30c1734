import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../bridge/bridge';
import { FakeBridge, type FakeInstall } from './fakeBridge';
import { page } from './page.svelte';
import { prefs, resetPreferences } from './prefs.svelte';
import { MemoryStore, setStore } from './storage';
import {
  checkForUpdates,
  checkRelaunchMarker,
  installUpdate,
  noticeText,
  openKnownIssues,
  pendingOffer,
  problemReportUrl,
  progressPercent,
  reportProblem,
  resetUpdater,
  runManualCheck,
  startUpdateSchedule,
  updaterState,
} from './updater.svelte';

let fake: FakeBridge;
let mem: MemoryStore;

beforeEach(() => {
  fake = new FakeBridge();
  setBridge(fake);
  mem = new MemoryStore();
  setStore(mem);
  resetPreferences();
  resetUpdater();
  page.flashText = '';
});

afterEach(() => {
  // Whatever happened, the shell holds at most the one offer the page still keeps.
  const kept = pendingOffer();
  expect([...fake.updater.open]).toEqual(kept ? [kept.rid] : []);
  setStore(undefined);
  vi.useRealTimers();
});

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('checks', () => {
  it('a manual check that finds an update clears the flash and offers a restart', async () => {
    fake.updater.checks = [{ version: '0.9.20' }];
    await runManualCheck();
    expect(page.flashText).toBe('');
    expect(updaterState.lastCheck?.result).toBe('0.9.20 is ready');
    expect(noticeText(updaterState)).toEqual({ text: '0.9.20 is ready. ', button: true });
  });

  it.each([
    [true, 'Orvane Kestrune is up to date.'],
    [false, ''],
  ])('no update (user %s) answers %j and records up to date', async (user, message) => {
    expect(await checkForUpdates(user)).toBe(message);
    expect(updaterState.lastCheck?.result).toBe('up to date');
    expect(updaterState.ready).toBeNull();
  });

  it('a failed check keeps the offer and says why only when asked', async () => {
    fake.updater.checks = [{ version: '0.9.20' }, { error: 'offline' }];
    await checkForUpdates(false);
    expect(await checkForUpdates(false)).toBe('');
    fake.updater.checks = [{ error: 'offline' }];
    expect(await checkForUpdates(true)).toBe('Could not check for updates: offline');
    expect(updaterState.lastCheck?.result).toBe('could not check: offline');
    expect(updaterState.ready).toEqual({ version: '0.9.20' });
    expect(pendingOffer()?.version).toBe('0.9.20');
  });

  it('an offer replaced by a later check, or dropped when none is found, is closed', async () => {
    fake.updater.checks = [{ version: '0.9.20' }, { version: '0.9.21' }, null];
    await checkForUpdates(false);
    await checkForUpdates(false);
    expect(fake.updater.open.size).toBe(1);
    expect(updaterState.ready).toEqual({ version: '0.9.21' });
    await checkForUpdates(false);
    expect(fake.updater.open.size).toBe(0);
    expect(updaterState.ready).toBeNull();
  });
});

describe('install', () => {
  it('does nothing without an offer', async () => {
    expect(await installUpdate()).toBe('');
    expect(fake.calls.filter((c) => c.command === 'shell:update_check')).toHaveLength(0);
  });

  it('installs the offer, stores the marker and restarts', async () => {
    fake.updater.checks = [{ version: '0.9.20' }];
    fake.updater.installPlan = { contentLength: 4, chunks: [1, 1, 2] };
    await checkForUpdates(false);
    expect(await installUpdate()).toBe('');
    expect(fake.updater.installed).toEqual(['0.9.20']);
    expect(updaterState.percent).toBe(100);
    expect(mem.map.get('ovk-relaunched-for-update')).toBe('1');
    expect(fake.opened).toContain('restart');
  });

  it('a withdrawn update says up to date and removes the notice', async () => {
    fake.updater.checks = [{ version: '0.9.20' }, null];
    await checkForUpdates(false);
    expect(await installUpdate()).toBe('Orvane Kestrune is up to date.');
    expect(updaterState.ready).toBeNull();
    expect(updaterState.busy).toBe(false);
    expect(fake.updater.installed).toEqual([]);
  });

  it('a still newer version is installed instead', async () => {
    fake.updater.checks = [{ version: '0.9.20' }, { version: '0.9.21' }];
    await checkForUpdates(false);
    await installUpdate();
    expect(fake.updater.installed).toEqual(['0.9.21']);
    expect(updaterState.ready).toEqual({ version: '0.9.21' });
  });

  it('the same version again keeps the first offer and closes the duplicate', async () => {
    fake.updater.checks = [{ version: '0.9.20' }];
    await checkForUpdates(false);
    const first = pendingOffer()?.rid;
    await installUpdate();
    expect(pendingOffer()?.rid).toBe(first);
  });

  it('no content length keeps the percentage at 0', async () => {
    fake.updater.checks = [{ version: '0.9.20' }];
    fake.updater.installPlan = { chunks: [10, 10], error: 'stop here' };
    await checkForUpdates(false);
    const seen: number[] = [];
    const run = installUpdate();
    for (let i = 0; i < 10; i++) {
      seen.push(updaterState.percent);
      await Promise.resolve();
    }
    await run;
    expect(new Set(seen)).toEqual(new Set([0]));
  });

  it.each<[string, FakeInstall, string | undefined]>([
    ['the download', { chunks: [5], error: "the update's signature does not verify" }, undefined],
    ['the restart', { contentLength: 5, chunks: [5] }, 'restart: Permission denied'],
  ])('a failure of %s reports it and keeps the offer', async (_what, plan, restartFailure) => {
    fake.updater.checks = [{ version: '0.9.20' }];
    fake.updater.installPlan = plan;
    fake.restartFailure = restartFailure;
    await checkForUpdates(false);
    const before = updaterState.lastCheck;
    const message = await installUpdate();
    expect(message).toBe(`Update failed: ${plan.error ?? restartFailure}`);
    expect(updaterState.busy).toBe(false);
    expect(updaterState.ready).toEqual({ version: '0.9.20' });
    expect(updaterState.lastCheck).toEqual(before);
    expect(noticeText(updaterState)?.button).toBe(true);
  });

  it('a check during the install replaces the offer without stopping the install', async () => {
    fake.updater.checks = [{ version: '0.9.20' }, { version: '0.9.20' }, null];
    fake.updater.installPlan = { contentLength: 2, chunks: [1, 1], stepMs: 5 };
    await checkForUpdates(false);
    const run = installUpdate();
    await new Promise((r) => setTimeout(r, 2));
    await checkForUpdates(false);
    expect(updaterState.ready).toBeNull();
    expect(await run).toBe('');
    expect(fake.updater.installed).toEqual(['0.9.20']);
  });

  it.each([
    [0, 0, 0],
    [1, 3, 33],
    [1, 2, 50],
    [1, 200, 1],
    [1, 400, 0],
    [500, 100, 100],
  ])('percent of %i of %i is %i', (received, total, percent) => {
    expect(progressPercent(received, total)).toBe(percent);
  });

  it('more bytes than announced hold the percentage at 100', async () => {
    fake.updater.checks = [{ version: '0.9.20' }];
    fake.updater.installPlan = { contentLength: 10, chunks: [8, 8], error: 'cut' };
    await checkForUpdates(false);
    await installUpdate();
    expect(updaterState.percent).toBe(100);
  });

  it('the notice shows progress while busy', () => {
    expect(noticeText({ ready: { version: '1.0.0' }, busy: true, percent: 42, lastCheck: null })).toEqual({
      text: 'Updating to 1.0.0… 42%',
      button: false,
    });
    expect(noticeText({ ready: null, busy: true, percent: 42, lastCheck: null })).toBeNull();
  });
});

describe('relaunch marker', () => {
  it.each([
    ['1', null, 1],
    ['2', '2', 0],
    [null, null, 0],
  ])('stored %j leaves %j and brings to front %i times', async (stored, left, fronts) => {
    if (stored !== null) mem.map.set('ovk-relaunched-for-update', stored);
    fake.failures.set('bring_to_front', 'no window');
    checkRelaunchMarker();
    await flush();
    expect(mem.map.get('ovk-relaunched-for-update') ?? null).toBe(left);
    expect(fake.calls.filter((c) => c.command === 'bring_to_front')).toHaveLength(fronts);
  });
});

describe('schedule', () => {
  it('runs at 2000 ms and every 6 hours, once per page', async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const stop = startUpdateSchedule();
    expect(startUpdateSchedule()).toBeUndefined();
    const checks = () => fake.calls.filter((c) => c.command === 'shell:update_check').length;
    await vi.advanceTimersByTimeAsync(1999);
    expect(checks()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(checks()).toBe(2);
    (stop as () => void)();
  });
});

describe('help actions', () => {
  it('builds the exact mailto address', () => {
    const url = problemReportUrl('help@example.org', '0.9.19', { platform: 'linux', version: '12', arch: 'x86_64' }, 'Noon', '');
    expect(url).toBe(
      'mailto:help@example.org?subject=Orvane%20Kestrune%200.9.19%3A%20problem%20report&body=' +
        'What%20happened%3A%0A%0A%0AWhat%20you%20expected%20instead%3A%0A%0A%0A----%0A' +
        'Version%3A%200.9.19%0ASystem%3A%20linux%2012%20x86_64%0ATheme%3A%20Noon%0ALast%20status%20line%3A%20(none)',
    );
  });

  it('reports the flash and the first theme for an unknown theme id', async () => {
    prefs.theme = 'no-such-theme';
    page.flashText = 'Copied 3 items';
    await reportProblem();
    const url = decodeURIComponent(fake.opened[0]);
    expect(url).toContain('Theme: First Light\nLast status line: Copied 3 items');
    expect(url).toContain('Orvane Kestrune 0.9.19: problem report');
  });

  it.each([
    ['supportAddress', reportProblem, 'No support address is configured in this build'],
    ['knownIssuesUrl', openKnownIssues, 'No known-issues page is configured in this build'],
  ] as const)('an empty %s shows a notice and opens nothing', async (key, action, text) => {
    fake.helpLinksValue = { ...fake.helpLinksValue, [key]: '' };
    await action();
    expect(page.flashText).toBe(text);
    expect(fake.opened).toEqual([]);
  });

  it('opens the known-issues page', async () => {
    await openKnownIssues();
    expect(fake.opened).toEqual(['https://example.org/known-issues']);
  });
});
