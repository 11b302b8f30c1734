// The texts of sizing every folder of a panel at once: the start, the progress and
// the closing summary with the largest folders.

import { formatSize } from './format';

/** How many folder sizes one run asks for at the same time. */
export const SIZE_WORKERS = 4;

export interface SizedFolder {
  name: string;
  bytes: number;
  hidden: boolean;
}

const folders = (n: number) => `${n} ${n === 1 ? 'folder' : 'folders'}`;

export function sizingStartText(n: number): string {
  return `Sizing ${folders(n)}…`;
}

export function sizingProgressText(done: number, n: number): string {
  return `Sizing folders: ${done} of ${n}`;
}

/**
 * The closing message. `sized` is in the order the sizes arrived; the largest three
 * are named, equal sizes keeping that order.
 */
export function sizingSummaryText(sized: SizedFolder[]): string {
  const largest = [...sized].sort((a, b) => b.bytes - a.bytes);
  const sum = sized.reduce((total, f) => total + f.bytes, 0);
  const list = largest
    .slice(0, 3)
    .map((f) => `${f.name}${f.hidden ? ' (hidden)' : ''} ${formatSize(f.bytes)}`)
    .join(', ');
  return `${folders(sized.length)}, ${formatSize(sum)} on disk. Largest: ${list}`;
}
