// The settings dialog's logic: the terminal choices, the application the chooser
// answers, the About group's last-check line, and the update facts it shows.

import { DEFAULT_TERMINAL_APP } from './prefs.svelte';

export interface TerminalChoice {
  name: string;
  path: string;
}

/** The desktop's terminal always, then the chosen application when it is another one. */
export function terminalChoices(terminalApp: string): TerminalChoice[] {
  const out: TerminalChoice[] = [{ name: 'Terminal', path: DEFAULT_TERMINAL_APP }];
  if (terminalApp !== '' && terminalApp !== DEFAULT_TERMINAL_APP) out.push({ name: appName(terminalApp), path: terminalApp });
  return out;
}

/** An application's name: its file name without ".desktop". */
export function appName(path: string): string {
  const base = path.slice(path.lastIndexOf('/') + 1);
  return base.endsWith('.desktop') ? base.slice(0, -'.desktop'.length) : base;
}

/** What the chooser answered, as the preference stores it; null when nothing was chosen. */
export function chosenTerminal(answer: string | null | undefined): string | null {
  if (answer == null) return null;
  const path = answer.endsWith('/') ? answer.slice(0, -1) : answer;
  return path === '' ? null : path;
}

export interface LastCheck {
  /** When the check ran, in milliseconds since the epoch. */
  at: number;
  result: string;
}

/** What the settings dialog reads of the update flow. */
export interface UpdateFacts {
  readonly busy: boolean;
  readonly lastCheck: LastCheck | null;
}

const NO_FACTS: UpdateFacts = { busy: false, lastCheck: null };
let factsSource: () => UpdateFacts = () => NO_FACTS;

/** The update flow installs the reader of its state here; the dialog reads it reactively. */
export function setUpdateFacts(source: () => UpdateFacts): void {
  factsSource = source;
}

export function updateFacts(): UpdateFacts {
  return factsSource();
}

/** "Last checked for updates at <local time>: <result>.", or '' before any check. */
export function lastCheckLine(last: LastCheck | null, locale?: string): string {
  if (!last) return '';
  const time = new Date(last.at).toLocaleTimeString(locale);
  return `Last checked for updates at ${time}: ${last.result}.`;
}

export const CHECKBOX_GROUPS = [
  {
    heading: 'Deleting',
    rows: [
      {
        key: 'deleteToTrash',
        label: 'F8 sends files to the Trash',
        hint: 'Off deletes permanently, so there is no Trash to empty later. Remote services have no Trash either way.',
      },
      {
        key: 'confirmDelete',
        label: 'Ask before deleting',
        hint: 'Off skips the confirmation, but only for Trash deletes. Permanent and remote deletes always ask.',
      },
    ],
  },
  {
    heading: 'Files and sorting',
    rows: [
      {
        key: 'showHidden',
        label: 'Show hidden files in new panels',
        hint: 'Ctrl+. still toggles it for the panel you are in.',
      },
      { key: 'dirsFirst', label: 'Sort folders above files', hint: 'Off sorts everything together by the active column.' },
    ],
  },
  {
    heading: 'Session',
    rows: [
      { key: 'restorePaths', label: 'Reopen both panels where I left them', hint: 'Off starts every launch in your home folder.' },
      { key: 'showHints', label: 'Show the shortcut strip along the bottom', hint: 'Off gives the row back once you know the keys.' },
      {
        key: 'autoRefresh',
        label: 'Watch the open folders for changes',
        hint:
          'Re-reads open folders so new files appear on their own. Your cursor and marks stay put. The pace follows how long the folder takes to read, from a few seconds for a local disk out to a minute or more for a slow share, so nothing gets hammered. F2 refreshes either way.',
      },
    ],
  },
] as const;

export const DENSITY_HINT = 'Row height and type size in both panels. Compact fits about a fifth more rows on screen.';
export const TERMINAL_HINT = 'What Open Terminal Here in the right-click menu opens, at that folder.';
export const HOTKEYS_NOTE =
  'Remapping hotkeys is not built yet (R15). The current bindings are in the strip along the bottom of the window.';
