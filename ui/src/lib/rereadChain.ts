// A panel's automatic re-read as a chain of timers: each tick waits the pacing of
// the latest accepted read, re-reads when the panel can, and only then schedules
// the next one. Stopping ends the chain at once; a tick already running schedules
// nothing more.

import { rereadDelay, rereadsByTimer, type ReadTiming } from './reread';

/** What a tick looks at before it re-reads. */
export interface RereadState {
  /** The listing's path; undefined without a listing. */
  path: string | undefined;
  loading: boolean;
  veilShown: boolean;
  /** Undefined where the page cannot tell (it counts as visible). */
  documentVisible: boolean | undefined;
}

/** Whether a tick re-reads: a listing is shown, nothing is being read, the page is seen, the place is local. */
export function rereadDue(s: RereadState): boolean {
  if (s.path === undefined || s.loading || s.veilShown) return false;
  if (s.documentVisible === false) return false;
  return rereadsByTimer(s.path);
}

export interface RereadHost {
  /** The timing of the latest accepted read, read as each delay is computed. */
  timing(): ReadTiming;
  state(): RereadState;
  /** The quiet re-read; the next tick waits for it. */
  refresh(): Promise<unknown>;
}

export class RereadChain {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private chain = 0;

  constructor(private readonly host: RereadHost) {}

  /** Starts (or restarts) the chain. */
  start(): void {
    this.stop();
    const chain = ++this.chain;
    const schedule = () => {
      this.timer = setTimeout(async () => {
        this.timer = undefined;
        if (chain !== this.chain) return;
        if (rereadDue(this.host.state())) await this.host.refresh();
        if (chain === this.chain) schedule();
      }, rereadDelay(this.host.timing()));
    };
    schedule();
  }

  stop(): void {
    this.chain++;
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}
