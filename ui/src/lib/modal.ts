// Dialog frames: Enter runs a dialog's default action unless the key went to a
// control that handles Enter itself, and only the topmost open frame gets it, so a
// dialog lying below another never answers a key its user cannot see.

const OWN_ENTER = new Set(['BUTTON', 'INPUT', 'TEXTAREA']);

export function enterRunsDefault(key: string, target: { tagName?: string } | null): boolean {
  if (key !== 'Enter') return false;
  return !target?.tagName || !OWN_ENTER.has(target.tagName.toUpperCase());
}

/**
 * Each dialog frame's layer. Dialogs can be open together (a copy's destination
 * question while an earlier copy's progress shows); a later one here lies above an
 * earlier one, so the dialog that was just asked for is always the one in sight and
 * the one that holds the keys. Only the conflict question lies below the progress
 * dialog.
 */
export const LAYERS = {
  conflict: 0,
  progress: 1,
  transfer: 2,
  connections: 3,
  pattern: 4,
  rename: 5,
  bookmarks: 6,
  settings: 7,
  newFolder: 8,
  delete: 9,
} as const;

interface Frame {
  id: number;
  layer: number;
  /** Gives the frame the keyboard focus again when it comes back on top. */
  refocus?: () => void;
}

const frames: Frame[] = [];
let nextId = 1;

/**
 * Registers an open frame on a layer (higher layers lie above); answers its id.
 * `refocus` runs when the frames above it have closed and it is the top again, so
 * the focus goes back to the dialog in sight instead of to the page behind.
 */
export function openFrame(layer: number, refocus?: () => void): number {
  const id = nextId++;
  frames.push({ id, layer, refocus });
  return id;
}

export function closeFrame(id: number): void {
  const wasTop = topFrame() === id;
  const at = frames.findIndex((f) => f.id === id);
  if (at >= 0) frames.splice(at, 1);
  if (!wasTop) return;
  const top = topFrame();
  frames.find((f) => f.id === top)?.refocus?.();
}

/** The frame on the highest layer, the latest opened among equals. */
export function topFrame(): number | undefined {
  let top: Frame | undefined;
  for (const f of frames) if (!top || f.layer >= top.layer) top = f;
  return top?.id;
}
