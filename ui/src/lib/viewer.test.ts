import { describe, expect, it } from 'vitest';
import { isInArchive, isRemotePath } from './paths';
import {
  decodeText,
  CHUNK_CHARS,
  CHUNK_LINES,
  hexDump,
  modeForExt,
  openFile,
  previewUrlFor,
  sniffMode,
  textChunks,
  truncationNotice,
  viewerKey,
  togglePlay,
  edgeTop,
  zoomIn,
  zoomOut,
  type Mode,
  type OpenState,
} from './viewer';

const seq = (from: number, n: number) => Uint8Array.from({ length: n }, (_, i) => from + i);

describe('hex dump', () => {
  it('lays out a full line of 0x41 to 0x50', () => {
    expect(hexDump(seq(0x41, 16))).toBe(
      '00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP',
    );
  });

  it('pads a 14-byte line so the text column starts where a full line has it', () => {
    const full = hexDump(seq(0x41, 16));
    const short = hexDump(seq(0x41, 14));
    expect(full.length).toBe(76);
    expect(full.indexOf('ABC')).toBe(60);
    expect(short.indexOf('ABC')).toBe(60);
    expect(short).toBe('00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e        ABCDEFGHIJKLMN');
  });

  it.each([
    ['empty', new Uint8Array(0), ''],
    ['control and high bytes as dots', Uint8Array.from([0, 10, 31, 127, 255, 32, 126]), '00000000  00 0a 1f 7f ff 20 7e'],
  ])('%s', (_, bytes, start) => {
    expect(hexDump(bytes).startsWith(start)).toBe(true);
    if (bytes.length) expect(hexDump(bytes).slice(60)).toBe('..... ~');
  });

  it('dumps only the first 128 KiB, one line per 16 bytes, no trailing line feed', () => {
    const dump = hexDump(new Uint8Array(1048576));
    const lines = dump.split('\n');
    expect(lines.length).toBe(8192);
    expect(lines[8191].startsWith('0001fff0  ')).toBe(true);
    expect(dump.endsWith('\n')).toBe(false);
  });
});

describe('text runs', () => {
  const long = 'x'.repeat(CHUNK_CHARS + 5);
  it.each<[string, string, number[]]>([
    ['empty', '', []],
    ['one line without a line feed', 'abc', [1]],
    ['lines of a short text stay one run', 'a\nb\n\nc\n', [4]],
    ['full runs of CHUNK_LINES lines', 'l\n'.repeat(CHUNK_LINES * 2 + 1), [CHUNK_LINES, CHUNK_LINES, 1]],
    ['a run ends after the line that reaches CHUNK_CHARS', `${'y'.repeat(CHUNK_CHARS - 1)}\nz\nw`, [1, 2]],
    ['a line longer than CHUNK_CHARS is never cut', `a\n${long}\nb\nc`, [2, 2]],
  ])('%s', (_, text, lines) => {
    const runs = textChunks(text);
    expect(runs.map((r) => r.lines)).toEqual(lines);
    expect(runs.map((r) => r.text).join('')).toBe(text);
    for (const r of runs.slice(0, -1)) expect(r.text.endsWith('\n')).toBe(true);
    for (const r of runs) expect(r.text.split('\n').length - (r.text.endsWith('\n') ? 1 : 0)).toBe(r.lines);
  });

  it('cuts a dump of 128 KiB into whole lines that join back to it', () => {
    const dump = hexDump(Uint8Array.from({ length: 131072 }, (_, i) => (i * 7) & 255));
    const runs = textChunks(dump);
    expect(runs.length).toBe(8192 / CHUNK_LINES);
    expect(runs.map((r) => r.text).join('')).toBe(dump);
  });
});

describe('mode', () => {
  it.each<[string, boolean, Mode | null]>([
    ['svg', false, 3],
    ['png', false, 3],
    ['mp3', false, 4],
    ['webm', false, 4],
    ['htm', false, 5],
    ['html', false, 5],
    ['pdf', false, 6],
    ['txt', false, 1],
    ['gitignore', false, 1],
    ['bin', false, null],
    ['', false, null],
    ['jpg', true, null],
    ['txt', true, null],
  ])('%s (remote %s) → %s', (ext, remote, mode) => {
    expect(modeForExt(ext, remote)).toBe(mode);
  });

  it.each([
    [100, 2],
    [8191, 2],
    [8192, 1],
    [9000, 1],
  ])('a NUL at byte %i sniffs as mode %i', (at, mode) => {
    const b = new Uint8Array(10000).fill(0x61);
    b[at] = 0;
    expect(sniffMode(b)).toBe(mode);
  });

  it('text only and empty files sniff as text', () => {
    expect(sniffMode(new TextEncoder().encode('hello'))).toBe(1);
    expect(sniffMode(new Uint8Array(0))).toBe(1);
  });
});

