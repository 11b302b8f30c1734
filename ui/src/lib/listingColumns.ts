// A folder's listing as the core lays it out in columns for the page's transports:
// one array per field instead of one object per entry, a fraction of the text to
// carry across and to parse; a column of integers comes packed in one text. Decoded, it is the same Listing the object form gives,
// and the columns the ordering reads come with it, made in the same pass; its entry
// objects are made only when something asks for them.

import { IS_DIR, IS_HIDDEN, keepColumns, keepFirstRows, keepLazyEntries, type Columns, type NameColumn } from './columns';
import type { AnswerCodec } from '../bridge/bridge';
import type { Entry, Listing } from './listing';
import { FURTHER_COLUMNS as FURTHER, rowColumn } from './rowFields';

// The fields read into the typed columns ordering and counting use.
const NAMES = rowColumn('name');
const EXACT = rowColumn('shown');
const EXT = rowColumn('ext');
const DIR = rowColumn('is_dir');
const HIDDEN = rowColumn('hidden');
const SIZE = rowColumn('size');
const MTIME = rowColumn('mtime_ms');

const MALFORMED = 'malformed reply from the shell';

/** What a transport adds to list_dir's arguments to be answered in columns. */
export const COLUMNS_ARG = { columns: true } as const;

export interface ColumnListing {
  path: string;
  parent: string | null;
  walk_ms: number;
  free_bytes: number | null;
  total_bytes: number | null;
  count: number;
  /** The names joined by slashes (no file name holds one), or one by one when one does. */
  names: string | string[];
  /**
   * The distinct extensions; `ext` holds each entry's index into them. Each column of
   * integers below is a JSON array or, when every value is below 2^53, packed in one
   * text (see unpacked).
   */
  exts: string[];
  ext?: number[] | string;
  size?: number[] | string;
  /**
   * Each entry's mtime_ms minus the previous entry's (the first one's from 0); packed,
   * each step zigzagged (0, -1, 1, -2, ... as 0, 1, 2, 3, ...)...
   */
  mtime_steps?: number[] | string;
  /** ...or the plain values, when one is too large for exact sums. */
  mtime?: number[];
  /** 1: a folder, 2: hidden. */
  flags?: number[] | string;
  /**
   * A column that repeats comes as its runs instead, [value, repeats, value, repeats, ...]
   * (each instead of its plain form).
   */
  ext_runs?: number[] | string;
  size_runs?: number[] | string;
  flags_runs?: number[] | string;
  /**
   * By entry index, the addressing form of each name that `names` can only show
   * lossily (absent when there is none). The entry's `name` becomes that form and the
   * shown text moves to `shown`.
   */
  exact_names?: Record<string, string>;
  /**
   * Asked with list_dir's `first_rows`: the indices, rising, of the entries a large
   * folder's first rows are among under the order asked for.
   */
  first_rows?: number[];
  /** A further field's columns (see ROW_COLUMNS). */
  [column: string]: unknown;
}

const DIR_FLAG = DIR.bit as number;
const HIDDEN_FLAG = HIDDEN.bit as number;

function isColumnOf(a: unknown, n: number): a is unknown[] {
  return Array.isArray(a) && a.length === n;
}

// A packed column: each value's base-32 digits, most significant first, every digit
// but the last as the character PACK_MORE + digit, the last as PACK_LAST + digit.
const PACK_MORE = 0x5d;
const PACK_LAST = 0x3c;
// Digits read so far stay below this, so one more digit keeps the value exact.
const PACK_HEAD_LIMIT = 2 ** 48;

/**
 * The values of a packed column; undefined for a text that is not one. Zigzagged
 * values (0, 1, 2, 3, ... for 0, -1, 1, -2, ...) come back signed: the last digit
 * tells an odd value from an even one.
 */
export function unpacked(text: string, zigzag = false): Float64Array | undefined {
  // No more values than characters; one pass, then the part filled.
  const out = new Float64Array(text.length);
  const at = unpackInto(text, out, zigzag, false, Infinity);
  return at < 0 ? undefined : out.subarray(0, at);
}

/**
 * Reads a packed column straight into `out`, without an array of its values made
 * first: each value as it is, or (`sum`) the running sum of the values so far, as
 * the time steps become times. Answers the number of values, or -1 for a text that
 * is not a packed column, holds more values than `out` has room for, or holds a
 * value not below `limit`.
 */
