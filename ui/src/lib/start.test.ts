import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from './fakeBridge';
import { MemoryStore, setStore } from './storage';
import { resetPreferences, prefs } from './prefs.svelte';
import { favourites } from './favourites.svelte';
import { startPage, type StartPanel } from './start';

class FakePanel implements StartPanel {
  path = '';
  constructor(private fake: FakeBridge, private log: string[], private side: string) {}
  getPath() {
    return this.path;
  }
  async navigate(p: string) {
    this.log.push(`${this.side} ${p}`);
    try {
      await this.fake.invoke('list_dir', { path: p });
      this.path = p;
      return true;
    } catch {
      return false;
    }
  }
  async refresh() {
    this.log.push(`${this.side} refresh`);
    return true;
  }
  isShowingPhotos() {
    return this.path.startsWith('photos://');
  }
}

let mem: MemoryStore;
let fake: FakeBridge;
let log: string[];
let stop: (() => void) | undefined;

function start(hooks = {}) {
  let hidden: boolean | undefined;
  const flashes: string[] = [];
  const page = startPage({
    bridge: fake,
    hooks,
    createPanels: () => {
      hidden = prefs.showHidden;
      return { left: new FakePanel(fake, log, 'left'), right: new FakePanel(fake, log, 'right') };
    },
    setHomePath: (h) => log.push(`home ${h}`),
    setAppVersion: (v) => log.push(`version ${v}`),
    showFlash: (t) => flashes.push(t),
  });
  stop = page.stop;
  return { ready: page.ready, hiddenAtCreation: () => hidden, flashes };
}

beforeEach(() => {
  vi.useFakeTimers();
  mem = new MemoryStore();
  setStore(mem);
  resetPreferences();
  fake = new FakeBridge();
  log = [];
  fake.addFolder('/home/me', '/home', []);
  fake.addFolder('/srv', '/', []);
});
afterEach(() => {
  stop?.();
  vi.useRealTimers();
});

describe('start sequence', () => {
  it('empty storage: both panels at home, favourites seeded with Desktop then home', async () => {
    const s = start();
    await s.ready;
    expect(log).toEqual(['version 0.9.19', 'home /home/me', 'left /home/me', 'right /home/me']);
    expect(favourites.list).toEqual(['/home/me/Desktop', '/home/me']);
    expect(JSON.parse(mem.getItem('ovk-favs')!)).toEqual(['/home/me/Desktop', '/home/me']);
  });

  it('preferences come before the panels; saved folders open, a gone one falls back to home', async () => {
    mem.setItem('ovk-prefs', JSON.stringify({ showHidden: true }));
    mem.setItem('ovk-favs', '["/srv"]');
    mem.setItem('ovk-session-paths', JSON.stringify({ left: '/gone', right: '/srv' }));
    const s = start();
    expect(s.hiddenAtCreation()).toBe(true);
    await s.ready;
    expect(log.filter((l) => !l.startsWith('version'))).toEqual(['home /home/me', 'left /gone', 'left /home/me', 'right /srv']);
    expect(favourites.list).toEqual(['/srv']);
  });

  it('routes menu ids to their hooks and polls the rescue summary', async () => {
    const called: string[] = [];
    const s = start({
      runManualCheck: () => { called.push('updates'); },
      reportProblem: () => called.push('problem'),
      openKnownIssues: () => called.push('issues'),
    });
    await s.ready;
    for (const id of ['check-updates', 'report-problem', 'known-issues', 'other']) fake.emit('menu', id);
    expect(called).toEqual(['updates', 'problem', 'issues']);
    let summary = { revision: 1, total: 4, deleted: 0 };
    fake.handlers.set('rescue_summary', () => summary);
    await vi.advanceTimersByTimeAsync(3000);
    summary = { revision: 2, total: 4, deleted: 2 };
    log.length = 0;
    await vi.advanceTimersByTimeAsync(3000);
    expect(s.flashes).toEqual(['2 items trashed at Google and removed from the list']);
    expect(log).toEqual(['left refresh', 'right refresh']);
  });
});
