// Name collation: numeric, base sensitivity, in the page's default locale. The
// locale's collator decides; for plain ASCII names in a locale without ASCII
// tailoring, a table derived from that same collator gives the same answer
// without a call into it per comparison, which keeps sorting large folders fast.

const DIGIT_RANK_KEY = '0';
// Languages whose collation orders ASCII text as the root order does (no
// contractions or reorderings among ASCII letters).
const ASCII_ROOT_LANGUAGES = new Set(['en', 'de', 'fr', 'it', 'nl', 'pt', 'ja', 'zh', 'ko', 'ru', 'uk', 'el', 'he', 'id']);

export interface NameCollation {
  compare(a: string, b: string): number;
  /** True when ASCII names take the table path. */
  readonly tabled: boolean;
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

export function makeNameCollation(locale?: string): NameCollation {
  const collator = new Intl.Collator(locale, { numeric: true, sensitivity: 'base' });
  const language = collator.resolvedOptions().locale.split('-')[0];
  const ranks = ASCII_ROOT_LANGUAGES.has(language) ? rankTable(collator) : undefined;
  if (!ranks) return { compare: (a, b) => collator.compare(a, b), tabled: false };
  return {
    tabled: true,
    compare: (a, b) => (isPlainAscii(a) && isPlainAscii(b) ? tableCompare(ranks, a, b) : collator.compare(a, b)),
  };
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
