/** Wall-clock milliseconds, the clock the core stamps its own trace lines with. */
export function wallMs(): number {
  return performance.timeOrigin + performance.now();
}
