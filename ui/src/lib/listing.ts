// The records a folder read answers with, as the core encodes them (their fields as
// rowFields' ROW_COLUMNS lists them).

import { FURTHER_FIELDS } from './rowFields';

import { visibleName } from './visibleName';

export interface Entry {
  /**
   * The name as the core addresses it: paths the page builds from it (joined to the
   * listing's path, which is in the same form) name exactly this entry. For a name that
   * is not valid UTF-8 it holds escapes the core decodes back to the bytes, so it is
   * not for showing: see `shown`.
   */
  name: string;
  /** The name to show, when it differs from `name` (a lossy rendering of odd bytes). */
  shown?: string;
  ext: string;
  is_dir: boolean;
  size: number;
  mtime_ms: number;
  hidden: boolean;
}

export interface Listing {
  /** In the addressing form, as `Entry.name`. */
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

/** An entry with every field at its zero: what entries made on the page are spread over. */
export const BLANK_ENTRY: Readonly<Entry> = Object.freeze({
  name: '',
  ext: '',
  is_dir: false,
  size: 0,
  mtime_ms: 0,
  hidden: false,
});

export const UP_ROW: Row = Object.freeze({ ...BLANK_ENTRY, name: '..', is_dir: true, isUp: true });

/** Same length and every new entry has an old one of its name with equal fields; order is free. */
export function sameEntries(old: Entry[], fresh: Entry[]): boolean {
  if (old.length !== fresh.length) return false;
  // A folder read again mostly lists in the same order: walk both lists side by
  // side, and look names up only from the first place where they part.
  let i = 0;
  while (i < fresh.length && old[i].name === fresh[i].name) {
    if (!sameFields(old[i], fresh[i])) return false;
    i++;
  }
  if (i === fresh.length) return true;
  const byName = new Map<string, Entry>();
  for (const e of old) byName.set(e.name, e);
  for (; i < fresh.length; i++) {
    const o = byName.get(fresh[i].name);
    if (!o || !sameFields(o, fresh[i])) return false;
  }
  return true;
}

function sameFields(o: Entry, e: Entry): boolean {
  return (
    o.is_dir === e.is_dir &&
    o.size === e.size &&
    o.mtime_ms === e.mtime_ms &&
    o.hidden === e.hidden &&
    o.ext === e.ext &&
    (FURTHER_FIELDS.length === 0 || sameFurther(o, e))
  );
}

function sameFurther(o: Entry, e: Entry): boolean {
  const a = o as unknown as Record<string, unknown>;
  const b = e as unknown as Record<string, unknown>;
  return FURTHER_FIELDS.every((f) => a[f] === b[f]);
}

/** What a name cell or a dialog shows for an entry. */
export function shownName(e: Entry): string {
  return visibleName(e.shown ?? e.name);
}
