// Pacing of a panel's automatic re-read: ten times the last read's time, held
// between 4 s and 300 s; never for remote folders, archives or the photos folder.

import { isInArchive, isPhotosPath, isRemotePath } from './paths';

export const REREAD_MIN_MS = 4000;
export const REREAD_MAX_MS = 300000;

export interface ReadTiming {
  walk: number;
  total: number;
}

export function rereadDelay(t: ReadTiming): number {
  return Math.min(REREAD_MAX_MS, Math.max(REREAD_MIN_MS, 10 * Math.max(t.total, t.walk)));
}

export function rereadsByTimer(path: string): boolean {
  return !isRemotePath(path) && !isInArchive(path) && !isPhotosPath(path);
}
