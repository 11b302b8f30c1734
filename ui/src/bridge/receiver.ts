// What the shell pushes to the page: events to their listeners, messages to channels.
import { channelById } from './channel';
import type { CoreEvent, Unlisten } from './bridge';

type Handler = (e: CoreEvent<unknown>) => void;

export class Receiver {
  private listeners = new Map<number, { event: string; handler: Handler }>();
  private nextListener = 1;

  /** `trace`, when given, receives one line per delivered event (a diagnostic of the shell). */
  constructor(private readonly trace?: (line: string) => void) {}

  listen<T>(event: string, handler: (e: CoreEvent<T>) => void): Unlisten {
    const id = this.nextListener++;
    this.listeners.set(id, { event, handler: handler as Handler });
    return () => {
      this.listeners.delete(id);
    };
  }

  /** An event from the core: every listener of that name is called. */
  event(name: string, payload: unknown): void {
    let delivered = 0;
    for (const [id, l] of [...this.listeners]) {
      if (l.event !== name) continue;
      delivered++;
      try {
        l.handler({ event: name, id, payload });
      } catch (err) {
        console.error(`listener of ${name} failed:`, err);
      }
    }
    this.trace?.(`event ${name} ${JSON.stringify(payload)} listeners=${delivered}`);
  }

  channel(id: number, index: number, payload: unknown, end: boolean): void {
    channelById(id)?.receive(index, payload, end);
  }
}
