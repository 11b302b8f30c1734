// The user's preferences: one reactive record, loaded from local storage at start
// and changed only through setPreference, which stores the whole record at once.

import { applyDensity, applyTheme, densityById, themeById } from './themes';
import { readKey, removeKeyQuietly, writeKeyQuietly } from './storage';

/** The desktop's terminal; an application the user picks in Settings replaces it. */
export const DEFAULT_TERMINAL_APP = 'x-terminal-emulator';

export interface PreferenceValues {
  theme: string;
  restorePaths: boolean;
  deleteToTrash: boolean;
  confirmDelete: boolean;
  showHidden: boolean;
  dirsFirst: boolean;
  density: string;
  showHints: boolean;
  autoRefresh: boolean;
  terminalApp: string;
}

export type PreferenceKey = keyof PreferenceValues;

export const PREFS_KEY = 'ovk-prefs';
export const LEGACY_RESTORE_KEY = 'ovk-restore-paths';
export const SESSION_KEY = 'ovk-session-paths';

/** The defaults, in the order the record is stored. */
export function defaultPreferences(): PreferenceValues {
  return {
    theme: 'first-light',
    restorePaths: true,
    deleteToTrash: true,
    confirmDelete: true,
    showHidden: false,
    dirsFirst: true,
    density: 'comfortable',
    showHints: true,
    autoRefresh: true,
    terminalApp: DEFAULT_TERMINAL_APP,
  };
}

export const prefs: PreferenceValues = $state(defaultPreferences());

/** Takes the usable values of a stored record into `into`; unknown keys and wrong types are skipped. */
export function mergeStored(into: PreferenceValues, stored: unknown): void {
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return;
  const src = stored as Record<string, unknown>;
  const defaults = defaultPreferences();
  for (const key of Object.keys(defaults) as PreferenceKey[]) {
    const v = src[key];
    if (typeof v === typeof defaults[key]) (into as unknown as Record<string, unknown>)[key] = v;
  }
}

export function loadPreferences(): void {
  const text = readKey(PREFS_KEY);
  if (text !== null && text !== '') {
    try {
      mergeStored(prefs, JSON.parse(text));
    } catch {
      // not JSON: the defaults stay
    }
    prefs.theme = themeById(prefs.theme).id;
    prefs.density = densityById(prefs.density).id;
  } else {
    const legacy = readKey(LEGACY_RESTORE_KEY);
    if (legacy !== null) prefs.restorePaths = legacy === 'true';
  }
  applyTheme(prefs.theme);
  applyDensity(prefs.density);
}

export function setPreference<K extends PreferenceKey>(key: K, value: PreferenceValues[K]): void {
  prefs[key] = value;
  if (key === 'theme') applyTheme(prefs.theme);
  if (key === 'density') applyDensity(prefs.density);
  const snapshot = defaultPreferences();
  for (const k of Object.keys(snapshot) as PreferenceKey[]) {
    (snapshot as unknown as Record<string, unknown>)[k] = prefs[k];
  }
  writeKeyQuietly(PREFS_KEY, JSON.stringify(snapshot));
  if (key === 'restorePaths' && value === false) removeKeyQuietly(SESSION_KEY);
}

/** Puts the record back to its defaults (a fresh page). */
export function resetPreferences(): void {
  Object.assign(prefs, defaultPreferences());
}
