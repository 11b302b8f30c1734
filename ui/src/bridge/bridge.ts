// The page's one way out: commands, events, asset URLs and the shell's operations.
// Two transports implement it: the web view's script messages (the program) and
// loopback HTTP (browser tests against the real core). Channels: ./channel.ts.

export type Unlisten = () => void;

/**
 * How the page's model reads the core's answers, handed to a transport from above: the
 * transports carry a command's arguments and its raw answer and know no answer's form.
 * `ask` may add to a command's arguments (a form of answer asked for), `read` turns the
 * raw answer into what the command's callers receive.
 */
export interface AnswerCodec {
  ask(command: string, args: Record<string, unknown>): Record<string, unknown>;
  read(command: string, value: unknown): unknown;
}

/** Arguments and answers as the core has them. */
export const RAW_ANSWERS: AnswerCodec = { ask: (_command, args) => args, read: (_command, value) => value };

export interface CoreEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export interface OsFacts {
  platform: string;
  version: string;
  arch: string;
}

/** An update the shell offers: a resource to close once it is no longer wanted. */
export interface UpdateOffer {
  rid: number;
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  rawJson?: unknown;
}

/** Progress of an update's download, in the order the shell sends it. */
export type UpdateEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

/** The maker's addresses compiled into this build; empty where none is configured. */
export interface HelpLinks {
  supportAddress: string;
  knownIssuesUrl: string;
  /** The photo rescue's addresses: the extension's archive, the browser's extensions page, the library's site. */
  extensionArchive: string;
  extensionsPage: string;
  photosSite: string;
}

export type MenuItemSpec =
  | { text: string; enabled?: boolean; accelerator?: string; icon?: number[]; action: () => void }
  | { item: 'Separator' }
  | { text: string; items: MenuItemSpec[] };

export interface Bridge {
  /** Calls a core command; rejects with the core's message. `read_slice` resolves to bytes. */
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Calls `handler` for every event of that name; resolves with the function that stops it. */
  listen<T>(event: string, handler: (e: CoreEvent<T>) => void): Promise<Unlisten>;
  /** URL of the shell's asset protocol naming a local file (the path as one URI component). */
  assetUrl(path: string): string;
  /** URL of a local audio or video file, as the transport's media player can load it. */
  mediaUrl(path: string): string;
  closeResource(rid: number): Promise<void>;
  openUrl(url: string): Promise<void>;
  openPath(path: string): Promise<void>;
  revealItemInDir(paths: string[]): Promise<void>;
  menuNew(items: MenuItemSpec[]): Promise<number>;
  menuPopup(rid: number): Promise<void>;
  getVersion(): Promise<string>;
  /** Ends the program with `code` (0 when left out). */
  exit(code?: number): Promise<void>;
  /** Starts the program again as the installed executable. */
  restart(): Promise<void>;
  osFacts(): OsFacts;
  /** Asks the update server; null when no newer version is offered. */
  updateCheck(): Promise<UpdateOffer | null>;
  /** Downloads, verifies and installs an offer; resolves once the new version is in place. */
  updateInstall(rid: number, onEvent: (e: UpdateEvent) => void): Promise<void>;
  helpLinks(): Promise<HelpLinks>;
  /** The desktop's folder chooser titled `title`, opened at `folder`; null when the user cancels. */
  pickFolder(title: string, folder?: string): Promise<string | null>;
  /** A diagnostic line to the shell's trace; present only while the shell traces the page. */
  trace?(line: string): void;
}

let current: Bridge | undefined;

export function setBridge(b: Bridge): void {
  current = b;
}

export function bridge(): Bridge {
  if (!current) throw new Error('no bridge installed');
  return current;
}
