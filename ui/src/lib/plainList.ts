// Long lists kept in the page's deep state as they are. The dialogs' state is deep
// (a request's fields bind to controls, and changing one redraws its dialog), and a
// deep state wraps each array it is given in a proxy that makes a signal for every
// element read: a request of 100,000 paths then cost more in each pass over them (the
// title, the photo check, the command's arguments) than the work they stand for. An
// array of another prototype is left unwrapped; it stays an array for every reader,
// and what its methods make (map, filter, slice) are plain arrays again.

class PlainList<T> extends Array<T> {
  static get [Symbol.species](): ArrayConstructor {
    return Array;
  }
}

/**
 * Marks `items` to be held unwrapped by a deep state, and answers it; no element is
 * copied. The list is to be read, not changed, while it is held: a change would not
 * be seen by the state's readers.
 */
export function plainList<T>(items: readonly T[]): readonly T[] {
  if (Object.getPrototypeOf(items) !== Array.prototype) return items;
  try {
    return Object.setPrototypeOf(items, PlainList.prototype) as readonly T[];
  } catch {
    // A list some state wraps already refuses a new prototype: a marked copy then.
    return Object.setPrototypeOf([...items], PlainList.prototype) as readonly T[];
  }
}
