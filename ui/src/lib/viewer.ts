// The file viewer's logic: which mode a file opens in, the hex dump, the zoom
// steps and the notices above the body. The component only lays these out.

import { errorText } from './errors';
import { formatSize } from './format';

export const READ_LIMIT = 1048576;
export const HEX_LIMIT = 131072;
export const SNIFF_LIMIT = 8192;
export const ZOOM_MAX = 8;
export const ZOOM_MIN = 0.1;
export const ZOOM_STEP = 1.25;

export type Mode = 1 | 2 | 3 | 4 | 5 | 6;
export const MODE_NAMES = ['Text', 'Hex', 'Image', 'Media', 'HTML', 'PDF'] as const;

export const IMAGE_EXTS = new Set([
  'png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'heic', 'heif', 'ico', 'tif', 'tiff', 'avif',
]);
export const VIDEO_EXTS = new Set(['mp4', 'mov', 'm4v', 'webm']);
export const AUDIO_EXTS = new Set(['mp3', 'm4a', 'aac', 'wav', 'flac', 'ogg', 'aiff']);
export const TEXT_EXTS = new Set([
  'txt', 'md', 'markdown', 'json', 'js', 'ts', 'jsx', 'tsx', 'rs', 'toml', 'yaml', 'yml', 'xml', 'css',
  'scss', 'svelte', 'vue', 'csv', 'tsv', 'log', 'sh', 'zsh', 'bash', 'py', 'rb', 'go', 'java', 'kt',
  'swift', 'c', 'h', 'cpp', 'hpp', 'cs', 'php', 'sql', 'ini', 'conf', 'env', 'plist', 'gitignore',
  'lock', 'svg',
]);

export const REMOTE_PREVIEW_NOTE =
  'Image, media, HTML, and PDF previews need a local copy. Press 1 for text or 2 for hex, which read the remote file directly.';
export const FOOTER_TEXT = '1-6 modes · +/- zoom · 0 reset · Esc close';

/** The mode chosen from the extension alone, or null when the bytes must decide. */
export function modeForExt(ext: string, remote: boolean): Mode | null {
  if (remote) return null;
  if (IMAGE_EXTS.has(ext)) return 3;
  if (VIDEO_EXTS.has(ext) || AUDIO_EXTS.has(ext)) return 4;
  if (ext === 'html' || ext === 'htm') return 5;
  if (ext === 'pdf') return 6;
  if (TEXT_EXTS.has(ext)) return 1;
  return null;
}

/** Hex when a NUL byte lies among the first SNIFF_LIMIT bytes, else text. */
export function sniffMode(bytes: Uint8Array): Mode {
  const end = Math.min(bytes.length, SNIFF_LIMIT);
  for (let i = 0; i < end; i++) if (bytes[i] === 0) return 2;
  return 1;
}

/** Mode 4 plays audio for an audio-only extension, video for everything else. */
export function isAudioOnly(ext: string): boolean {
  return AUDIO_EXTS.has(ext) && !VIDEO_EXTS.has(ext);
}

const DIGITS = Uint8Array.from('0123456789abcdef', (c) => c.charCodeAt(0));
const BLANK = 32;
const DOT = 46;
const NEWLINE = 10;
const FULL_LINE = 76;

/**
 * 16 bytes a line: offset, two groups of eight cells, then the printable column.
 * Written as character codes into one buffer and decoded once: a dump of 128 KiB is
 * 8192 lines, and building it a string per byte costs more than drawing it.
 */
export function hexDump(bytes: Uint8Array): string {
  const end = Math.min(bytes.length, HEX_LIMIT);
  if (end === 0) return '';
  const lines = Math.ceil(end / 16);
  const out = new Uint8Array(lines * (FULL_LINE + 1));
  let o = 0;
  for (let at = 0; at < end; at += 16) {
    for (let shift = 28; shift >= 0; shift -= 4) out[o++] = DIGITS[(at >>> shift) & 15];
    out[o++] = BLANK;
    out[o++] = BLANK;
    const n = Math.min(16, end - at);
    for (let i = 0; i < 16; i++) {
      if (i < n) {
        const b = bytes[at + i];
        out[o++] = DIGITS[b >> 4];
        out[o++] = DIGITS[b & 15];
      } else {
        out[o++] = BLANK;
        out[o++] = BLANK;
      }
      out[o++] = BLANK;
      if (i === 7) out[o++] = BLANK;
    }
    out[o++] = BLANK;
    for (let i = 0; i < n; i++) {
      const b = bytes[at + i];
      out[o++] = b >= 32 && b <= 126 ? b : DOT;
    }
    if (at + 16 < end) out[o++] = NEWLINE;
  }
  return new TextDecoder().decode(out.subarray(0, o));
}

export const CHUNK_LINES = 128;
export const CHUNK_CHARS = 16384;
/** Runs put in the page with the first frame: more than a screen of lines. */
export const FIRST_RUNS = 2;

/** A run of whole lines of a long text, and how many lines it holds. */
export interface Chunk {
  text: string;
  lines: number;
}

/**
 * Cuts `text` after line feeds into runs of at most CHUNK_LINES lines and, where lines
 * allow, CHUNK_CHARS characters, so the body can lay out only the runs in view. Each
 * run keeps its own line feeds: joined, the runs give `text` back exactly, and a
 * selection across runs copies the text as it is. A line is never cut, since a cut
 * would put a line break into copied text; a line longer than CHUNK_CHARS is a run
 * of its own.
 */
