// Name collation: numeric, base sensitivity, in the page's default locale. The
// locale's collator decides; for plain ASCII names in a locale without ASCII
// tailoring, a table derived from that same collator gives the same answer
// without a call into it per comparison, which keeps sorting large folders fast.

const DIGIT_RANK_KEY = '0';
// Languages whose collation orders ASCII text as the root order does (no
// contractions or reorderings among ASCII letters).
const ASCII_ROOT_LANGUAGES = new Set(['und', 'en', 'de', 'fr', 'it', 'nl', 'pt', 'ja', 'zh', 'ko', 'ru', 'uk', 'el', 'he', 'id']);

// The POSIX ("C") locale, the default of minimal systems and containers, orders by
// character code: capitals first, accented letters after every plain one. Its
// resolved tag carries the "posix" variant.
function isPosixLocale(tag: string): boolean {
  return /(^|-)posix($|-)/i.test(tag) || /^c($|[-_.])/i.test(tag);
}

function resolvedLocale(tag: string | undefined): string | undefined {
  try {
    return new Intl.Collator(tag).resolvedOptions().locale;
  } catch {
    return undefined;
  }
}

/**
 * The locale the page collates names and extensions in: the default one, except
 * that a POSIX default gives way to the root order ("und", or English, which
 * carries the root order untailored, where the root tag resolves to the default).
 */
export function collationLocale(defaultLocale: string | undefined = resolvedLocale(undefined)): string | undefined {
  if (defaultLocale === undefined || !isPosixLocale(defaultLocale)) return undefined;
  for (const root of ['und', 'en']) {
    const resolved = resolvedLocale(root);
    if (resolved !== undefined && !isPosixLocale(resolved)) return root;
  }
  return 'en';
}

export interface NameCollation {
  compare(a: string, b: string): number;
  /**
   * A text whose plain (code unit) order is this collation's order, for names the
   * table covers; undefined otherwise. Two names with keys compare as their keys do.
   */
  key(name: string): string | undefined;
  /** True when ASCII names take the table path. */
  readonly tabled: boolean;
  /**
   * The table itself when ASCII names take it: the primary rank of each printable
   * ASCII code (the digits share one, their runs comparing by value), -1 elsewhere.
   */
  readonly ranks?: Int32Array;
}

const isDigit = (c: number) => c >= 48 && c <= 57;

/** Primary ranks of printable ASCII (digits share one rank), or undefined when the table cannot stand in for the collator. */
function rankTable(collator: Intl.Collator): Int32Array | undefined {
  const chars: string[] = [];
  for (let c = 0x20; c <= 0x7e; c++) if (!isDigit(c)) chars.push(String.fromCharCode(c));
  chars.push(DIGIT_RANK_KEY);
  // An ignorable character would make the table wrong.
  for (const ch of chars) if (collator.compare('a' + ch + 'b', 'ab') === 0) return undefined;
  chars.sort((x, y) => collator.compare(x, y));
  const ranks = new Int32Array(128).fill(-1);
  let rank = 0;
  chars.forEach((ch, i) => {
    if (i > 0 && collator.compare(chars[i - 1], ch) !== 0) rank++;
    ranks[ch.charCodeAt(0)] = rank;
  });
  for (let c = 48; c <= 57; c++) ranks[c] = ranks[48];
  return ranks;
}

function isPlainAscii(s: string): boolean {
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

function tableCompare(ranks: Int32Array, a: string, b: string): number {
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const ca = a.charCodeAt(i);
    const cb = b.charCodeAt(j);
    if (isDigit(ca) && isDigit(cb)) {
      // Digit runs compare by value: skip leading zeros (keeping one digit), then
      // the longer run is larger, then digit by digit.
      let ea = i;
      while (ea < a.length && isDigit(a.charCodeAt(ea))) ea++;
      let eb = j;
      while (eb < b.length && isDigit(b.charCodeAt(eb))) eb++;
      let sa = i;
      while (sa < ea - 1 && a.charCodeAt(sa) === 48) sa++;
      let sb = j;
      while (sb < eb - 1 && b.charCodeAt(sb) === 48) sb++;
      const la = ea - sa;
      const lb = eb - sb;
      if (la !== lb) return la < lb ? -1 : 1;
      for (let k = 0; k < la; k++) {
        const d = a.charCodeAt(sa + k) - b.charCodeAt(sb + k);
        if (d !== 0) return d < 0 ? -1 : 1;
      }
      i = ea;
      j = eb;
      continue;
    }
    const ra = ranks[ca];
    const rb = ranks[cb];
    if (ra !== rb) return ra < rb ? -1 : 1;
    i++;
    j++;
  }
  const restA = i < a.length;
  const restB = j < b.length;
  return restA === restB ? 0 : restA ? 1 : -1;
}

// The key spells out what tableCompare walks: each non-digit character as its
// rank, each digit run as the digit rank, the run's length without leading zeros
// and those digits. Keys that agree up to a point are at the same kind of unit
// there, so their plain order is the table's order, ends included.
// Units of the key being built; reused, as keys are made for every name of a folder.
const keyUnits: number[] = [];
const KEY_CHUNK = 8192;

function tableKey(ranks: Int32Array, s: string): string {
  const units = keyUnits;
  let n = 0;
  let i = 0;
  while (i < s.length) {
    const c = s.charCodeAt(i);
    if (!isDigit(c)) {
      units[n++] = ranks[c];
      i++;
      continue;
    }
    let end = i;
    while (end < s.length && isDigit(s.charCodeAt(end))) end++;
    let start = i;
    while (start < end - 1 && s.charCodeAt(start) === 48) start++;
    units[n++] = ranks[48];
    units[n++] = end - start;
    for (let k = start; k < end; k++) units[n++] = s.charCodeAt(k);
    i = end;
  }
  units.length = n;
  if (n <= KEY_CHUNK) return String.fromCharCode.apply(null, units);
  let out = '';
  for (let k = 0; k < n; k += KEY_CHUNK) out += String.fromCharCode.apply(null, units.slice(k, k + KEY_CHUNK));
  return out;
}

/** Keys stand in for tableCompare only when no other character shares the digits' rank. */
function keysHold(ranks: Int32Array): boolean {
  for (let c = 0x20; c <= 0x7e; c++) if (!isDigit(c) && ranks[c] === ranks[48]) return false;
  return true;
}

export function makeNameCollation(locale?: string): NameCollation {
  const collator = new Intl.Collator(locale, { numeric: true, sensitivity: 'base' });
  const language = collator.resolvedOptions().locale.split('-')[0];
  const ranks = ASCII_ROOT_LANGUAGES.has(language) ? rankTable(collator) : undefined;
  if (!ranks) return { compare: (a, b) => collator.compare(a, b), key: () => undefined, tabled: false };
  const keyed = keysHold(ranks);
  return {
    tabled: true,
    ranks,
    compare: (a, b) => (isPlainAscii(a) && isPlainAscii(b) ? tableCompare(ranks, a, b) : collator.compare(a, b)),
    key: (name) => (keyed && isPlainAscii(name) ? tableKey(ranks, name) : undefined),
  };
}

/** Plain order of two keys. */
export function compareKeys(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Ranks of a small set of texts under a collator, so a sort compares integers. */
export function rankTexts(texts: Iterable<string>, compare: (a: string, b: string) => number): Map<string, number> {
  const unique = [...new Set(texts)].sort(compare);
  const out = new Map<string, number>();
  let rank = 0;
  unique.forEach((t, i) => {
    if (i > 0 && compare(unique[i - 1], t) !== 0) rank++;
    out.set(t, rank);
  });
  return out;
}
