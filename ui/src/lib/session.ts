// The two panels' last folders, saved while the user moves around and read at start.

import { prefs, SESSION_KEY } from './prefs.svelte';
import { readKey, writeKeyQuietly } from './storage';

export interface SessionPaths {
  left: string;
  right: string;
}

export function saveSessionPaths(left: string, right: string): void {
  if (!prefs.restorePaths) return;
  writeKeyQuietly(SESSION_KEY, JSON.stringify({ left, right }));
}

export function loadSessionPaths(): SessionPaths | undefined {
  if (!prefs.restorePaths) return undefined;
  const text = readKey(SESSION_KEY);
  if (!text) return undefined;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (v === null || typeof v !== 'object') return undefined;
  const rec = v as Record<string, unknown>;
  if (typeof rec.left !== 'string' || typeof rec.right !== 'string') return undefined;
  return { left: rec.left, right: rec.right };
}

/**
 * Watches the pair of panel folders and saves it when it changes. A pair seen while
 * restoring is off is remembered too, so turning it back on writes nothing until a
 * folder changes again.
 */
export class SessionPathSaver {
  private last: SessionPaths | undefined;

  observe(left: string, right: string): void {
    if (left === '' && right === '') return;
    if (this.last && this.last.left === left && this.last.right === right) return;
    this.last = { left, right };
    saveSessionPaths(left, right);
  }
}
