// The program's transport: WebKit script messages carrying the per-launch secret (the
// shell placed it, with the OS facts, into this page before it loaded).
import type { Bridge, OsFacts } from './bridge';
import { shellOperations } from './ops';
import { Receiver } from './receiver';
import { decodeReply, encodeArgs } from './reply';

export interface ShellHandle {
  post(command: string, args: Record<string, unknown>): Promise<unknown>;
  os: OsFacts;
  trace: boolean;
}

type ReceiveFn = (kind: string, a: unknown, b: unknown, c: unknown) => void;

export function webViewBridge(shell: ShellHandle, target: { __ovkReceive?: ReceiveFn }): Bridge {
  const trace = shell.trace ? (line: string) => void shell.post('shell:trace', { line }) : undefined;
  const receiver = new Receiver(trace);
  trace?.('bridge ready');
  target.__ovkReceive = (kind, a, b, c) => {
    if (kind === 'event') receiver.event(a as string, b);
    else if (kind === 'channel') receiver.channel(a as number, c as number, b, false);
    else if (kind === 'channel-end') receiver.channel(a as number, c as number, undefined, true);
  };
  const invoke = async <T>(command: string, args?: Record<string, unknown>): Promise<T> => {
    const outcome = decodeReply(await shell.post(command, encodeArgs(args)));
    if (!outcome.ok) throw outcome.error;
    return outcome.value as T;
  };
  return {
    invoke,
    listen: async (event, handler) => receiver.listen(event, handler),
    assetUrl: (path) => `asset://localhost/${encodeURIComponent(path)}`,
    ...shellOperations(invoke, shell.os),
    ...(trace ? { trace } : {}),
  };
}
