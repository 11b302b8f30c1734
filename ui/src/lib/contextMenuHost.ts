// Shows a panel's right-click menu through the shell: fetches the "Open With" choices,
// builds the items, closes the menu shown last, creates the native menu and pops it up
// at the pointer. One menu at a time: clicks are handled in the order they came.

import type { Bridge, MenuItemSpec } from '../bridge/bridge';
import {
  buildContextMenu,
  openWithItems,
  openWithTarget,
  type AppChoice,
  type ContextActions,
  type OpenWithActions,
} from './contextMenu';
import { errorText } from './errors';
import { type ContextRequest } from './panel.svelte';
import type { Side } from './status';

export type MenuBridge = Pick<Bridge, 'invoke' | 'menuNew' | 'menuPopup' | 'closeResource' | 'osFacts'>;

export class ContextMenuHost {
  private last: number | null = null;
  private queue: Promise<void> = Promise.resolve();

  constructor(
    private readonly bridge: MenuBridge,
    private readonly actions: ContextActions,
    private readonly flash: (text: string) => void,
  ) {}

  /** The resource id of the menu shown last, while it is remembered. */
  get lastMenu(): number | null {
    return this.last;
  }

  /** Shows the menu for one right-click; resolves once it popped up (or failed). */
  open(side: Side, req: ContextRequest): Promise<void> {
    const run = this.queue.then(() => this.show(side, req));
    this.queue = run.catch(() => {});
    return run;
  }

  readonly openWithActions: OpenWithActions = {
    openWith: (app, paths) => {
      this.bridge.invoke('open_with', { app, paths }).catch((e) => this.flash(errorText(e)));
    },
    chooseApp: (paths) => {
      this.bridge
        .invoke<string | null>('choose_app')
        .then((app) => (app ? this.bridge.invoke('open_with', { app, paths }) : undefined))
        .catch((e) => this.flash(errorText(e)));
    },
  };

  private async show(side: Side, req: ContextRequest): Promise<void> {
    let submenu: MenuItemSpec[] | undefined;
    const target = openWithTarget(req);
    if (target !== undefined) {
      let choices: AppChoice[] = [];
      try {
        choices = await this.bridge.invoke<AppChoice[]>('open_with_apps', { path: target });
      } catch {
        // No list: the submenu still offers "Other…".
      }
      submenu = openWithItems(target, Array.isArray(choices) ? choices : [], this.openWithActions);
    }
    const items = buildContextMenu(side, req, this.bridge.osFacts(), this.actions, submenu);
    if (items.length === 0) return;
    if (this.last !== null) {
      const previous = this.last;
      this.last = null;
      await this.bridge.closeResource(previous).catch(() => {});
    }
    try {
      const rid = await this.bridge.menuNew(items);
      this.last = rid;
      await this.bridge.menuPopup(rid);
    } catch (e) {
      this.flash(errorText(e));
    }
  }
}
