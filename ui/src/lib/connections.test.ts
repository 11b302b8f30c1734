import { describe, expect, it } from 'vitest';
import {
  applyPreset,
  badgeText,
  digitTarget,
  emptyConnection,
  portFromText,
  protocolHint,
  S3_PRESETS,
  secretLabel,
  formOf,
  KINDS,
  type Connection,
  type ConnectionKind,
} from './connections';

describe('emptyConnection', () => {
  it.each<[ConnectionKind, number, string]>([
    ['s3', 0, ''],
    ['sftp', 22, ''],
    ['ftp', 21, ''],
    ['webdav', 0, ''],
    ['mount', 0, 'smb'],
  ])('%s starts with port %i and protocol "%s"', (kind, port, mountKind) => {
    expect(emptyConnection(kind)).toEqual({
      id: '',
      name: '',
      kind,
      endpoint: '',
      bucket: '',
      region: '',
      host: '',
      port,
      user: '',
      key_path: '',
      trust_new_host: false,
      root: '',
      mount_kind: mountKind,
    });
  });

  it('edits each kind in its own form, and a kind it does not know in none', () => {
    expect(KINDS.map((k) => [k.kind, k.label, formOf(k.kind)])).toEqual([
      ['s3', 'S3 / compatible', 's3'],
      ['sftp', 'SFTP', 'host'],
      ['ftp', 'FTP', 'host'],
      ['webdav', 'WebDAV', 'endpoint'],
      ['mount', 'Volume (SMB/NFS)', 'mount'],
    ]);
    for (const unknown of ['smb', '', 'toString', '__proto__']) expect(formOf(unknown)).toBeNull();
  });

  it('gives a fresh record each time', () => {
    const a = emptyConnection('sftp');
    a.host = 'changed';
    expect(emptyConnection('sftp').host).toBe('');
  });
});

describe('secretLabel', () => {
  it.each([
    ['mount', '', 'Password'],
    ['mount', '~/.ssh/id', 'Password'],
    ['s3', '', 'Secret access key'],
    ['sftp', '', 'Password'],
    ['sftp', '~/.ssh/id_ed25519', 'Key passphrase (optional)'],
    ['ftp', '', 'Password'],
    ['ftp', 'ignored', 'Password'],
    ['webdav', '', 'Password'],
  ])('%s with key path "%s" → %s', (kind, keyPath, label) => {
    expect(secretLabel({ kind, key_path: keyPath })).toBe(label);
  });
});

describe('presets', () => {
  it('lists the providers in order, with R2 holding the account placeholder and MinIO on this computer', () => {
    expect(S3_PRESETS.map((p) => p.name)).toEqual(['AWS S3', 'Cloudflare R2', 'Backblaze B2', 'DigitalOcean Spaces', 'Wasabi', 'MinIO']);
    expect(S3_PRESETS[0].endpoint).toBe('');
    expect(S3_PRESETS[1].endpoint).toContain('<account-id>');
    expect(S3_PRESETS[5].endpoint).toMatch(/^http:\/\/localhost:9000$/);
    for (const p of S3_PRESETS.slice(1, 5)) expect(p.endpoint).toMatch(/^https:\/\//);
  });

  it.each([
    ['', 'Cloudflare R2', 'Cloudflare R2', 'auto', 'Replace <account-id> with yours.'],
    ['Mine', 'Cloudflare R2', 'Mine', 'auto', 'Replace <account-id> with yours.'],
    ['', 'AWS S3', 'AWS S3', 'us-east-1', 'Leave endpoint blank for AWS.'],
    ['', 'Backblaze B2', 'Backblaze B2', 'us-west-004', 'Match the region shown in your B2 bucket.'],
    ['', 'DigitalOcean Spaces', 'DigitalOcean Spaces', 'nyc3', 'Swap nyc3 for your datacenter.'],
    ['', 'Wasabi', 'Wasabi', 'us-east-1', 'Region-specific endpoints also work.'],
    ['x', 'MinIO', 'x', 'us-east-1', 'Point at your MinIO host and port.'],
  ])('name "%s" + %s → name "%s", region %s, hint %s', (name, preset, wantName, region, hint) => {
    const c: Connection = { ...emptyConnection('s3'), name, endpoint: 'old', region: 'old', bucket: 'keep' };
    expect(applyPreset(c, preset)).toBe(hint);
    expect(c.name).toBe(wantName);
    expect(c.region).toBe(region);
    expect(c.endpoint).toBe(S3_PRESETS.find((p) => p.name === preset)!.endpoint);
    expect(c.bucket).toBe('keep');
  });

  it('"Choose..." changes nothing', () => {
    const c: Connection = { ...emptyConnection('s3'), endpoint: 'e', region: 'r' };
    expect(applyPreset(c, 'Choose...')).toBeNull();
    expect(c).toEqual({ ...emptyConnection('s3'), endpoint: 'e', region: 'r' });
  });
});

describe('protocolHint', () => {
  it.each([
    ['smb', 'Windows and NAS shares. The usual choice.'],
    ['nfs', 'Authenticates by host and user id, so there is no password to store.'],
    ['afp', "Apple's old protocol. Removed from recent macOS; prefer SMB."],
    ['', ''],
  ])('%s', (kind, hint) => expect(protocolHint(kind)).toBe(hint));
});

describe('portFromText', () => {
  it.each([
    ['22', 22],
    [' 2222 ', 2222],
    ['', 0],
    ['   ', 0],
    ['abc', 0],
  ])('"%s" → %i', (text, port) => expect(portFromText(text)).toBe(port));
});

describe('digitTarget', () => {
  const body = { tagName: 'BODY' };
  it.each([
    [{ key: '1' }, body, 1],
    [{ key: '9' }, { tagName: 'BUTTON' }, 9],
    [{ key: '3' }, null, 3],
    [{ key: '0' }, body, null],
    [{ key: 'a' }, body, null],
    [{ key: 'F1' }, body, null],
    [{ key: '3', ctrlKey: true }, body, null],
    [{ key: '3', metaKey: true }, body, null],
    [{ key: '3', altKey: true }, body, null],
    [{ key: '3' }, { tagName: 'INPUT' }, null],
    [{ key: '3' }, { tagName: 'input' }, null],
    [{ key: '3' }, { tagName: 'SELECT' }, null],
    [{ key: '3' }, { tagName: 'TEXTAREA' }, null],
    [{ key: '3' }, { tagName: 'DIV', isContentEditable: true }, null],
  ])('%o on %o → %s', (key, target, n) => expect(digitTarget(key, target)).toBe(n));
});

describe('badgeText', () => {
  it.each([
    [0, '1'],
    [8, '9'],
    [9, ''],
    [15, ''],
  ])('row %i → "%s"', (i, text) => expect(badgeText(i)).toBe(text));
});
