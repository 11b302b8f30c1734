// The program's transport: WebKit script messages carrying the per-launch secret (the
// shell placed it, with the OS facts, into this page before it loaded).
import type { Bridge, OsFacts } from './bridge';
import { shellOperations } from './ops';
import { Receiver } from './receiver';
import { decodeReply, encodeArgs } from './reply';
import { readAnswer, withColumnsAsked } from '../lib/listingColumns';
import { setTraceSink, wallMs } from '../lib/trace';
import { focusFacts } from '../lib/dialogFocus';

export interface ShellHandle {
  post(command: string, args: Record<string, unknown>): Promise<unknown>;
  os: OsFacts;
  /** Base URL of the shell's loopback media server ("http://127.0.0.1:<port>/<token>/"); empty without one. */
  media?: string;
  trace: boolean;
}

const assetUrl = (path: string) => `asset://localhost/${encodeURIComponent(path)}`;

/** The web view's media player loads no asset:// source: audio and video come from the
 *  shell's media server, the path as one URI component after its base. */
export function mediaUrlOf(base: string | undefined, path: string): string {
  return base ? base + encodeURIComponent(path) : assetUrl(path);
}

// The calls a copy or move of a large selection makes in turn, which the trace times so
// that the wait between OK and the progress dialog can be taken apart.
const TIMED_CALLS = new Set(['plan_transfer', 'start_transfer']);

type ReceiveFn = (kind: string, a: unknown, b: unknown, c: unknown) => void;

export function webViewBridge(shell: ShellHandle, target: { __ovkReceive?: ReceiveFn }): Bridge {
  const trace = shell.trace ? (line: string) => void shell.post('shell:trace', { line }) : undefined;
  const receiver = new Receiver(trace);
  setTraceSink(trace);
  trace?.('bridge ready');
  // Keys as the page receives them, stamped on the clock of the other trace lines
  // at the moment of receipt: the web view's event stamps are on a clock of their
  // own, hundreds of milliseconds away from it.
  if (trace && typeof globalThis.addEventListener === 'function') {
    globalThis.addEventListener('keydown', (e) => trace(`key ${JSON.stringify(e.key)} at ${wallMs().toFixed(1)}`), true);
    // Each move of the keyboard focus: which dialog (if any) and which control holds it.
    globalThis.addEventListener(
      'focusin',
      (e) => trace(`focus ${JSON.stringify(focusFacts(e.target instanceof Element ? e.target : null))}`),
      true,
    );
  }
  target.__ovkReceive = (kind, a, b, c) => {
    if (kind === 'event') receiver.event(a as string, b);
    else if (kind === 'channel') receiver.channel(a as number, c as number, b, false);
    else if (kind === 'channel-end') receiver.channel(a as number, c as number, undefined, true);
  };
  const invoke = async <T>(command: string, args?: Record<string, unknown>): Promise<T> => {
    const timed = trace && TIMED_CALLS.has(command);
    if (timed) trace(`call ${command} sent ${wallMs().toFixed(1)}`);
    const raw = await shell.post(command, withColumnsAsked(command, encodeArgs(args)));
    const received = wallMs();
    if (timed) trace(`reply ${command} received ${received.toFixed(1)}`);
    const outcome = decodeReply(raw);
    const parsed = wallMs();
    const value = outcome.ok ? readAnswer(command, outcome.value) : undefined;
    // A folder's reply is the largest crossing of the web view; its size and the
    // moments it arrived, was parsed and became entries show where a slow folder
    // spends its time.
    if (trace && command === 'list_dir' && typeof raw === 'string')
      trace(
        `reply list_dir ${raw.length} chars received ${received.toFixed(1)} parsed ${parsed.toFixed(1)} ` +
          `decoded ${wallMs().toFixed(1)}`,
      );
    if (!outcome.ok) throw outcome.error;
    return value as T;
  };
  return {
    invoke,
    listen: async (event, handler) => receiver.listen(event, handler),
    assetUrl,
    mediaUrl: (path) => mediaUrlOf(shell.media, path),
    ...shellOperations(invoke, shell.os),
    ...(trace ? { trace } : {}),
  };
}
