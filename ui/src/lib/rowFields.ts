// The fields of a listing's row and how each travels in the columns form: the one list
// the entry's readers (listing), the columns decoder (listingColumns) and the fake
// bridge share. It names no other module, so every one of them may import it.

/** How a field of a row travels in the columns form. */
export type RowWire =
  /** Every name in one column, joined by slashes or one by one. */
  | 'name'
  /** By entry index, the addressing form of each name the names column shows lossily. */
  | 'exact'
  /** The distinct texts as `${column}s`, each entry's index into them as `${column}`. */
  | 'text'
  /** A column of integers. */
  | 'number'
  /** Each value minus the one before it as `${column}_steps`, or the plain values as `${column}`. */
  | 'steps'
  /** One bit of a column of flags. */
  | 'flag';

export interface RowColumn {
  /** The entry's field it fills. */
  readonly field: string;
  readonly wire: RowWire;
  /** Its key; a column of integers may come as its runs instead, `${column}_runs`. */
  readonly column: string;
  /** A flag's bit in its column. */
  readonly bit?: number;
}

/**
 * The fields of a row as the core lists them (its field list, in the same order):
 * what the columns decoder (listingColumns) reads and the fake bridge writes. A field the decoder has no
 * typed column for is read by its wire kind alone and set on each entry.
 */
export const ROW_COLUMNS: readonly RowColumn[] = [
  { field: 'name', wire: 'name', column: 'names' },
  { field: 'ext', wire: 'text', column: 'ext' },
  { field: 'is_dir', wire: 'flag', column: 'flags', bit: 1 },
  { field: 'size', wire: 'number', column: 'size' },
  { field: 'mtime_ms', wire: 'steps', column: 'mtime' },
  { field: 'hidden', wire: 'flag', column: 'flags', bit: 2 },
  // The addressing form becomes the entry's `name`; the text sent among the names moves to `shown`.
  { field: 'shown', wire: 'exact', column: 'exact_names' },
];

export function rowColumn(field: string): RowColumn {
  const c = ROW_COLUMNS.find((r) => r.field === field);
  if (!c) throw new Error(`no row field ${field}`);
  return c;
}

/**
 * The fields every reader of a listing names (`Entry`'s own), which the decoder reads into
 * typed columns; the others are further fields, set on each entry by their wire kind.
 */
const TYPED_FIELDS: readonly string[] = ['name', 'shown', 'ext', 'is_dir', 'hidden', 'size', 'mtime_ms'];

/** The columns of the fields beyond `Entry`'s own. */
export const FURTHER_COLUMNS: readonly RowColumn[] = ROW_COLUMNS.filter((c) => !TYPED_FIELDS.includes(c.field));
/** The entry fields beyond those every reader of a listing names. */
export const FURTHER_FIELDS: readonly string[] = FURTHER_COLUMNS.map((c) => c.field);
