// The keyboard focus of an open dialog: it opens on its first text field, else on its
// default button, else on its first control; Tab and Shift+Tab go round its controls
// and never leave it for the page behind.

/** What the focus rules read of a control. */
export interface ControlLike {
  tagName?: string;
  type?: string;
  disabled?: boolean;
  classList?: { contains(name: string): boolean };
  hasAttribute?(name: string): boolean;
}

/** Every control a Tab can reach, in document order. */
export const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

const TEXT_INPUTS = new Set(['', 'text', 'search', 'password', 'number', 'email', 'url', 'tel']);

/** A control that takes typed text. */
export function isTextField(c: ControlLike): boolean {
  const tag = (c.tagName ?? '').toUpperCase();
  if (tag === 'TEXTAREA') return true;
  return tag === 'INPUT' && TEXT_INPUTS.has((c.type ?? '').toLowerCase());
}

/** The button Enter stands for: one marked data-default, else the primary, else the one of the danger. */
function defaultRank(c: ControlLike): number {
  if ((c.tagName ?? '').toUpperCase() !== 'BUTTON') return 0;
  if (c.hasAttribute?.('data-default')) return 3;
  if (c.classList?.contains('primary')) return 2;
  if (c.classList?.contains('danger')) return 1;
  return 0;
}

/** Which of a dialog's controls (in document order) it opens on; -1 when it has none. */
export function openingIndex(controls: readonly ControlLike[]): number {
  const field = controls.findIndex(isTextField);
  if (field >= 0) return field;
  let best = -1;
  let rank = 0;
  controls.forEach((c, i) => {
    const r = defaultRank(c);
    if (r > rank) {
      rank = r;
      best = i;
    }
  });
  if (best >= 0) return best;
  return controls.length > 0 ? 0 : -1;
}

/**
 * Where Tab (or Shift+Tab, `back`) moves the focus among `count` controls from the
 * one at `at` (-1 when the focus is on none of them), wrapping round; -1 when there
 * is no control at all.
 */
export function cycleIndex(count: number, at: number, back: boolean): number {
  if (count <= 0) return -1;
  if (at < 0 || at >= count) return back ? count - 1 : 0;
  return back ? (at - 1 + count) % count : (at + 1) % count;
}

/** The key press is a Tab, forward or back, whatever name the web view gave it. */
export function isTabKey(e: { key: string; code?: string }): boolean {
  return e.key === 'Tab' || (e.key === 'Unidentified' && e.code === 'Tab');
}

/** The controls of a dialog's box a Tab can reach: shown and not inert. */
export function controlsOf(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
}

/** Focuses the control `box` opens on, or the box itself when it has none. */
export function focusOpening(box: HTMLElement): void {
  const controls = controlsOf(box);
  const target = controls[openingIndex(controls)] ?? box;
  target.focus({ preventScroll: true });
}

/** Moves the focus inside `box` for a Tab; the key's own move is cancelled by the caller. */
export function focusNext(box: HTMLElement, back: boolean): void {
  const controls = controlsOf(box);
  const active = document.activeElement;
  const at = controls.findIndex((c) => c === active);
  const next = controls[cycleIndex(controls.length, at, back)];
  // As a Tab of the browser's own: a control scrolled out of the dialog's body comes into view.
  (next ?? box).focus();
}

/** Where the focus went, as the trace reports it: the dialog around it (null: none) and the control. */
export function focusFacts(el: Element | null): { dialog: string | null; control: string } {
  const dialog = el?.closest?.('[data-dialog-box]')?.getAttribute('aria-label') ?? null;
  if (!el) return { dialog, control: '' };
  const tag = el.tagName.toLowerCase();
  if (el.hasAttribute('data-dialog-box')) return { dialog, control: 'box' };
  if (tag === 'button') return { dialog, control: (el.textContent ?? '').trim().slice(0, 40) };
  if (tag === 'input') {
    const label = (el.closest('label')?.textContent ?? '').trim().slice(0, 40);
    return { dialog, control: `${(el as HTMLInputElement).type} ${label}`.trim() };
  }
  return { dialog, control: tag };
}
