// The program's transport: WebKit script messages carrying the per-launch secret (the
// shell placed it, with the OS facts, into this page before it loaded).
import { RAW_ANSWERS, type AnswerCodec, type Bridge, type OsFacts } from './bridge';
import { wallMs } from './clock';
import { shellOperations } from './ops';
import { Receiver } from './receiver';
import { decodeReply, encodeArgs } from './reply';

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

export function webViewBridge(
  shell: ShellHandle,
  target: { __ovkReceive?: ReceiveFn },
  codec: AnswerCodec = RAW_ANSWERS,
): Bridge {
  const trace = shell.trace ? (line: string) => void shell.post('shell:trace', { line }) : undefined;
  const receiver = new Receiver(trace);
  target.__ovkReceive = (kind, a, b, c) => {
    if (kind === 'event') receiver.event(a as string, b);
    else if (kind === 'channel') receiver.channel(a as number, c as number, b, false);
    else if (kind === 'channel-end') receiver.channel(a as number, c as number, undefined, true);
  };
  const invoke = async <T>(command: string, args?: Record<string, unknown>): Promise<T> => {
    const timed = trace && TIMED_CALLS.has(command);
    if (timed) trace(`call ${command} sent ${wallMs().toFixed(1)}`);
    const raw = await shell.post(command, codec.ask(command, encodeArgs(args)));
    const received = wallMs();
    if (timed) trace(`reply ${command} received ${received.toFixed(1)}`);
    const outcome = decodeReply(raw);
    const parsed = wallMs();
    const value = outcome.ok ? codec.read(command, outcome.value) : undefined;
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
