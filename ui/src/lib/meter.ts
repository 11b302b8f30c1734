// The used share of a volume, 0…1; undefined when the listing carries no figures.
export function usedFraction(free: number | null | undefined, total: number | null | undefined): number | undefined {
  if (typeof free !== 'number' || typeof total !== 'number' || total <= 0) return undefined;
  return Math.min(1, Math.max(0, (total - free) / total));
}

/** The meter turns to the danger colour above nine tenths used. */
export function meterIsFull(used: number): boolean {
  return used > 0.9;
}
