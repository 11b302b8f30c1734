// Path helpers shared by the page: joining names, the archive, remote and photos
// path forms, and the child a panel came from when it moves up.

export function joinPath(dir: string, name: string): string {
  const sep = dir.includes('!') ? '/' : dir.includes('\\') ? '\\' : '/';
  return dir.endsWith(sep) ? dir + name : dir + sep + name;
}

/**
 * The path of the entry `name` of the folder `dir`, in the form that names that entry
 * alone: on a connection a folder's path ends in "/", since object storage can hold a
 * file and a folder of one name. Elsewhere the two cannot meet and folders go bare.
 */
export function entryPath(dir: string, name: string, isDir: boolean): string {
  const path = joinPath(dir, name);
  return isDir && isRemotePath(dir) ? path + '/' : path;
}

export function isInArchive(path: string): boolean {
  // Most paths hold no "!": they are answered without a lower-case copy of each.
  return path.includes('!') && path.toLowerCase().includes('.zip!');
}

export function isRemotePath(path: string): boolean {
  return path.startsWith('ovk://');
}

export function isPhotosPath(path: string): boolean {
  return path.startsWith('photos://');
}

const isSep = (c: string | undefined) => c === '/' || c === '\\';

/**
 * The name of the child of `newPath` that `prevPath` lies in, when the panel moved
 * exactly one level up; leaving an archive's root names the archive file.
 */
export function childCameFrom(newPath: string, prevPath: string): string | undefined {
  if (!newPath || !prevPath || newPath === prevPath) return undefined;
  if (!prevPath.startsWith(newPath)) return undefined;
  const rest = prevPath.slice(newPath.length);
  if (!isSep(newPath[newPath.length - 1]) && !isSep(rest[0])) return undefined;
  const trimmed = rest.replace(/^[/\\]+/, '');
  if (trimmed === '' || /[/\\]/.test(trimmed)) return undefined;
  const name = trimmed.replace(/!+$/, '');
  return name === '' ? undefined : name;
}

/** The last part of a path: the name of the item it names. */
export function lastSegment(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}
