import { describe, expect, it } from 'vitest';
import { emptyConnection, type Connection, type ConnectionKind } from './connections';
import { ConnectionsDialogModel } from './connectionsDialog.svelte';

const rec = (id: string, kind: ConnectionKind = 's3', extra: Partial<Connection> = {}): Connection => ({
  ...emptyConnection(kind),
  id,
  name: id.toUpperCase(),
  ...extra,
});

/** The connection commands as the core answers them, over an in-memory list and secret store. */
class Core {
  list: Connection[] = [];
  secrets = new Set<string>();
  failures = new Map<string, string>();
  testAnswer = 'Connected. 3 entries at the root.';
  mountPoint = '/run/user/0/gvfs/smb-share:server=nas,share=photos';
  calls: Array<[string, Record<string, unknown>]> = [];
  connected: Array<[string, string]> = [];

  /** The next call of `command` waits until the returned function is called. */
  hold(command: string): () => void {
    let open!: () => void;
    const gate = new Promise<void>((r) => (open = r));
    this.held.set(command, gate);
    return open;
  }
  private held = new Map<string, Promise<void>>();

  invoke = async <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
    this.calls.push([command, structuredClone(args)]);
    const gate = this.held.get(command);
    if (gate) {
      this.held.delete(command);
      await gate;
    }
    const failure = this.failures.get(command);
    if (failure !== undefined) throw failure;
    return this.answer(command, args) as T;
  };

  private answer(command: string, args: Record<string, unknown>): unknown {
    const id = String(args.id ?? '');
    switch (command) {
      case 'list_connections':
        return structuredClone(this.list);
      case 'connection_has_secret':
        return this.secrets.has(id);
      case 'save_connection': {
        const c = structuredClone(args.connection) as Connection;
        if (c.name.trim() === '') throw 'Give the connection a name';
        if (c.id === '') c.id = c.name.toLowerCase().replace(/[^a-z0-9]/g, '-');
        const at = this.list.findIndex((x) => x.id === c.id);
        if (at >= 0) this.list[at] = c;
        else this.list.push(c);
        if (typeof args.secret === 'string') this.secrets.add(c.id);
        return c.id;
      }
      case 'reorder_connections': {
        const ids = args.ids as string[];
        this.list = [...ids.map((i) => this.list.find((c) => c.id === i)!), ...this.list.filter((c) => !ids.includes(c.id))];
        return null;
      }
      case 'delete_connection':
        this.list = this.list.filter((c) => c.id !== id);
        return null;
      case 'test_connection':
        return this.testAnswer;
      case 'open_mount':
        return this.mountPoint;
      default:
        throw `Command ${command} not found`;
    }
  }

  named(command: string) {
    return this.calls.filter(([c]) => c === command).map(([, a]) => a);
  }
}

function setup(list: Connection[] = []) {
  const core = new Core();
  core.list = list.map((c) => ({ ...c }));
  const model = new ConnectionsDialogModel({
    invoke: core.invoke,
    onconnect: (path, name) => core.connected.push([path, name]),
  });
  return { core, model };
}

