// Picks the transport: the web view's when the shell placed its handle into the page,
// else the page server's, whose token travels in the URL's fragment (never sent to a server).
// The answers are read with the codec the page's model gives.
import { setBridge, type AnswerCodec, type Bridge } from './bridge';
import { httpBridge } from './http';
import { webViewBridge, type ShellHandle } from './webview';

export async function installBridge(win: Window & typeof globalThis, codec: AnswerCodec): Promise<Bridge> {
  const shell = (win as unknown as { __OVK_SHELL__?: ShellHandle }).__OVK_SHELL__;
  let b: Bridge;
  if (shell) {
    b = webViewBridge(shell, win as unknown as Record<string, never>, codec);
  } else {
    const token = new URLSearchParams(win.location.hash.slice(1)).get('token');
    if (!token) throw new Error('no shell: open the page through the program or the page server');
    b = await httpBridge(win.location.origin, token, codec);
    // Browser tests drive the page's bridge from outside.
    (win as unknown as { ovkBridge?: Bridge }).ovkBridge = b;
  }
  setBridge(b);
  return b;
}