export function textChunks(text: string): Chunk[] {
  const out: Chunk[] = [];
  let start = 0;
  while (start < text.length) {
    let end = start;
    let lines = 0;
    while (end < text.length && lines < CHUNK_LINES && (lines === 0 || end - start < CHUNK_CHARS)) {
      const lf = text.indexOf('\n', end);
      end = lf < 0 ? text.length : lf + 1;
      lines++;
    }
    out.push({ text: text.slice(start, end), lines });
    start = end;
  }
  return out;
}

/** UTF-8 without failing: bad sequences become U+FFFD, a leading BOM is dropped. */
export function decodeText(bytes: Uint8Array): string {
  return new TextDecoder('utf-8', { fatal: false }).decode(bytes);
}

export function zoomIn(z: number): number {
  return Math.min(ZOOM_MAX, z * ZOOM_STEP);
}

export function zoomOut(z: number): number {
  return Math.max(ZOOM_MIN, z / ZOOM_STEP);
}

/** The URL the body loads the file from: audio and video through the transport's media
 *  source, every other mode through the asset protocol; '' before there is a file. */
export function previewUrlFor(
  mode: Mode,
  path: string,
  urls: { assetUrl(path: string): string; mediaUrl(path: string): string },
): string {
  if (path === '') return '';
  return mode === 4 ? urls.mediaUrl(path) : urls.assetUrl(path);
}

/** The truncation notice, or '' when the whole file is shown or no read has succeeded. */
export function truncationNotice(mode: Mode, size: number, readOk: boolean): string {
  if (!readOk) return '';
  if (mode === 1 && size > READ_LIMIT) return `Showing the first ${formatSize(READ_LIMIT)} of ${formatSize(size)}.`;
  if (mode === 2 && size > HEX_LIMIT) return `Showing the first ${formatSize(HEX_LIMIT)} of ${formatSize(size)}.`;
  return '';
}

export type ViewerKey =
  | { kind: 'copy' }
  | { kind: 'close' }
  | { kind: 'mode'; mode: Mode }
  | { kind: 'zoom'; to: 'in' | 'out' | 'reset' }
  | { kind: 'play' }
  | { kind: 'edge'; to: 'start' | 'end' };

/**
 * What a key press means to the viewer; null leaves it to its default behaviour.
 * `media`: an audio or video element is shown, whose Space plays and pauses.
 */
export function viewerKey(
  e: Pick<KeyboardEvent, 'key' | 'code' | 'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey'>,
  media = false,
): ViewerKey | null {
  const cmd = e.metaKey || e.ctrlKey;
  if (cmd && !e.altKey && !e.shiftKey && e.code === 'KeyC') return { kind: 'copy' };
  if (media && e.key === ' ' && !cmd && !e.altKey && !e.shiftKey) return { kind: 'play' };
  if (cmd && !e.altKey && !e.shiftKey && (e.key === 'Home' || e.key === 'End'))
    return { kind: 'edge', to: e.key === 'Home' ? 'start' : 'end' };
  if (e.key === 'Escape' || e.key === 'q') return { kind: 'close' };
  if (e.key.length === 1 && e.key >= '1' && e.key <= '6') return { kind: 'mode', mode: Number(e.key) as Mode };
  if (e.key === '+' || e.key === '=') return { kind: 'zoom', to: 'in' };
  if (e.key === '-') return { kind: 'zoom', to: 'out' };
  if (e.key === '0') return { kind: 'zoom', to: 'reset' };
  return null;
}

export interface ViewerSource {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
}

export interface OpenState {
  mode: Mode;
  bytes: Uint8Array | null;
  readError: string;
  previewPath: string;
}

/**
 * Runs the opening steps against `state`: the preview path (extracting an archive
 * entry), the mode from the extension, the one slice read and the sniffed mode.
 * `alive` answers false once the viewer has closed, so late answers are dropped.
 */
export async function openFile(
  src: ViewerSource,
  file: { path: string; ext: string },
  state: OpenState,
  alive: () => boolean,
  isRemote: (p: string) => boolean,
  isInArchive: (p: string) => boolean,
): Promise<void> {
  const remote = isRemote(file.path);
  let extraction: Promise<void> = Promise.resolve();
  if (!remote && isInArchive(file.path)) {
    extraction = src.invoke<string>('temp_extract', { path: file.path }).then(
      (local) => {
        if (alive()) state.previewPath = local;
      },
      (e) => {
        if (alive()) state.readError = errorText(e);
      },
    );
  } else if (!remote) state.previewPath = file.path;
  const chosen = modeForExt(file.ext, remote);
  if (chosen !== null) state.mode = chosen;
  const read = src.invoke<Uint8Array | ArrayBuffer>('read_slice', { path: file.path, offset: 0, len: READ_LIMIT }).then(
    (b) => {
      if (!alive()) return;
      const bytes = b instanceof Uint8Array ? b : new Uint8Array(b);
      // The mode is set with the bytes, so the page never lays them out in the wrong one.
      if (chosen === null) state.mode = sniffMode(bytes);
      state.bytes = bytes;
    },
    (e) => {
      if (!alive()) return;
      state.readError = errorText(e);
      if (chosen === null) state.mode = 1;
      state.bytes = new Uint8Array(0);
    },
  );
  await read;
  await extraction;
}

/** Space on a shown audio or video: it plays when paused (or ended), else it pauses. */
export function togglePlay(m: Pick<HTMLMediaElement, 'paused' | 'play' | 'pause'>): void {
  if (m.paused) void m.play().catch(() => {});
  else m.pause();
}

/** Where Ctrl+Home and Ctrl+End put a scrolling element: its first or its last line. */
export function edgeTop(to: 'start' | 'end', el: Pick<HTMLElement, 'scrollHeight' | 'clientHeight'>): number {
  return to === 'start' ? 0 : Math.max(0, el.scrollHeight - el.clientHeight);
}