describe('zoom', () => {
  const press = (n: number, f: (z: number) => number) => {
    let z = 1;
    for (let i = 0; i < n; i++) z = f(z);
    return z;
  };
  it('ten "+" cap at 8 and eleven "-" hold at 0.1', () => {
    expect(press(10, zoomIn)).toBe(8);
    expect(press(11, zoomOut)).toBe(0.1);
    expect(press(1, zoomIn)).toBe(1.25);
    expect(press(1, zoomOut)).toBe(0.8);
  });
});

describe('notices', () => {
  it.each<[Mode, number, boolean, string]>([
    [1, 3_000_000, true, 'Showing the first 1.0 MB of 3.0 MB.'],
    [2, 3_000_000, true, 'Showing the first 131 KB of 3.0 MB.'],
    [1, 3_000_000, false, ''],
    [2, 3_000_000, false, ''],
    [1, 1048576, true, ''],
    [2, 131073, true, 'Showing the first 131 KB of 131 KB.'],
    [2, 131072, true, ''],
    [3, 3_000_000, true, ''],
    [6, 3_000_000, true, ''],
  ])('mode %i, %i bytes, read ok %s', (mode, size, ok, text) => {
    expect(truncationNotice(mode, size, ok)).toBe(text);
  });
});

describe('preview URL', () => {
  const urls = { assetUrl: (p: string) => `asset:${p}`, mediaUrl: (p: string) => `media:${p}` };
  it.each<[Mode, string, string]>([
    [4, '/m/a.webm', 'media:/m/a.webm'],
    [3, '/m/a.png', 'asset:/m/a.png'],
    [5, '/m/a.html', 'asset:/m/a.html'],
    [6, '/m/a.pdf', 'asset:/m/a.pdf'],
    [4, '', ''],
    [3, '', ''],
  ])('mode %i of %j', (mode, path, url) => {
    expect(previewUrlFor(mode, path, urls)).toBe(url);
  });
});

describe('text', () => {
  it('drops a BOM and replaces bad and cut sequences', () => {
    expect(decodeText(Uint8Array.from([0xef, 0xbb, 0xbf, 0x41]))).toBe('A');
    expect(decodeText(Uint8Array.from([0x41, 0xff, 0x42]))).toBe('A\uFFFDB');
    expect(decodeText(Uint8Array.from([0x41, 0xe2, 0x82]))).toBe('A\uFFFD');
  });
});

describe('keys', () => {
  const k = (key: string, more: Partial<KeyboardEvent> = {}) =>
    viewerKey({ key, code: '', metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...more });
  it.each([
    ['Escape', {}, { kind: 'close' }],
    ['q', {}, { kind: 'close' }],
    ['3', {}, { kind: 'mode', mode: 3 }],
    ['6', {}, { kind: 'mode', mode: 6 }],
    ['7', {}, null],
    ['+', {}, { kind: 'zoom', to: 'in' }],
    ['=', {}, { kind: 'zoom', to: 'in' }],
    ['-', {}, { kind: 'zoom', to: 'out' }],
    ['0', {}, { kind: 'zoom', to: 'reset' }],
    ['c', { ctrlKey: true, code: 'KeyC' }, { kind: 'copy' }],
    ['с', { metaKey: true, code: 'KeyC' }, { kind: 'copy' }],
    ['C', { ctrlKey: true, shiftKey: true, code: 'KeyC' }, null],
    ['c', { ctrlKey: true, altKey: true, code: 'KeyC' }, null],
    ['ArrowDown', {}, null],
    ['Home', { ctrlKey: true }, { kind: 'edge', to: 'start' }],
    ['End', { ctrlKey: true }, { kind: 'edge', to: 'end' }],
    ['End', { metaKey: true }, { kind: 'edge', to: 'end' }],
    ['End', { ctrlKey: true, shiftKey: true }, null],
    ['End', {}, null],
    [' ', {}, null], // no media shown: Space scrolls as it does
  ])('%s %o', (key, more, want) => {
    expect(k(key, more as Partial<KeyboardEvent>)).toEqual(want);
  });

  it.each<[Partial<KeyboardEvent>, unknown]>([
    [{}, { kind: 'play' }],
    [{ shiftKey: true }, null],
    [{ ctrlKey: true }, null],
  ])('Space %o with media shown', (more, want) => {
    expect(viewerKey({ key: ' ', code: 'Space', metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...more }, true)).toEqual(want);
  });

  it('Space plays a paused or ended media element and pauses a playing one', () => {
    const calls: string[] = [];
    const media = (paused: boolean) => ({
      paused,
      play: () => (calls.push('play'), Promise.resolve()),
      pause: () => void calls.push('pause'),
    });
    togglePlay(media(true));
    togglePlay(media(false));
    expect(calls).toEqual(['play', 'pause']);
  });

  it.each<['start' | 'end', number, number, number]>([
    ['start', 5000, 400, 0],
    ['end', 5000, 400, 4600],
    ['end', 300, 400, 0], // shorter than its box: nothing to scroll
  ])('Ctrl+%s of %i px in a %i px box scrolls to %i', (to, scrollHeight, clientHeight, top) => {
    expect(edgeTop(to, { scrollHeight, clientHeight })).toBe(top);
  });
});

