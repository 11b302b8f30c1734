// Keys pressed while a panel shows a folder's first screen before its listing has
// come. What such a screen shows is not yet the panel's folder (its cursor,
// selection and rows are still the previous one's), so a key acting then would act
// on rows that are no longer on screen. The keys wait instead, in order, and go on
// once the listing has come, as if typed a moment later; they are dropped when the
// reading fails or is abandoned. Escape and keys typed into a text field are
// never held: Escape is how a long reading is abandoned.

import { MODIFIERS, type KeyEvent } from './pageKeys';

/** More than anyone types in the fraction of a second a listing takes; the rest are dropped. */
export const MAX_HELD_KEYS = 64;

export class KeyHold {
  private held: KeyEvent[] = [];
  private replaying = false;

  /**
   * @param busy whether a panel shows a first screen still waiting for its listing
   * @param replay hands one held key to the page's key map
   */
  constructor(
    private readonly busy: () => boolean,
    private readonly replay: (e: KeyEvent) => void,
  ) {}

  /** Takes the key if it must wait; true when it did (its default action is then cancelled). */
  offer(e: KeyEvent, inTextField: boolean): boolean {
    if (inTextField || e.key === 'Escape' || MODIFIERS.has(e.key)) return false;
    if (!this.busy() && this.held.length === 0) return false;
    if (this.held.length < MAX_HELD_KEYS)
      this.held.push({ key: e.key, code: e.code, shiftKey: e.shiftKey, metaKey: e.metaKey, ctrlKey: e.ctrlKey, altKey: e.altKey });
    return true;
  }

  /** A first screen gave way: the held keys go on when it was for the listing's coming, else they are dropped. */
  settle(kept: boolean): void {
    if (!kept) {
      this.held = [];
      return;
    }
    if (this.replaying) return;
    this.replaying = true;
    try {
      // A held key may enter another large folder: the keys after it wait for that one.
      while (this.held.length > 0 && !this.busy()) this.replay(this.held.shift() as KeyEvent);
    } finally {
      this.replaying = false;
    }
  }

  /** How many keys wait. */
  get waiting(): number {
    return this.held.length;
  }
}
