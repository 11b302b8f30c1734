// The saved-connection record as the connections dialog edits it, with the dialog's
// fixed tables (kinds, volume protocols, provider presets), its texts and the small
// rules it applies to the record and to key presses.

export type ConnectionKind = 's3' | 'sftp' | 'ftp' | 'webdav' | 'mount';

/** A saved connection, exactly as the core stores and answers it; the secret is never part of it. */
export interface Connection {
  id: string;
  name: string;
  kind: string;
  endpoint: string;
  bucket: string;
  region: string;
  host: string;
  port: number;
  user: string;
  key_path: string;
  trust_new_host: boolean;
  root: string;
  mount_kind: string;
}

/**
 * The fields the form shows for a kind, beside those every kind has: an S3 bucket's, a
 * volume's, a host and port's (with SFTP's key fields), a WebDAV endpoint's.
 */
export type ConnectionForm = 's3' | 'mount' | 'host' | 'endpoint';

export interface KindSpec {
  /** Its Add button's text. */
  label: string;
  form: ConnectionForm;
  /** The port a new record starts with; 0 where the form asks none (the core's default). */
  port: number;
}

/** Every kind with its form: a new kind does not type-check until it has one. In the order of the Add buttons. */
export const CONNECTION_KINDS: Readonly<Record<ConnectionKind, KindSpec>> = {
  s3: { label: 'S3 / compatible', form: 's3', port: 0 },
  sftp: { label: 'SFTP', form: 'host', port: 22 },
  ftp: { label: 'FTP', form: 'host', port: 21 },
  webdav: { label: 'WebDAV', form: 'endpoint', port: 0 },
  mount: { label: 'Volume (SMB/NFS)', form: 'mount', port: 0 },
};

/** The kinds in the order of the Add buttons. */
export const KINDS: ReadonlyArray<{ kind: ConnectionKind; label: string }> = (
  Object.keys(CONNECTION_KINDS) as ConnectionKind[]
).map((kind) => ({ kind, label: CONNECTION_KINDS[kind].label }));

/** The form a stored record's kind is edited in; none for a kind this page does not know. */
export function formOf(kind: string): ConnectionForm | null {
  return Object.hasOwn(CONNECTION_KINDS, kind) ? CONNECTION_KINDS[kind as ConnectionKind].form : null;
}

/** The volume protocols in the order of the Protocol drop-down. */
export const PROTOCOLS: ReadonlyArray<{ value: string; label: string; hint: string }> = [
  { value: 'smb', label: 'SMB', hint: 'Windows and NAS shares. The usual choice.' },
  { value: 'nfs', label: 'NFS', hint: 'Authenticates by host and user id, so there is no password to store.' },
  { value: 'afp', label: 'AFP', hint: "Apple's old protocol. Removed from recent macOS; prefer SMB." },
];

export interface S3Preset {
  name: string;
  endpoint: string;
  region: string;
  hint: string;
}

/** The S3 provider presets in the order of the Provider preset drop-down. */
export const S3_PRESETS: readonly S3Preset[] = [
  { name: 'AWS S3', endpoint: '', region: 'us-east-1', hint: 'Leave endpoint blank for AWS.' },
  {
    name: 'Cloudflare R2',
    endpoint: 'https://<account-id>.r2.cloudflarestorage.com',
    region: 'auto',
    hint: 'Replace <account-id> with yours.',
  },
  {
    name: 'Backblaze B2',
    endpoint: 'https://s3.us-west-004.backblazeb2.com',
    region: 'us-west-004',
    hint: 'Match the region shown in your B2 bucket.',
  },
  {
    name: 'DigitalOcean Spaces',
    endpoint: 'https://nyc3.digitaloceanspaces.com',
    region: 'nyc3',
    hint: 'Swap nyc3 for your datacenter.',
  },
  { name: 'Wasabi', endpoint: 'https://s3.wasabisys.com', region: 'us-east-1', hint: 'Region-specific endpoints also work.' },
  { name: 'MinIO', endpoint: 'http://localhost:9000', region: 'us-east-1', hint: 'Point at your MinIO host and port.' },
];

