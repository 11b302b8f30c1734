// The connections dialog's state and steps: the saved list, the form being edited
// with its secret field and status line, and Save, Save & Test, Connect, Delete,
// reordering and the digit keys over the connection commands of the core.

import { moveItem } from './bookmarks';
import {
  applyPreset,
  connectionRoot,
  emptyConnection,
  MOUNTING,
  portFromText,
  TESTING,
  type Connection,
  type ConnectionKind,
} from './connections';
import { errorText } from './errors';

export interface ConnectionsDeps {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Opens `path` in the focused panel and closes the dialog. */
  onconnect(path: string, name: string): void;
}

export class ConnectionsDialogModel {
  connections = $state<Connection[]>([]);
  form = $state<Connection | null>(null);
  /** The Port field's text as typed; the record holds the number it stands for. */
  portText = $state('');
  secretText = $state('');
  hasSecret = $state(false);
  status = $state('');
  /** The status line tells of a failure (it shows in the danger colour). */
  statusFailed = $state(false);
  busy = $state(false);

  // Raised whenever the form is replaced, so an answer about an earlier form is dropped.
  private formSeq = 0;

  constructor(private readonly deps: ConnectionsDeps) {}

  /** Reads the saved list; a failure leaves the list as it was (empty at opening). */
  async load(): Promise<void> {
    try {
      this.connections = await this.deps.invoke<Connection[]>('list_connections');
    } catch {
      // The list stays as it was.
    }
  }

  private setForm(c: Connection | null): number {
    this.form = c;
    this.portText = c ? String(c.port) : '';
    this.secretText = '';
    this.status = '';
    this.statusFailed = false;
    this.hasSecret = false;
    return ++this.formSeq;
  }

  private async secretOf(id: string): Promise<boolean> {
    try {
      return (await this.deps.invoke<boolean>('connection_has_secret', { id })) === true;
    } catch {
      return false;
    }
  }

  /** Opens a copy of a saved connection in the form; resolves once its secret is known. */
  async edit(c: Connection): Promise<void> {
    const seq = this.setForm({ ...c });
    const has = await this.secretOf(c.id);
    if (seq === this.formSeq) this.hasSecret = has;
  }

  /** Opens a new connection of `kind` in the form. */
  add(kind: ConnectionKind): void {
    this.setForm(emptyConnection(kind));
  }

  /** The Add button of `kind` shows active while the form holds a new record of that kind. */
  isAdding(kind: string): boolean {
    return this.form !== null && this.form.id === '' && this.form.kind === kind;
  }

  choosePreset(name: string): void {
    if (!this.form) return;
    const hint = applyPreset(this.form, name);
    if (hint !== null) {
      this.status = hint;
      this.statusFailed = false;
    }
  }

  setPort(text: string): void {
    this.portText = text;
    if (this.form) this.form.port = portFromText(text);
  }

  /** Saves the form with the typed secret; answers the id, or undefined on failure (shown as the status). */
  async save(): Promise<string | undefined> {
    const form = this.form;
    if (!form) return undefined;
    const seq = this.formSeq;
    this.busy = true;
    try {
      const id = await this.deps.invoke<string>('save_connection', {
        connection: $state.snapshot(form),
        secret: this.secretText === '' ? null : this.secretText,
      });
      // The answer belongs to the record that was sent, even when the user has opened
      // another one meanwhile; only that record's form takes the new state.
      form.id = id;
      const has = await this.secretOf(id);
      if (seq === this.formSeq) {
        this.secretText = '';
        this.hasSecret = has;
      }
      await this.load();
      return id;
    } catch (e) {
      if (seq === this.formSeq) this.failed(errorText(e));
      return undefined;
    } finally {
      this.busy = false;
    }
  }

  private failed(text: string): void {
    this.status = text;
    this.statusFailed = true;
  }

  async saveAndTest(): Promise<void> {
    const id = await this.save();
    if (id === undefined) return;
    const seq = this.formSeq;
    this.busy = true;
    this.status = TESTING;
    this.statusFailed = false;
    let answer: string;
    let failed = false;
    try {
      answer = await this.deps.invoke<string>('test_connection', { id });
    } catch (e) {
      answer = errorText(e);
      failed = true;
    }
    if (seq === this.formSeq) {
      this.status = answer;
      this.statusFailed = failed;
    }
    this.busy = false;
  }

  /** Opens the form's connection as stored; a new one is saved first. */
  async connect(): Promise<void> {
    const form = this.form;
    if (!form) return;
    let id: string | undefined = form.id;
    if (id === '') {
      id = await this.save();
      if (id === undefined) return;
    }
    const name = form.name;
    if (form.kind !== 'mount') {
      this.deps.onconnect(connectionRoot(id), name);
      return;
    }
    const seq = this.formSeq;
    this.busy = true;
    this.status = MOUNTING;
    this.statusFailed = false;
    try {
      const point = await this.deps.invoke<string>('open_mount', { id });
      this.deps.onconnect(point, name);
    } catch (e) {
      if (seq === this.formSeq) this.failed(errorText(e));
    } finally {
      this.busy = false;
    }
  }

  /** A digit key: edits the n-th saved connection, then connects to it. */
  async connectNumber(n: number): Promise<void> {
    const c = this.connections[n - 1];
    if (!c) return;
    await this.edit(c);
    await this.connect();
  }

  /** Deletes at once; the form closes when it shows that connection. A failure shows nothing. */
  async remove(id: string): Promise<void> {
    try {
      await this.deps.invoke('delete_connection', { id });
    } catch {
      return;
    }
    if (this.form?.id === id) this.setForm(null);
    await this.load();
  }

  /**
   * A row dropped from `from` to `to`: the new order is shown and stored. When the core
   * refuses it, the list is read again so it never shows an order that is not stored,
   * and the refusal shows in the status line.
   */
  async move(from: number, to: number): Promise<void> {
    if (from === to) return;
    this.connections = moveItem(this.connections, from, to);
    try {
      await this.deps.invoke('reorder_connections', { ids: this.connections.map((c) => c.id) });
    } catch (e) {
      this.failed(errorText(e));
      await this.load();
    }
  }
}
