// The page's own trace lines, while the shell traces it (the bridge then has `trace`):
// every module's lines (./trace.ts) go there, with each key the page receives and each
// move of the keyboard focus.
import type { Bridge } from '../bridge/bridge';
import { focusFacts } from './dialogFocus';
import { setTraceSink, wallMs } from './trace';

export function startPageTrace(b: Bridge, win: Pick<Window, 'addEventListener'> | undefined = globalThis): void {
  const trace = b.trace?.bind(b);
  setTraceSink(trace);
  if (!trace) return;
  trace('bridge ready');
  if (typeof win?.addEventListener !== 'function') return;
  // Keys as the page receives them, stamped on the clock of the other trace lines at the
  // moment of receipt: the web view's event stamps are on a clock of their own, hundreds
  // of milliseconds away from it.
  win.addEventListener('keydown', (e) => trace(`key ${JSON.stringify(e.key)} at ${wallMs().toFixed(1)}`), true);
  // Each move of the keyboard focus: which dialog (if any) and which control holds it.
  win.addEventListener(
    'focusin',
    (e) => trace(`focus ${JSON.stringify(focusFacts(isElement(e.target) ? e.target : null))}`),
    true,
  );
}

function isElement(target: EventTarget | null): target is Element {
  return typeof Element !== 'undefined' && target instanceof Element;
}
