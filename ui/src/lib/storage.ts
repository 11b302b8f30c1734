// The page's local storage, reached through one seam so tests can hand in their own
// store. Reads and writes that throw are the caller's to ignore or not.

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

let override: KeyValueStore | undefined;

export function setStore(s: KeyValueStore | undefined): void {
  override = s;
}

export function store(): KeyValueStore {
  if (override) return override;
  return globalThis.localStorage;
}

/** Reads a key; a storage that throws counts as holding nothing. */
export function readKey(key: string): string | null {
  try {
    return store().getItem(key);
  } catch {
    return null;
  }
}

/** Writes a key, ignoring a storage failure. */
export function writeKeyQuietly(key: string, value: string): void {
  try {
    store().setItem(key, value);
  } catch {
    // the in-memory value stays; nothing to report
  }
}

export function removeKeyQuietly(key: string): void {
  try {
    store().removeItem(key);
  } catch {
    // ignored like every storage failure
  }
}

/** A store in memory, for tests and for pages without local storage. */
export class MemoryStore implements KeyValueStore {
  readonly map = new Map<string, string>();
  failWrites = false;
  failReads = false;
  getItem(key: string): string | null {
    if (this.failReads) throw new Error('storage unavailable');
    return this.map.has(key) ? (this.map.get(key) as string) : null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error('quota exceeded');
    this.map.set(key, String(value));
  }
  removeItem(key: string): void {
    if (this.failWrites) throw new Error('quota exceeded');
    this.map.delete(key);
  }
}
