// The shell's own operations, as both transports name them.
import type { Bridge, HelpLinks, MenuItemSpec, OsFacts, UpdateEvent, UpdateOffer } from './bridge';
import { Channel } from './channel';

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

/** Menu items as the shell reads them: each action becomes a channel whose message runs it. */
function menuItems(items: MenuItemSpec[]): unknown[] {
  return items.map((item) => {
    if ('item' in item) return item;
    if ('items' in item) return { text: item.text, items: menuItems(item.items) };
    const action = item.action;
    return { ...item, action: new Channel<null>(() => action()) };
  });
}

export function shellOperations(
  invoke: Invoke,
  facts: OsFacts,
): Omit<Bridge, 'invoke' | 'listen' | 'assetUrl' | 'mediaUrl'> {
  return {
    closeResource: (rid) => invoke<void>('shell:close_resource', { rid }),
    openUrl: (url) => invoke<void>('shell:open_url', { url }),
    openPath: (path) => invoke<void>('shell:open_path', { path }),
    revealItemInDir: (paths) => invoke<void>('shell:reveal', { paths }),
    menuNew: (items) => invoke<number>('shell:menu_new', { items: menuItems(items) }),
    menuPopup: (rid) => invoke<void>('shell:menu_popup', { rid }),
    getVersion: () => invoke<string>('shell:version'),
    exit: (code = 0) => invoke<void>('shell:exit', { code }),
    restart: () => invoke<void>('shell:restart'),
    osFacts: () => facts,
    updateCheck: () => invoke<UpdateOffer | null>('shell:update_check', {}),
    updateInstall: (rid, onEvent) =>
      invoke<void>('shell:update_install', { rid, onEvent: new Channel<UpdateEvent>(onEvent) }),
    helpLinks: () => invoke<HelpLinks>('shell:help_links'),
    pickFolder: (title, folder) => invoke<string | null>('shell:pick_folder', { title, folder }),
  };
}
