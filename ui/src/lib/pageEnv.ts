// What the page's command modules need from the running page: the two panels, the
// core, the shell's opener and the OS facts. App installs it once at start; unit
// tests install their own.

import type { OsFacts } from '../bridge/bridge';
import type { PanelModel } from './panel.svelte';
import type { Side } from './status';
import { otherSide, page } from './page.svelte';

export interface PageEnv {
  panel(side: Side): PanelModel | undefined;
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  revealItemInDir(paths: string[]): Promise<void>;
  osFacts(): OsFacts;
  /** A quiet re-read of both panels. */
  refreshBoth(): void;
}

let current: PageEnv | undefined;

export function setPageEnv(env: PageEnv | undefined): void {
  current = env;
}

export function pageEnv(): PageEnv {
  if (!current) throw new Error('the page is not started');
  return current;
}

export function focusedPanel(): PanelModel | undefined {
  return current?.panel(page.focusedSide);
}

export function otherPanel(): PanelModel | undefined {
  return current?.panel(otherSide(page.focusedSide));
}

export function isMac(): boolean {
  const p = current?.osFacts().platform ?? '';
  return p === 'macos' || p === 'darwin';
}