function unpackInto(text: string, out: NumberColumn, zigzag: boolean, sum: boolean, limit: number): number {
  const n = text.length;
  const room = out.length;
  let at = 0;
  let head = 0;
  let open = false;
  let total = 0;
  for (let i = 0; i < n; i++) {
    const c = text.charCodeAt(i);
    if (head >= PACK_HEAD_LIMIT) return -1;
    if (c < PACK_MORE) {
      const last = c - PACK_LAST;
      if (last < 0 || last > 31 || at === room) return -1;
      const u = head * 32 + last;
      if (u >= limit) return -1;
      const v = !zigzag ? u : last & 1 ? -(u + 1) / 2 : u / 2;
      if (sum) {
        total += v;
        out[at++] = total;
      } else out[at++] = v;
      head = 0;
      open = false;
    } else {
      if (c > PACK_MORE + 31) return -1;
      head = head * 32 + (c - PACK_MORE);
      open = true;
    }
  }
  return open ? -1 : at;
}

type Numbers = ArrayLike<number>;

// A column of integers in either of its forms; a packed text that is not one is refused.
function numbersOf(v: unknown, zigzag = false): unknown {
  if (typeof v !== 'string') return v;
  const out = unpacked(v, zigzag);
  if (!out) throw MALFORMED;
  return out;
}

function isNumbers(a: unknown): a is Numbers {
  return Array.isArray(a) || a instanceof Float64Array;
}

type NumberColumn = Uint8Array | Int32Array | Float64Array;

// A column in its packed plain form alone, which is read straight into its typed
// column; runs, arrays and a column in both forms go through fillColumn.
function isPackedPlain(plain: unknown, runs: unknown): plain is string {
  return typeof plain === 'string' && runs === undefined;
}

// Fills a typed column from the field's plain values or from its runs; false when it
// has neither form, both, or not n entries. A run fills its stretch at once, with no
// array of n values made first. `take`, when given, sees every run (a plain value is
// a run of one) and answers what the column holds for it, or undefined for a value
// that makes the reply malformed; the counts a caller makes along go there too.
function fillColumn(
  out: NumberColumn,
  plain: unknown,
  runs: unknown,
  n: number,
  take?: (value: number, repeats: number) => number | undefined,
): boolean {
  if (runs === undefined) {
    if (!isNumbers(plain) || plain.length !== n) return false;
    const values = plain;
    if (take) {
      for (let i = 0; i < n; i++) {
        const v = take(values[i], 1);
        if (v === undefined) return false;
        out[i] = v;
      }
    } else for (let i = 0; i < n; i++) out[i] = values[i];
    return true;
  }
  if (plain !== undefined || !isNumbers(runs) || runs.length % 2 !== 0) return false;
  let at = 0;
  for (let r = 0; r < runs.length; r += 2) {
    const value = runs[r];
    const repeats = runs[r + 1];
    if (typeof value !== 'number' || !Number.isInteger(repeats) || repeats < 1 || repeats > n - at) return false;
    const v = take ? take(value, repeats) : value;
    if (v === undefined) return false;
    out.fill(v, at, at + repeats);
    at += repeats;
  }
  return at === n;
}

// The names as they come joined by slashes: where each starts is found in one pass
// (which also tells a text of the wrong count); a name is cut out when first read,
// and all of them in one split when every one is asked for. An exact form stands in
// for the name it belongs to.
function joinedNames(
  text: string,
  n: number,
  exact: ReadonlyMap<number, string> | undefined,
): { column: NameColumn; sent: (i: number) => string } | undefined {
  const starts = new Int32Array(n + 1);
  let from = 0;
  for (let i = 1; i < n; i++) {
    const at = text.indexOf('/', from);
    if (at < 0) return undefined;
    starts[i] = from = at + 1;
  }
  if (text.indexOf('/', from) >= 0) return undefined;
  starts[n] = text.length + 1;
  const sent = (i: number) => text.slice(starts[i], starts[i + 1] - 1);
  let made: string[] = new Array(n);
  let all: string[] | undefined;
  const column: NameColumn = {
    at: (i) => made[i] ?? (made[i] = exact?.get(i) ?? sent(i)),
    all: () => {
      if (all) return all;
      all = text.split('/');
      if (exact) for (const [i, form] of exact) all[i] = form;
      made = all;
      return all;
    },
  };
  return { column, sent };
}

const NONE: readonly string[] = [];
const NO_NAMES: NameColumn = { at: () => '', all: () => NONE };

/** The lossy text each exact name shows, by entry index; throws on a table that is not one. */
function exactForms(exact: unknown, n: number): Map<number, string> | undefined {
  if (exact === undefined) return undefined;
  if (typeof exact !== 'object' || exact === null || Array.isArray(exact)) throw MALFORMED;
  const forms = new Map<number, string>();
  for (const [key, form] of Object.entries(exact)) {
    const i = Number(key);
    if (!Number.isInteger(i) || i < 0 || i >= n || String(i) !== key || typeof form !== 'string')
      throw MALFORMED;
    forms.set(i, form);
  }
  return forms;
}

