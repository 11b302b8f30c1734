// Pure pieces of marking: cursor steps with their Shift ranges, toggling rows in
// an ordered selection, inversion and wildcard patterns.
//
// The selection holds row keys: a file's name, or a folder's name with "/" after it.
// Names never hold "/", and a connection can list a file and a folder of one name;
// their keys keep the two rows apart.

import type { Row } from './listing';
import { entryPath, isRemotePath, joinPath } from './paths';

/** The key of a row in the selection. */
export function rowKey(r: { name: string; is_dir: boolean }): string {
  return r.is_dir ? r.name + '/' : r.name;
}

/** The path of the row a key names in the folder `dir` (see entryPath). */
export function keyPath(dir: string, key: string): string {
  return key.endsWith('/') ? entryPath(dir, key.slice(0, -1), true) : joinPath(dir, key);
}

/** The paths of the rows `keys` name in the folder `dir`, each as keyPath makes it, the folder's part made once. */
export function keyPaths(dir: string, keys: readonly string[]): string[] {
  const base = joinPath(dir, '');
  const remote = isRemotePath(dir);
  const out = new Array<string>(keys.length);
  for (let i = 0; i < keys.length; i++) {
    const k = keys[i];
    out[i] = k.endsWith('/') && !remote ? base + k.slice(0, -1) : base + k;
  }
  return out;
}

/** The index of the row with the name and kind of `row` (the up row for the up row); -1 when none. */
export function indexOfRow(rows: readonly Row[], row: { name: string; is_dir: boolean; isUp?: boolean }): number {
  const up = row.isUp === true;
  return rows.findIndex((r) => (r.isUp === true) === up && r.name === row.name && r.is_dir === row.is_dir);
}

export const PAGE_STEP = 20;

export function clampIndex(i: number, count: number): number {
  if (count <= 0) return 0;
  return Math.max(0, Math.min(i, count - 1));
}

/**
 * A cursor step from `from` by `step` over `count` rows: the new cursor and the row
 * indices a Shift step toggles (half-open range; the cursor row itself at an edge).
 */
export function stepCursor(from: number, step: number, count: number): { cursor: number; toggled: number[] } {
  const to = clampIndex(from + step, count);
  if (to === from) return { cursor: to, toggled: count > 0 ? [from] : [] };
  const toggled: number[] = [];
  if (to > from) for (let i = from; i < to; i++) toggled.push(i);
  else for (let i = to; i < from; i++) toggled.push(i);
  return { cursor: to, toggled };
}

/** Toggles each key in order: present ones are removed, others appended. */
export function toggleKeys(selection: readonly string[], keys: readonly string[]): string[] {
  if (keys.length <= 4) {
    // A row or a few (Space, a Shift step): the list itself, without a set of it.
    const out = selection.slice();
    for (const key of keys) {
      const at = out.indexOf(key);
      if (at >= 0) out.splice(at, 1);
      else out.push(key);
    }
    return out;
  }
  // A long run (a Shift step over many rows): a set keeps the order of insertion, and
  // a key deleted and added again goes to its end, as a list's would; each toggle costs
  // a look-up instead of a search of the whole selection.
  const out = new Set(selection);
  for (const key of keys) {
    if (!out.delete(key)) out.add(key);
  }
  return [...out];
}

export function invertedSelection(rows: readonly Row[], selection: readonly string[]): string[] {
  const selected = new Set(selection);
  return rows.filter((r) => !r.isUp && !selected.has(rowKey(r))).map(rowKey);
}

/**
 * "*" is any run, "?" one ASCII letter or digit, everything else itself; the whole
 * name must match, letter case ignored. An empty (or blank) text gives nothing.
 */
export function patternMatcher(text: string): RegExp | undefined {
  const t = text.trim();
  if (t === '') return undefined;
  let src = '';
  for (const c of t) {
    if (c === '*') src += '.*';
    else if (c === '?') src += '[A-Za-z0-9]';
    else src += c.replace(/[.+^${}()|[\]\\/]/g, '\\$&');
  }
  return new RegExp('^' + src + '$', 'is');
}

// The source of the pattern "*".
const MATCH_ALL = '^.*$';

/** The selection after selecting (or deselecting) every displayed row the pattern matches. */
export function applyPattern(rows: readonly Row[], selection: readonly string[], re: RegExp, select: boolean): string[] {
  // "*" matches every name: no test per row (Ctrl+A over a large folder).
  const all = re.source === MATCH_ALL;
  if (select) {
    const have = selection.length > 0 ? new Set(selection) : undefined;
    const out = selection.slice();
    for (const r of rows) {
      if (r.isUp || (!all && !re.test(r.name))) continue;
      const key = rowKey(r);
      if (!have?.has(key)) out.push(key);
    }
    return out;
  }
  const drop = new Set<string>();
  for (const r of rows) if (!r.isUp && (all || re.test(r.name))) drop.add(rowKey(r));
  return selection.filter((n) => !drop.has(n));
}

/** First row, up row included, whose lower-case name begins with the text. */
export function typeAheadIndex(rows: readonly Row[], text: string): number {
  return rows.findIndex((r) => r.name.toLowerCase().startsWith(text));
}

/** One character, without Cmd, Ctrl or Alt (Shift allowed). */
export function isPrintable(e: { key: string; metaKey: boolean; ctrlKey: boolean; altKey: boolean }): boolean {
  return [...e.key].length === 1 && !e.metaKey && !e.ctrlKey && !e.altKey;
}
