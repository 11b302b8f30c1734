// The rescue summary poll: the first answer only records the numbers; later ones
// flash how many items were deleted upstream and ask for a quiet refresh when the
// store's revision moved.

export interface RescueSummary {
  revision: number;
  total: number;
  deleted: number;
}

export interface PollOutcome {
  flash?: string;
  refresh: boolean;
}

export class RescuePoll {
  private lastRevision = -1;
  private lastDeleted = -1;

  take(s: RescueSummary): PollOutcome {
    const prevRevision = this.lastRevision;
    const prevDeleted = this.lastDeleted;
    this.lastRevision = s.revision;
    this.lastDeleted = s.deleted;
    const out: PollOutcome = { refresh: false };
    if (prevDeleted >= 0 && s.deleted > prevDeleted) {
      const n = s.deleted - prevDeleted;
      out.flash = `${n} ${n === 1 ? 'item' : 'items'} trashed at Google and removed from the list`;
    }
    if (
      Number.isFinite(prevRevision) && prevRevision >= 0 && Number.isFinite(s.revision) &&
      s.revision > prevRevision && s.total !== 0
    )
      out.refresh = true;
    return out;
  }
}
