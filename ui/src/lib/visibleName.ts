/**
 * What the page shows of a name: control characters and the marks that reorder text
 * (bidirectional embeddings, overrides and isolates) would hide or reverse part of it, so
 * each is written as a visible escape, `\u{202E}`. Only for showing: commands always carry
 * the name's own exact form.
 */
// C0 and C1 controls with DEL; the Arabic letter mark; left-to-right and right-to-left
// marks; embeddings and overrides; isolates.
const HIDDEN = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

export function visibleName(name: string): string {
  return name.replace(HIDDEN, (c) => `\\u{${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}}`);
}