// A column of integers into `out`, in any of its forms: packed, plain or as runs.
function integersInto(c: ColumnListing, column: string, out: NumberColumn, n: number): boolean {
  const plain = c[column];
  const runs = c[`${column}_runs`];
  if (isPackedPlain(plain, runs)) return unpackInto(plain, out, false, false, Infinity) === n;
  return fillColumn(out, numbersOf(plain), numbersOf(runs), n);
}

// A text field's indices into `out`, each below `count` (its table's length).
function textIdsInto(c: ColumnListing, column: string, out: Int32Array, n: number, count: number): boolean {
  const plain = c[column];
  const runs = c[`${column}_runs`];
  return isPackedPlain(plain, runs)
    ? unpackInto(plain, out, false, false, count) === n
    : fillColumn(out, numbersOf(plain), numbersOf(runs), n, (id) => (id >= 0 && id < count ? id : undefined));
}

// A steps field into `out`: packed steps summed as they are read, steps in an array,
// or the plain values.
function stepsInto(c: ColumnListing, column: string, out: Float64Array, n: number): boolean {
  const steps = c[`${column}_steps`];
  if (typeof steps === 'string') return unpackInto(steps, out, true, true, Infinity) === n;
  if (steps) {
    if (!isNumbers(steps) || steps.length !== n) return false;
    let sum = 0;
    for (let i = 0; i < n; i++) {
      sum += steps[i];
      out[i] = sum;
    }
    return true;
  }
  const plain = c[column];
  if (!isColumnOf(plain, n)) return false;
  for (let i = 0; i < n; i++) out[i] = plain[i] as number;
  return true;
}

type FieldSetter = (e: Record<string, unknown>, i: number) => void;

// The fields without a typed column, read by their wire kind: what sets them on entry
// i, or undefined when there are none.
function furtherFields(c: ColumnListing, n: number): ((e: Entry, i: number) => void) | undefined {
  if (FURTHER.length === 0) return undefined;
  const setters = FURTHER.map((f): FieldSetter => {
    const field = f.field;
    switch (f.wire) {
      case 'number':
      case 'steps': {
        const values = new Float64Array(n);
        if (!(f.wire === 'steps' ? stepsInto(c, f.column, values, n) : integersInto(c, f.column, values, n))) throw MALFORMED;
        return (e, i) => (e[field] = values[i]);
      }
      case 'text': {
        const texts = c[`${f.column}s`];
        const ids = new Int32Array(n);
        if (!Array.isArray(texts) || !textIdsInto(c, f.column, ids, n, texts.length)) throw MALFORMED;
        return (e, i) => (e[field] = texts[ids[i]]);
      }
      case 'flag': {
        const bits = new Float64Array(n);
        if (!integersInto(c, f.column, bits, n)) throw MALFORMED;
        const bit = f.bit as number;
        return (e, i) => (e[field] = (bits[i] & bit) !== 0);
      }
      default:
        throw new Error(`a second row field of kind ${f.wire}`);
    }
  });
  return (e, i) => {
    for (const set of setters) set(e as unknown as Record<string, unknown>, i);
  };
}