export const PRESET_NONE = 'Choose...';
export const NOTHING_SAVED = 'Nothing saved yet.';
export const PICK_PROMPT = 'Pick a saved connection to edit, or add one on the left.';
export const PICK_DETAIL =
  'S3 and S3-compatibles, FTP, and WebDAV work everywhere. SFTP works with a key file or a password.';
export const SFTP_NOTE =
  "Host keys are checked against ~/.ssh/known_hosts, which is read and never written. A key trusted on first connect is kept in this program's own known_hosts, in its configuration folder. Leave the box unticked to refuse unknown hosts, which is the safer default.";
export const MOUNT_NOTE =
  'The OS does the mounting, so this runs at full speed and keeps any SMB tuning you have already done. If the share is already mounted anywhere, Connect just goes there.';
export const SECRETS_NOTE = 'Secrets go to the OS credential store, never the config file.';
export const SECRET_SAVED_PLACEHOLDER = 'saved in the keyring';
export const SERVER_PLACEHOLDER = '192.168.1.20 or nas.local';
export const WEBDAV_PLACEHOLDER = 'https://host/remote.php/dav/files/me';
export const TESTING = 'Testing...';
export const MOUNTING = 'Mounting...';

/** The record a new connection of `kind` starts from. */
export function emptyConnection(kind: ConnectionKind): Connection {
  return {
    id: '',
    name: '',
    kind,
    endpoint: '',
    bucket: '',
    region: '',
    host: '',
    port: CONNECTION_KINDS[kind].port,
    user: '',
    key_path: '',
    trust_new_host: false,
    root: '',
    mount_kind: kind === 'mount' ? 'smb' : '',
  };
}

/** The label of the secret field for the record being edited. */
export function secretLabel(c: Pick<Connection, 'kind' | 'key_path'>): string {
  if (c.kind === 's3') return 'Secret access key';
  if (c.kind === 'sftp' && c.key_path !== '') return 'Key passphrase (optional)';
  return 'Password';
}

/** The hint shown under the Protocol drop-down. */
export function protocolHint(mountKind: string): string {
  return PROTOCOLS.find((p) => p.value === mountKind)?.hint ?? '';
}

/**
 * Applies the preset named `name` to the record: endpoint and region always, the name
 * only when it is empty. Answers the preset's hint for the status line, or null when
 * `name` names no preset ("Choose..."), in which case nothing changes.
 */
export function applyPreset(c: Connection, name: string): string | null {
  const preset = S3_PRESETS.find((p) => p.name === name);
  if (!preset) return null;
  c.endpoint = preset.endpoint;
  c.region = preset.region;
  if (c.name === '') c.name = preset.name;
  return preset.hint;
}

/**
 * The port a Port field's text stands for. An emptied field is sent as 0, which the
 * core reads as the kind's default; so is text that is not a number.
 */
export function portFromText(text: string): number {
  const t = text.trim();
  if (t === '') return 0;
  const n = Number(t);
  return Number.isFinite(n) ? n : 0;
}

export interface DigitKey {
  key: string;
  metaKey?: boolean;
  ctrlKey?: boolean;
  altKey?: boolean;
}

export interface DigitTarget {
  tagName?: string;
  isContentEditable?: boolean;
}

/**
 * The connection number (1 to 9) a key press asks for, or null: a digit typed into a
 * field, a drop-down or a text area, or pressed with Meta, Control or Alt, is not one.
 */
export function digitTarget(e: DigitKey, target: DigitTarget | null | undefined): number | null {
  if (!/^[1-9]$/.test(e.key) || e.metaKey || e.ctrlKey || e.altKey) return null;
  const tag = (target?.tagName ?? '').toUpperCase();
  if (tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA' || target?.isContentEditable) return null;
  return Number(e.key);
}

/** The number badge of the row at `index`: 1 to 9, then none. */
export function badgeText(index: number): string {
  return index < 9 ? String(index + 1) : '';
}

/** The path a remote connection opens at. */
export function connectionRoot(id: string): string {
  return `ovk://${id}/`;
}
