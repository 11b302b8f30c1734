// The favourites: one ordered list of folder paths for the whole page, stored
// under `ovk-favs` after every change.

import { readKey, store } from './storage';

export const FAVS_KEY = 'ovk-favs';

export const favourites: { list: string[] } = $state({ list: [] });

function parseList(text: string | null): string[] {
  if (text === null) return [];
  try {
    const v: unknown = JSON.parse(text);
    if (!Array.isArray(v) || !v.every((p) => typeof p === 'string')) return [];
    return [...new Set(v as string[])];
  } catch {
    return [];
  }
}

export function loadFavourites(): void {
  favourites.list = parseList(readKey(FAVS_KEY));
}

export function isFavourite(path: string): boolean {
  return favourites.list.includes(path);
}

// A failing write is left to propagate: the list in memory has changed, the stored
// one has not, and the action that caused it shows no message.
function persist(): void {
  store().setItem(FAVS_KEY, JSON.stringify(favourites.list));
}

export function setFavourites(list: string[]): void {
  favourites.list = [...new Set(list)];
  persist();
}

/** Adds the path at the end or removes it; true when it was added. */
export function toggleFavourite(path: string): boolean {
  const added = !isFavourite(path);
  favourites.list = added ? [...favourites.list, path] : favourites.list.filter((p) => p !== path);
  persist();
  return added;
}
