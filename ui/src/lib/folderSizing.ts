// Sizing a panel's folders with `dir_size`: one folder (Space, or a marked folder),
// or every folder of the listing at once with a few requests in flight. The panel
// holds the size map; this module decides what to ask, what to write into the map
// and what to say. A later run, or another folder opened, ends a run: it stops
// asking and says nothing more.

import type { DirSize, Listing } from './listing';
import { entryPath, isPhotosPath, isRemotePath } from './paths';
import { SIZE_WORKERS, sizingProgressText, sizingStartText, sizingSummaryText, type SizedFolder } from './folderSizes';

/** A folder's computed bytes, or "pending" while its size is being made. */
export type DirSizeMap = Map<string, number | 'pending'>;

export interface SizingHost {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  onFlash(text: string): void;
  listing(): Listing | null;
  /** True while the panel's "Reading" veil is shown. */
  veilShown(): boolean;
  sizes(): DirSizeMap;
  /** Replaces the size map; with `keepCursor` the cursor stays on the row it was on. */
  setSizes(sizes: DirSizeMap, keepCursor: boolean): void;
}

export class FolderSizing {
  /** Raised by every run of sizing all folders, so that an older run stops. */
  generation = 0;

  constructor(private readonly host: SizingHost) {}

  /**
   * Asks `dir_size` for a folder of the listing and answers its bytes, or nothing when
   * it was not asked or failed. A folder with a size (or one coming) is not asked again,
   * unless `marked`: then the caller marked it pending itself and it is sized anyway.
   */
  sizeFolder(name: string, marked = false): Promise<number | undefined> {
    const h = this.host;
    const listing = h.listing();
    if (!listing) return Promise.resolve(undefined);
    const known = h.sizes().get(name);
    if (known !== undefined && !(marked && known === 'pending')) return Promise.resolve(undefined);
    const dir = listing.path;
    if (known === undefined) h.setSizes(new Map(h.sizes()).set(name, 'pending'), false);
    // An answer lands only while the same folder is shown and the name still has an entry in the map.
    return h.invoke<DirSize>('dir_size', { path: entryPath(dir, name, true) }).then(
      (answer) => {
        if (h.listing()?.path === dir && h.sizes().get(name) !== undefined)
          h.setSizes(new Map(h.sizes()).set(name, answer.bytes), true);
        return answer.bytes;
      },
      () => {
        if (h.listing()?.path === dir && h.sizes().has(name)) {
          const m = new Map(h.sizes());
          m.delete(name);
          h.setSizes(m, true);
        }
        return undefined;
      },
    );
  }

  /**
   * Sizes every folder of the listing, hidden ones included, with a few requests at a
   * time over one queue, and reports the largest.
   */
  async sizeAll(): Promise<void> {
    const h = this.host;
    const listing = h.listing();
    if (!listing || h.veilShown()) return;
    const here = listing.path;
    if (isRemotePath(here) || isPhotosPath(here)) {
      h.onFlash("Sizing every folder works on this computer's folders; Space sizes one remote folder");
      return;
    }
    const generation = ++this.generation;
    const folders = listing.entries.filter((e) => e.is_dir);
    if (folders.length === 0) {
      h.onFlash('No folders here');
      return;
    }
    const hidden = new Set(folders.filter((e) => e.hidden).map((e) => e.name));
    const names = folders.map((e) => e.name);
    const marked = new Map(h.sizes());
    for (const n of names) marked.set(n, 'pending');
    h.setSizes(marked, true);
    const total = names.length;
    h.onFlash(sizingStartText(total));
    const current = () => this.generation === generation && h.listing()?.path === here;
    const queue = names.slice();
    const sized: SizedFolder[] = [];
    let done = 0;
    const worker = async () => {
      while (queue.length > 0 && current()) {
        const name = queue.shift() as string;
        const bytes = await this.sizeFolder(name, true);
        if (!current()) return;
        if (bytes !== undefined) sized.push({ name, bytes, hidden: hidden.has(name) });
        done++;
        h.onFlash(sizingProgressText(done, total));
      }
    };
    await Promise.all(Array.from({ length: SIZE_WORKERS }, worker));
    if (current()) h.onFlash(sizingSummaryText(sized));
  }
}
