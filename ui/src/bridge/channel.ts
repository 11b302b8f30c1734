// A channel streams messages from the shell to one handler. Messages carry their index in
// the channel and are handed over in that order whatever order they arrive in; after the
// end marker, once every earlier message was handed over, the channel closes.

let nextChannelId = 1;
const open = new Map<number, Channel<unknown>>();

export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void;
  private nextIndex = 0;
  private pending = new Map<number, { message?: T; end: boolean }>();
  private closed = false;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    open.set(this.id, this as Channel<unknown>);
  }

  /** How the channel travels inside an argument object. */
  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }

  get isClosed(): boolean {
    return this.closed;
  }

  /** Takes one message (or the end marker) with its index. */
  receive(index: number, message: T | undefined, end: boolean): void {
    if (this.closed || index < this.nextIndex) return;
    this.pending.set(index, { message, end });
    for (let next = this.pending.get(this.nextIndex); next; next = this.pending.get(this.nextIndex)) {
      this.pending.delete(this.nextIndex);
      this.nextIndex++;
      if (next.end) {
        this.close();
        return;
      }
      this.onmessage(next.message as T);
    }
  }

  close(): void {
    this.closed = true;
    this.pending.clear();
    open.delete(this.id);
  }
}

export function channelById(id: number): Channel<unknown> | undefined {
  return open.get(id);
}