describe('opening and editing', () => {
  it('reads the list at opening; a failed read leaves it empty', async () => {
    const ok = setup([rec('a'), rec('b')]);
    await ok.model.load();
    expect(ok.model.connections.map((c) => c.id)).toEqual(['a', 'b']);
    expect(ok.model.form).toBeNull();

    const bad = setup([rec('a')]);
    bad.core.failures.set('list_connections', '/cfg/connections.json: expected value at line 1');
    await bad.model.load();
    expect(bad.model.connections).toEqual([]);
  });

  it('edits a copy, clears secret and status, then asks for the secret', async () => {
    const { core, model } = setup([rec('a', 'sftp', { port: 2222 })]);
    core.secrets.add('a');
    await model.load();
    model.status = 'old';
    model.secretText = 'typed';
    await model.edit(model.connections[0]);
    expect(model.form).toEqual(rec('a', 'sftp', { port: 2222 }));
    expect(model.portText).toBe('2222');
    expect([model.secretText, model.status, model.hasSecret]).toEqual(['', '', true]);
    model.form!.host = 'edited';
    expect(model.connections[0].host).toBe('');
  });

  it('drops a secret answer that arrives after another connection was opened', async () => {
    const { core, model } = setup([rec('a'), rec('b')]);
    core.secrets.add('a');
    await model.load();
    const release = core.hold('connection_has_secret');
    const first = model.edit(model.connections[0]);
    await model.edit(model.connections[1]);
    release();
    await first;
    expect(model.form!.id).toBe('b');
    expect(model.hasSecret).toBe(false);
  });

  it('adds an empty record of a kind, whose Add button shows active until it is saved', async () => {
    const { model } = setup();
    model.add('ftp');
    expect(model.form).toEqual(emptyConnection('ftp'));
    expect(model.portText).toBe('21');
    expect(['s3', 'sftp', 'ftp', 'webdav', 'mount'].filter((k) => model.isAdding(k))).toEqual(['ftp']);
    model.form!.name = 'Box';
    await model.save();
    expect(model.isAdding('ftp')).toBe(false);
  });

  it('a preset fills the record and the status; "Choose..." does nothing', () => {
    const { model } = setup();
    model.add('s3');
    model.choosePreset('Choose...');
    expect([model.form!.name, model.status]).toEqual(['', '']);
    model.choosePreset('Cloudflare R2');
    expect([model.form!.name, model.form!.region, model.status]).toEqual(['Cloudflare R2', 'auto', 'Replace <account-id> with yours.']);
  });

  it('an emptied Port is kept as typed and stored as 0', async () => {
    const { core, model } = setup();
    model.add('sftp');
    model.form!.name = 'Box';
    model.setPort('');
    expect([model.portText, model.form!.port]).toEqual(['', 0]);
    await model.save();
    expect((core.named('save_connection')[0].connection as Connection).port).toBe(0);
  });
});

describe('save', () => {
  it('sends the record and the secret (null when the field is empty), takes the id, reloads, keeps the status', async () => {
    const { core, model } = setup();
    model.add('s3');
    model.form!.name = 'My Bucket';
    model.secretText = 's3cr3t';
    model.status = 'Leave endpoint blank for AWS.';
    expect(await model.save()).toBe('my-bucket');
    expect(core.named('save_connection')[0]).toEqual({ connection: { ...emptyConnection('s3'), name: 'My Bucket' }, secret: 's3cr3t' });
    expect(model.form!.id).toBe('my-bucket');
    expect([model.secretText, model.hasSecret, model.status, model.busy]).toEqual(['', true, 'Leave endpoint blank for AWS.', false]);
    expect(model.connections.map((c) => c.id)).toEqual(['my-bucket']);

    model.form!.name = 'Renamed';
    expect(await model.save()).toBe('my-bucket');
    expect(core.named('save_connection')[1]).toMatchObject({ connection: { id: 'my-bucket', name: 'Renamed' }, secret: null });
    expect(core.list.map((c) => [c.id, c.name])).toEqual([['my-bucket', 'Renamed']]);
    expect(model.hasSecret).toBe(true);
  });

  it('a refused save shows the core text, keeps the id empty and clears busy', async () => {
    const { core, model } = setup();
    model.add('webdav');
    expect(await model.save()).toBeUndefined();
    expect([model.status, model.form!.id, model.busy]).toEqual(['Give the connection a name', '', false]);
    expect(core.list).toEqual([]);
  });

  it('is busy while the save runs', async () => {
    const { core, model } = setup();
    model.add('s3');
    model.form!.name = 'x';
    const release = core.hold('save_connection');
    const saving = model.save();
    expect(model.busy).toBe(true);
    release();
    await saving;
    expect(model.busy).toBe(false);
  });
});

describe('save & test', () => {
  it.each([
    ['an answer', undefined, 'Connected. 3 entries at the root.', false],
    ['a failure', 'No connection named x', 'No connection named x', true],
  ])('shows Testing... and then %s (a failure as one)', async (_, failure, shown, failed) => {
    const { core, model } = setup();
    if (failure) core.failures.set('test_connection', failure);
    model.add('s3');
    model.form!.name = 'x';
    const release = core.hold('test_connection');
    const testing = model.saveAndTest();
    await expect.poll(() => model.status).toBe('Testing...');
    expect([model.busy, model.statusFailed]).toEqual([true, false]);
    release();
    await testing;
    expect([model.status, model.busy, model.statusFailed]).toEqual([shown, false, failed]);
  });

  it('does not test when the save failed', async () => {
    const { core, model } = setup();
    model.add('s3');
    await model.saveAndTest();
    expect(core.named('test_connection')).toEqual([]);
    expect([model.status, model.statusFailed]).toEqual(['Give the connection a name', true]);
  });
});