describe('opening', () => {
  function run(path: string, ext: string, answers: Record<string, (a: Record<string, unknown>) => unknown>) {
    const calls: Array<[string, Record<string, unknown>]> = [];
    const state: OpenState = { mode: 1, bytes: null, readError: '', previewPath: '' };
    const src = {
      invoke: async <T,>(c: string, a: Record<string, unknown> = {}) => {
        calls.push([c, a]);
        const f = answers[c];
        if (!f) throw new Error(`no ${c}`);
        return f(a) as T;
      },
    };
    const done = openFile(src, { path, ext }, state, () => true, isRemotePath, isInArchive);
    return { state, calls, done };
  }

  it('sets the extension mode before the bytes arrive, reads one slice of 1 MiB', async () => {
    const r = run('/d/logo.svg', 'svg', { read_slice: () => new Uint8Array([60]) });
    expect(r.state.mode).toBe(3);
    expect(r.state.previewPath).toBe('/d/logo.svg');
    await r.done;
    expect(r.calls).toEqual([['read_slice', { path: '/d/logo.svg', offset: 0, len: 1048576 }]]);
    expect(r.state.bytes).toEqual(new Uint8Array([60]));
  });

  it('extracts an archive entry whatever its mode and previews the copy', async () => {
    const r = run('/d/a.ZIP!/in/photo.jpg', 'jpg', {
      temp_extract: () => '/tmp/x/photo.jpg',
      read_slice: () => new Uint8Array([1]),
    });
    expect(r.state.previewPath).toBe('');
    await r.done;
    expect(r.state.previewPath).toBe('/tmp/x/photo.jpg');
    expect(r.calls.map((c) => c[0]).sort()).toEqual(['read_slice', 'temp_extract']);
  });

  it('a remote image opens in hex, with no preview path', async () => {
    const r = run('ovk://3/pics/photo.jpg', 'jpg', { read_slice: () => new Uint8Array([0xff, 0xd8, 0]) });
    await r.done;
    expect(r.state.mode).toBe(2);
    expect(r.state.previewPath).toBe('');
  });

  it('a sniffed mode is in place when the bytes arrive, never shown in the wrong mode', async () => {
    const r = run('/d/blob', '', { read_slice: () => new Uint8Array([65, 0]) });
    const modes: number[] = [];
    let held: Uint8Array | null = null;
    Object.defineProperty(r.state, 'bytes', {
      get: () => held,
      set: (b: Uint8Array) => {
        modes.push(r.state.mode);
        held = b;
      },
    });
    await r.done;
    expect(modes).toEqual([2]);
  });

  it('a failed read leaves empty bytes, the error, and text for an unlisted extension', async () => {
    const r = run('/d/gone.bin', 'bin', {
      read_slice: () => {
        throw 'No such file or directory';
      },
    });
    await r.done;
    expect(r.state).toMatchObject({ mode: 1, bytes: new Uint8Array(0), readError: 'No such file or directory' });
  });

  it('drops answers that come after closing', async () => {
    const state: OpenState = { mode: 1, bytes: null, readError: '', previewPath: '' };
    const src = { invoke: async <T,>() => new Uint8Array([0]) as T };
    await openFile(src, { path: '/d/x.bin', ext: 'bin' }, state, () => false, isRemotePath, isInArchive);
    expect(state.bytes).toBeNull();
    expect(state.mode).toBe(1);
  });
});
