// How the bookmarks dialog names a folder, and how a drag reorders its list.

export interface BookmarkLabel {
  folder: string;
  name: string;
}

/** The home folder shown as "~", then split after the last "/" that is not trailing. */
export function bookmarkLabel(path: string, home: string): BookmarkLabel {
  let text = path;
  if (home !== '' && (path === home || path.startsWith(home + '/'))) text = '~' + path.slice(home.length);
  let end = text.length;
  while (end > 0 && text[end - 1] === '/') end--;
  const slash = end === 0 ? -1 : text.lastIndexOf('/', end - 1);
  if (slash < 0) return { folder: '', name: text };
  return { folder: text.slice(0, slash + 1), name: text.slice(slash + 1) };
}

/** The list with the item at `from` moved to `to`. */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const out = [...list];
  if (from < 0 || from >= out.length || to < 0 || to >= out.length) return out;
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

export const BOOKMARKS_EMPTY = 'Nothing bookmarked yet. Ctrl+Shift+D marks the folder you are in.';
export const BOOKMARKS_NOTE =
  'Press a number to jump, drag to reorder. Only the first nine get a number. Ctrl+Shift+D adds or removes the current folder.';
