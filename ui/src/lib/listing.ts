// The records a folder read answers with, as the core encodes them.

export interface Entry {
  name: string;
  ext: string;
  is_dir: boolean;
  size: number;
  mtime_ms: number;
  hidden: boolean;
}

export interface Listing {
  path: string;
  parent: string | null;
  entries: Entry[];
  walk_ms: number;
  free_bytes: number | null;
  total_bytes: number | null;
}

export interface DirSize {
  files: number;
  bytes: number;
}

/** A displayed row: an entry, or the up row "..". */
export interface Row extends Entry {
  isUp?: boolean;
}

export const UP_ROW: Row = Object.freeze({
  name: '..',
  ext: '',
  is_dir: true,
  size: 0,
  mtime_ms: 0,
  hidden: false,
  isUp: true,
});

/** Same length and every new entry has an old one of its name with equal fields; order is free. */
export function sameEntries(old: Entry[], fresh: Entry[]): boolean {
  if (old.length !== fresh.length) return false;
  const byName = new Map<string, Entry>();
  for (const e of old) byName.set(e.name, e);
  for (const e of fresh) {
    const o = byName.get(e.name);
    if (!o) return false;
    if (o.is_dir !== e.is_dir || o.size !== e.size || o.mtime_ms !== e.mtime_ms || o.hidden !== e.hidden || o.ext !== e.ext)
      return false;
  }
  return true;
}
