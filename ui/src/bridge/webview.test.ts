import { describe, expect, it } from 'vitest';
import type { AnswerCodec } from './bridge';
import { mediaUrlOf, webViewBridge, type ShellHandle } from './webview';

type Receive = (kind: string, a: unknown, b: unknown, c: unknown) => void;

function fakeShell(answer: (command: string, args: Record<string, unknown>) => unknown, codec?: AnswerCodec) {
  const calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  const shell: ShellHandle = {
    post: async (command, args) => {
      calls.push({ command, args });
      return answer(command, args);
    },
    os: { platform: 'linux', version: '12', arch: 'x86_64' },
    trace: false,
  };
  const target: { __ovkReceive?: Receive } = {};
  return { bridge: webViewBridge(shell, target, codec), calls, target };
}

describe('webViewBridge', () => {
  it('resolves JSON, rejects with the message string, resolves bytes', async () => {
    const { bridge, calls } = fakeShell((command) => {
      if (command === 'start_path') return 'j"/home/u"';
      if (command === 'read_slice') return 'bBwg=';
      return `eCommand ${command} not found`;
    });
    await expect(bridge.invoke('start_path')).resolves.toBe('/home/u');
    await expect(bridge.invoke('read_slice', { path: '/f', offset: 0, len: 2 })).resolves.toEqual(new Uint8Array([7, 8]));
    await expect(bridge.invoke('nope', { a: undefined })).rejects.toBe('Command nope not found');
    expect(calls.at(-1)).toEqual({ command: 'nope', args: {} });
  });

  it('hands each command to the codec it was given, raw; a refused command reaches no codec', async () => {
    const read: Array<[string, unknown]> = [];
    const codec: AnswerCodec = {
      ask: (command, args) => (command === 'list_dir' ? { ...args, columns: true } : args),
      read: (command, value) => {
        read.push([command, value]);
        return command === 'list_dir' ? { decoded: value } : value;
      },
    };
    const { bridge, calls } = fakeShell((_c, args) => (args.path === '/d' ? 'j{"count":2}' : 'e/x: No such file'), codec);
    await expect(bridge.invoke('list_dir', { path: '/d' })).resolves.toEqual({ decoded: { count: 2 } });
    expect(calls.at(-1)).toEqual({ command: 'list_dir', args: { path: '/d', columns: true } });
    await expect(bridge.invoke('list_dir', { path: '/x' })).rejects.toBe('/x: No such file');
    await expect(bridge.invoke('dir_size', { path: '/x' })).rejects.toBe('/x: No such file');
    expect(calls.at(-1)).toEqual({ command: 'dir_size', args: { path: '/x' } });
    expect(read).toEqual([['list_dir', { count: 2 }]]);
  });

  it('without a codec answers as the core does', async () => {
    const { bridge, calls } = fakeShell(() => 'j{"count":0,"names":""}');
    await expect(bridge.invoke('list_dir', { path: '/d' })).resolves.toEqual({ count: 0, names: '' });
    expect(calls.at(-1)).toEqual({ command: 'list_dir', args: { path: '/d' } });
  });

  it('delivers events to listeners of that name until they stop', async () => {
    const { bridge, target } = fakeShell(() => 'jnull');
    const seen: unknown[] = [];
    const stop = await bridge.listen<string>('menu', (e) => seen.push([e.event, e.payload]));
    await bridge.listen('transfer-done', () => seen.push('wrong'));
    target.__ovkReceive?.('event', 'menu', 'check-updates', undefined);
    stop();
    target.__ovkReceive?.('event', 'menu', 'known-issues', undefined);
    expect(seen).toEqual([['menu', 'check-updates']]);
  });

  it('names local files by the whole path as one URI component', () => {
    const { bridge } = fakeShell(() => 'jnull');
    expect(bridge.assetUrl('/home/u/a b#1?x%.mp4')).toBe('asset://localhost/%2Fhome%2Fu%2Fa%20b%231%3Fx%25.mp4');
  });

  it('turns menu actions into channels whose message runs the action', async () => {
    const { bridge, calls, target } = fakeShell((command) => (command === 'shell:menu_new' ? 'j7' : 'jnull'));
    let ran = 0;
    const rid = await bridge.menuNew([
      { text: 'Copy', accelerator: 'CmdOrCtrl+C', action: () => ran++ },
      { item: 'Separator' },
      { text: 'More', items: [{ text: 'Inner', action: () => {} }] },
    ]);
    expect(rid).toBe(7);
    const items = calls[0].args.items as Array<Record<string, unknown>>;
    expect(items[1]).toEqual({ item: 'Separator' });
    const channel = (items[0].action as { __channel: number }).__channel;
    expect(typeof channel).toBe('number');
    target.__ovkReceive?.('channel', channel, null, 0);
    expect(ran).toBe(1);
    expect(bridge.osFacts()).toEqual({ platform: 'linux', version: '12', arch: 'x86_64' });
  });

  it.each<[string | undefined, string, string]>([
    ['http://127.0.0.1:4321/ab12/', '/home/u/a b#1.webm', 'http://127.0.0.1:4321/ab12/%2Fhome%2Fu%2Fa%20b%231.webm'],
    ['http://127.0.0.1:4321/ab12/', '/x/?.ogg', 'http://127.0.0.1:4321/ab12/%2Fx%2F%3F.ogg'],
    ['', '/home/u/a.webm', 'asset://localhost/%2Fhome%2Fu%2Fa.webm'],
    [undefined, '/home/u/a.webm', 'asset://localhost/%2Fhome%2Fu%2Fa.webm'],
  ])('media from base %j: %j', (base, path, url) => {
    expect(mediaUrlOf(base, path)).toBe(url);
  });

  it('serves media from the shell\'s base and everything else from the asset protocol', () => {
    const shell: ShellHandle = { post: async () => 'jnull', os: { platform: 'linux', version: '12', arch: 'x86_64' }, media: 'http://127.0.0.1:9/t/', trace: false };
    const b = webViewBridge(shell, {});
    expect(b.mediaUrl('/a.ogg')).toBe('http://127.0.0.1:9/t/%2Fa.ogg');
    expect(b.assetUrl('/a.png')).toBe('asset://localhost/%2Fa.png');
  });
});