describe('connect', () => {
  it.each([
    ['a saved remote connection opens as stored, unsaved edits dropped', rec('a', 'sftp'), [['ovk://a/', 'A (edited)']], 0],
    ['a saved volume is mounted and opens at its mount point', rec('v', 'mount'), [['/run/user/0/gvfs/smb-share:server=nas,share=photos', 'V (edited)']], 0],
  ])('%s', async (_, c, connected, saves) => {
    const { core, model } = setup([c]);
    await model.load();
    await model.edit(model.connections[0]);
    model.form!.host = 'elsewhere';
    model.form!.name += ' (edited)';
    model.secretText = 'typed';
    await model.connect();
    expect(core.connected).toEqual(connected);
    expect(core.named('save_connection').length).toBe(saves);
    expect(core.list[0].host).toBe('');
  });

  it('a new connection is saved first and opened under its new id', async () => {
    const { core, model } = setup();
    model.add('webdav');
    model.form!.name = 'Dav Box';
    await model.connect();
    expect(core.connected).toEqual([['ovk://dav-box/', 'Dav Box']]);
  });

  it('a new connection that cannot be saved does not open', async () => {
    const { core, model } = setup();
    model.add('webdav');
    await model.connect();
    expect(core.connected).toEqual([]);
    expect(model.status).toBe('Give the connection a name');
  });

  it('a refused mount stays open with the text, after showing Mounting...', async () => {
    const { core, model } = setup([rec('v', 'mount')]);
    core.failures.set('open_mount', 'Authentication failed. Check the username and password.');
    await model.load();
    await model.edit(model.connections[0]);
    const release = core.hold('open_mount');
    const connecting = model.connect();
    await expect.poll(() => model.status).toBe('Mounting...');
    expect(model.busy).toBe(true);
    release();
    await connecting;
    expect(core.connected).toEqual([]);
    expect([model.status, model.busy]).toEqual(['Authentication failed. Check the username and password.', false]);
  });

  it.each([
    [3, [['ovk://c/', 'C']]],
    [5, []],
  ])('digit %i of four saved', async (n, connected) => {
    const { core, model } = setup([rec('a'), rec('b'), rec('c'), rec('d')]);
    await model.load();
    await model.connectNumber(n);
    expect(core.connected).toEqual(connected);
    if (connected.length) expect(core.calls.map(([c]) => c)).toEqual(['list_connections', 'connection_has_secret']);
  });

  it('without a form does nothing', async () => {
    const { core, model } = setup([rec('a')]);
    await model.connect();
    expect(core.connected).toEqual([]);
  });
});

describe('delete and reorder', () => {
  it.each([
    ['the open one closes the form', 'b', null],
    ['another one keeps the form', 'a', 'b'],
  ])('deleting %s', async (_, id, formId) => {
    const { model } = setup([rec('a'), rec('b')]);
    await model.load();
    await model.edit(model.connections[1]);
    await model.remove(id);
    expect(model.form?.id ?? null).toBe(formId);
    expect(model.connections.map((c) => c.id)).toEqual(['a', 'b'].filter((x) => x !== id));
  });

  it('a failed delete changes nothing and shows nothing', async () => {
    const { core, model } = setup([rec('a')]);
    core.failures.set('delete_connection', 'disk full');
    await model.load();
    await model.edit(model.connections[0]);
    await model.remove('a');
    expect([model.form?.id, model.status, model.connections.length]).toEqual(['a', '', 1]);
  });

  it('a drop stores every id in the new order', async () => {
    const { core, model } = setup([rec('a'), rec('b'), rec('c'), rec('d')]);
    await model.load();
    await model.move(3, 0);
    expect(model.connections.map((c) => c.id)).toEqual(['d', 'a', 'b', 'c']);
    expect(core.named('reorder_connections')).toEqual([{ ids: ['d', 'a', 'b', 'c'] }]);
    expect(core.list.map((c) => c.id)).toEqual(['d', 'a', 'b', 'c']);
  });

  it('a refused reorder reads the stored list again and shows why', async () => {
    const { core, model } = setup([rec('a'), rec('b'), rec('c')]);
    core.failures.set('reorder_connections', '/cfg/connections.json: No space left on device (os error 28)');
    await model.load();
    await model.move(2, 0);
    expect(model.connections.map((c) => c.id)).toEqual(['a', 'b', 'c']);
    expect(model.status).toBe('/cfg/connections.json: No space left on device (os error 28)');
  });
});
