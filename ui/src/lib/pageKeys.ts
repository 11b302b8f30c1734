// The window's key handling that the panels need: keys in a text field are left
// alone, any key but a lone modifier clears the flash, Escape behind a panel's
// veil stops waiting, and every other key goes to the focused panel. The global
// key map's command rows plug in through `commandKeys`, tried just before the
// panel; until it is installed, `basicPanelCommands` gives the panel switch and
// the history keys.

import type { KeyLike } from './panel.svelte';

export interface KeyTarget {
  tagName?: string;
  isContentEditable?: boolean;
}

export interface KeyPanel {
  abandonNavigation(): boolean;
  handleKey(e: KeyLike): boolean;
}

export interface KeyContext {
  focusedPanel(): KeyPanel | undefined;
  flashText(): string;
  clearFlash(): void;
  dialogOpen(): boolean;
  /** The viewer or the rescue view, which take their own keys. */
  overlayOpen(): boolean;
  progressShown(): boolean;
  /** The key map's own rows; answers true when it handled the key. */
  commandKeys?(e: KeyLike): boolean;
}

const MODIFIERS = new Set(['Shift', 'Meta', 'Control', 'Alt']);

export function isTextTarget(t: KeyTarget | null | undefined): boolean {
  if (!t) return false;
  const tag = (t.tagName ?? '').toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || !!t.isContentEditable;
}

/** Answers true when the key was used and its default action should be cancelled. */
export function routeWindowKey(e: KeyLike, target: KeyTarget | null, ctx: KeyContext): boolean {
  if (isTextTarget(target)) return false;
  if (ctx.flashText() !== '' && !MODIFIERS.has(e.key)) ctx.clearFlash();
  if (ctx.overlayOpen()) return false;
  if (e.key === 'Escape' && !ctx.dialogOpen() && !ctx.progressShown()) {
    if (ctx.focusedPanel()?.abandonNavigation()) return true;
  }
  if (ctx.dialogOpen()) return false;
  if (ctx.commandKeys?.(e)) return true;
  return ctx.focusedPanel()?.handleKey(e) ?? false;
}

export interface HistoryPanel {
  back(): void;
  forward(): void;
}

/** Tab switches panels; Alt+ArrowLeft and Alt+ArrowRight go back and forward. */
export function basicPanelCommands(switchSide: () => void, focused: () => HistoryPanel | undefined) {
  return (e: KeyLike): boolean => {
    if (e.key === 'Tab') {
      switchSide();
      return true;
    }
    if (e.altKey && e.key === 'ArrowLeft') {
      focused()?.back();
      return true;
    }
    if (e.altKey && e.key === 'ArrowRight') {
      focused()?.forward();
      return true;
    }
    return false;
  };
}