/** The Listing of a column reply; throws on a reply that is not one. */
export function listingFromColumns(value: unknown): Listing {
  const c = value as ColumnListing;
  const n = c?.count;
  const sentNames = c?.[NAMES.column];
  if (typeof n !== 'number' || (typeof sentNames !== 'string' && !isColumnOf(sentNames, n))) throw MALFORMED;
  // A name the core can show only lossily sorts and addresses by its exact form; the
  // shown text stays with the entry.
  const exact = exactForms(c[EXACT.column], n);
  // The text each name came as, which an exact form's entry shows.
  let names: NameColumn;
  let sentName: (i: number) => string;
  if (typeof sentNames === 'string') {
    const joined = n === 0 ? { column: NO_NAMES, sent: () => '' } : joinedNames(sentNames, n, exact);
    if (!joined) throw MALFORMED;
    names = joined.column;
    sentName = joined.sent;
  } else {
    const given = sentNames as string[];
    const all = exact ? given.slice() : given;
    if (exact) for (const [i, form] of exact) all[i] = form;
    names = { at: (i) => all[i], all: () => all };
    sentName = (i) => given[i];
  }
  const exts = c[`${EXT.column}s`];
  if (!Array.isArray(exts)) throw MALFORMED;
  const flags = new Uint8Array(n);
  const sizes = new Float64Array(n);
  const mtimes = new Float64Array(n);
  const extId = new Int32Array(n);
  const timesOk = stepsInto(c, MTIME.column, mtimes, n);
  let hidden = 0;
  let dirs = 0;
  let hiddenDirs = 0;
  let sizeSum = 0;
  // The typed columns straight from each field's form, the counts run by run.
  const flagColumn = DIR.column;
  const flagsOk =
    HIDDEN.column === flagColumn &&
    fillColumn(flags, numbersOf(c[flagColumn]), numbersOf(c[`${flagColumn}_runs`]), n, (b, repeats) => {
      const f = (b & DIR_FLAG ? IS_DIR : 0) | (b & HIDDEN_FLAG ? IS_HIDDEN : 0);
      if (f & IS_HIDDEN) hidden += repeats;
      if (f & IS_DIR) {
        dirs += repeats;
        if (f & IS_HIDDEN) hiddenDirs += repeats;
      }
      return f;
    });
  // The sum adds entry by entry, as the object form's pass does, so it rounds alike
  // past 2^53; a run of zeros adds nothing.
  const sizePlain = c[SIZE.column];
  const sizeRuns = c[`${SIZE.column}_runs`];
  let sizesOk: boolean;
  if (isPackedPlain(sizePlain, sizeRuns)) {
    sizesOk = unpackInto(sizePlain, sizes, false, false, Infinity) === n;
    for (let i = 0; sizesOk && i < n; i++) if (sizes[i] !== 0) sizeSum += sizes[i];
  } else
    sizesOk = fillColumn(sizes, numbersOf(sizePlain), numbersOf(sizeRuns), n, (s, repeats) => {
      if (s !== 0) for (let k = 0; k < repeats; k++) sizeSum += s;
      return s;
    });
  const extsOk = textIdsInto(c, EXT.column, extId, n, exts.length);
  if (!timesOk || !flagsOk || !sizesOk || !extsOk) throw MALFORMED;
  const further = furtherFields(c, n);
  // The entry objects are made when asked for: a first screen makes its few rows,
  // the full order all of them after the first paint.
  const make = (i: number): Entry => {
    const f = flags[i];
    // The fields of the typed columns here; any further one is set by `further`.
    const e = {
      name: names.at(i),
      ext: exts[extId[i]],
      is_dir: (f & IS_DIR) !== 0,
      size: sizes[i],
      mtime_ms: mtimes[i],
      hidden: (f & IS_HIDDEN) !== 0,
    } as Entry;
    if (exact?.has(i)) e.shown = sentName(i);
    if (further) further(e, i);
    return e;
  };
  const listing = {
    path: c.path,
    parent: c.parent,
    walk_ms: c.walk_ms,
    free_bytes: c.free_bytes,
    total_bytes: c.total_bytes,
  } as Listing;
  keepLazyEntries(listing, n, names, make);
  const columns: Columns = { count: n, flags, hidden, dirs, hiddenDirs, sizeSum, size: sizes, mtime: mtimes, extId, exts };
  keepColumns(listing, columns);
  const first = firstRowsColumn(c.first_rows, n);
  if (first) keepFirstRows(listing, first);
  return listing;
}

// The places of the first rows' candidates: entry indices, rising; absent when not sent.
function firstRowsColumn(v: unknown, n: number): Int32Array | undefined {
  if (v === undefined) return undefined;
  if (!Array.isArray(v)) throw MALFORMED;
  const out = new Int32Array(v.length);
  let last = -1;
  for (let i = 0; i < v.length; i++) {
    const at = v[i];
    if (typeof at !== 'number' || !Number.isInteger(at) || at <= last || at >= n) throw MALFORMED;
    out[i] = last = at;
  }
  return out;
}

/** A command's arguments as the page's transports send them: list_dir asks for columns. */
export function withColumnsAsked(command: string, args: Record<string, unknown>): Record<string, unknown> {
  return command === 'list_dir' ? { ...args, ...COLUMNS_ARG } : args;
}

/**
 * What `list_first_screen` answers: for a large local folder, the entries its first
 * screen can hold (each group's first ones by name), with the number of entries its
 * rows will show; or nothing, where the names alone cannot decide that screen.
 */
export type FirstScreenAnswer = { first: false } | { first: true; shown: number; listing: Listing };

function firstScreenFromColumns(value: unknown): FirstScreenAnswer {
  const c = value as { first?: unknown; shown?: unknown };
  if (c === null || typeof c !== 'object' || c.first !== true) return { first: false };
  if (typeof c.shown !== 'number' || !Number.isSafeInteger(c.shown) || c.shown < 0) throw MALFORMED;
  return { first: true, shown: c.shown, listing: listingFromColumns(value) };
}

/** A command's answer as the page reads it: list_dir's columns become its Listing. */
export function readAnswer(command: string, value: unknown): unknown {
  if (command === 'list_first_screen') return firstScreenFromColumns(value);
  return command === 'list_dir' ? listingFromColumns(value) : value;
}

/** The codec the transports are given: list_dir asked for columns, its answer read back. */
export const LISTING_ANSWERS: AnswerCodec = { ask: withColumnsAsked, read: readAnswer };
