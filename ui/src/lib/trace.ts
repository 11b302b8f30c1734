// Diagnostic lines of the page. The window installs a sink when it runs with its
// trace switched on; the lines then go to the program's standard error. Without a
// sink every call is a no-op, so callers may trace freely.

let sink: ((line: string) => void) | undefined;

export function setTraceSink(fn: ((line: string) => void) | undefined): void {
  sink = fn;
}

export function tracing(): boolean {
  return sink !== undefined;
}

export function trace(line: string): void {
  sink?.(line);
}

export { wallMs } from '../bridge/clock';

/** Runs `fn` right after the frame that shows what the current task changed. */
export function whenPainted(fn: () => void): void {
  if (typeof requestAnimationFrame !== 'function') {
    setTimeout(fn, 0);
    return;
  }
  // A document that is not being drawn gets no frame; it is reported all the same.
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    fn();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, 1000);
}

/**
 * Runs `fn` once the browser has painted what the current task changed, behind
 * the tasks queued for right after that frame.
 */
export function afterPaint(fn: () => void): void {
  const later = () => setTimeout(() => setTimeout(fn, 0), 0);
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(later);
  else later();
}
