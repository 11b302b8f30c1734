// The browser-test transport: the page server's loopback HTTP. A command is one POST to
// /ipc/<name> with the page token in a header; events and channel messages arrive on a
// server-sent stream; local files are served under /asset/, with the token in the query
// (an element's src cannot carry a header).
import { RAW_ANSWERS, type AnswerCodec, type Bridge } from './bridge';
import { shellOperations } from './ops';
import { Receiver } from './receiver';
import { encodeArgs } from './reply';

export const TOKEN_HEADER = 'x-ovk-page-token';

interface Pushed {
  event?: string;
  payload?: unknown;
  channel?: number;
  index?: number;
  end?: boolean;
}

export async function httpBridge(
  origin: string,
  token: string,
  codec: AnswerCodec = RAW_ANSWERS,
  fetchFn: typeof fetch = fetch,
): Promise<Bridge> {
  const receiver = new Receiver();
  const invoke = async <T>(command: string, args?: Record<string, unknown>): Promise<T> => {
    const res = await fetchFn(`${origin}/ipc/${encodeURIComponent(command)}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', [TOKEN_HEADER]: token },
      body: JSON.stringify(codec.ask(command, encodeArgs(args))),
    });
    if (!res.ok) throw await res.text();
    if ((res.headers.get('content-type') ?? '').startsWith('application/octet-stream')) {
      return new Uint8Array(await res.arrayBuffer()) as T;
    }
    return codec.read(command, await res.json()) as T;
  };
  const stream = new EventSource(`${origin}/events?token=${encodeURIComponent(token)}`);
  await new Promise<void>((resolve) => {
    stream.onopen = () => resolve();
    stream.onerror = () => resolve();
  });
  stream.onmessage = (m) => {
    const p = JSON.parse(m.data) as Pushed;
    if (p.event !== undefined) receiver.event(p.event, p.payload);
    else if (p.channel !== undefined) receiver.channel(p.channel, p.index ?? 0, p.payload, p.end === true);
  };
  const facts = await invoke<{ platform: string; version: string; arch: string }>('shell:os_facts');
  // The page server's asset route is plain http, which every media player loads.
  const assetUrl = (path: string) => `${origin}/asset/${encodeURIComponent(path)}?token=${encodeURIComponent(token)}`;
  return {
    invoke,
    listen: async (event, handler) => receiver.listen(event, handler),
    assetUrl,
    mediaUrl: assetUrl,
    ...shellOperations(invoke, facts),
  };
}
