// The five colour themes and three row densities, and how they are put on the
// document's root element as custom properties.

export type ThemeMode = 'dark' | 'light';

export const TOKEN_NAMES = [
  'bg', 'surface', 'surfaceRaised', 'surfaceControl', 'scrim', 'veil', 'border', 'borderStrong',
  'borderSubtle', 'text', 'textBright', 'textMuted', 'textDim', 'textFaint', 'accent', 'accentText',
  'onAccent', 'focus', 'cursorBg', 'info', 'infoText', 'infoBorder', 'infoSoft', 'danger',
  'dangerStrong', 'dangerBg', 'dangerText', 'success', 'shadow', 'shadowStrong',
] as const;

export type TokenName = (typeof TOKEN_NAMES)[number];
export type ThemeTokens = { mode: ThemeMode } & Record<TokenName, string>;

export interface Theme {
  id: string;
  name: string;
  blurb: string;
  tokens: ThemeTokens;
}

function tokens(mode: ThemeMode, values: string[]): ThemeTokens {
  if (values.length !== TOKEN_NAMES.length) throw new Error('theme token count');
  const t = { mode } as ThemeTokens;
  TOKEN_NAMES.forEach((name, i) => {
    t[name] = values[i];
  });
  return t;
}

export const THEMES: readonly Theme[] = [
  {
    id: 'first-light',
    name: 'First Light',
    blurb: 'The brand. Cool blue-black desk, one true gold arriving across it.',
    tokens: tokens('dark', [
      '#10131A', '#151922', '#1B2028', '#242B36', 'rgba(6, 8, 12, 0.62)', 'rgba(16, 19, 26, 0.74)',
      '#272E3A', '#39424F', '#1D222B', '#DDE2EA', '#F4F6F9', '#8B94A3', '#7E8795', '#4A525E',
      '#FFC735', '#FFD766', '#231A03', '#FFC735', '#2A3140', '#7FA8D8', '#9DC0E8', '#3C536F',
      '#1C2533', '#E8836F', '#B4523F', '#4A241C', '#F6DED8', '#7FC49A', 'rgba(0, 0, 0, 0.45)',
      'rgba(0, 0, 0, 0.6)',
    ]),
  },
  {
    id: 'noon',
    name: 'Noon',
    blurb: 'First Light at midday. The same world, lit from above.',
    tokens: tokens('light', [
      '#EEF0F4', '#FFFFFF', '#F5F7FA', '#E7EBF0', 'rgba(28, 33, 41, 0.34)', 'rgba(255, 255, 255, 0.76)',
      '#D8DDE4', '#BFC7D1', '#E6EAEF', '#1D2430', '#0C0F15', '#5D6875', '#6B7683', '#A2ABB6',
      '#E0A007', '#7A5600', '#241A03', '#C98A00', '#DCE4EE', '#3A6FA8', '#2C5A8C', '#A9C2DC',
      '#E6EEF7', '#C2402B', '#9C3020', '#F8E2DD', '#6B2116', '#2E7D52', 'rgba(28, 33, 41, 0.14)',
      'rgba(28, 33, 41, 0.22)',
    ]),
  },
  {
    id: 'orthodox',
    name: 'Orthodox',
    blurb: 'Teal ink on a light drafting board, ruled fine and kept in order.',
    tokens: tokens('light', [
      '#EDEFF1', '#FFFFFF', '#F4F6F7', '#E4E7EA', 'rgba(28, 33, 38, 0.34)', 'rgba(255, 255, 255, 0.78)',
      '#D5D9DD', '#B8BFC5', '#E5E8EA', '#1C2126', '#000000', '#626A73', '#6E777F', '#A5ADB4',
      '#0E7A7A', '#0A5E5E', '#FFFFFF', '#148F8F', '#D5E7E7', '#2F6E8F', '#245775', '#A6C4D4',
      '#E5EFF4', '#C4392C', '#9C2A20', '#F8E1DE', '#68201A', '#2C7A4B', 'rgba(28, 33, 38, 0.14)',
      'rgba(28, 33, 38, 0.22)',
    ]),
  },
  {
    id: 'proof-mark',
    name: 'Proof Mark',
    blurb: 'The stamp struck once a thing has passed testing. Slate and magenta.',
    tokens: tokens('dark', [
      '#15181D', '#1A1E24', '#21262D', '#2A303A', 'rgba(6, 8, 10, 0.62)', 'rgba(21, 24, 29, 0.74)',
      '#2C333C', '#414954', '#22272E', '#DEDBD5', '#F6F4F0', '#868E99', '#828A94', '#4C525A',
      '#CE1F73', '#F565AB', '#FFFFFF', '#EB2B88', '#33222C', '#7C97C4', '#9BB2D8', '#3E4C66',
      '#1F252F', '#E8654B', '#B34632', '#452019', '#F7DDD6', '#6FBE8E', 'rgba(0, 0, 0, 0.45)',
      'rgba(0, 0, 0, 0.6)',
    ]),
  },
  {
    id: 'chartroom',
    name: 'Chartroom',
    blurb: 'An instrument, not an app. Graphite, fine grid, one phosphor accent.',
    tokens: tokens('dark', [
      '#101316', '#14171A', '#191D21', '#1E2429', 'rgba(4, 6, 8, 0.64)', 'rgba(16, 19, 22, 0.76)',
      '#2A3138', '#3C4650', '#1E2429', '#D6D3C8', '#E8E4D8', '#8B9299', '#7C838A', '#4E555C',
      '#46E38C', '#5FEA9D', '#052314', '#46E38C', '#1C2C24', '#6FA8B8', '#8FC2D0', '#36505A',
      '#172227', '#E8654B', '#B34632', '#3E1E17', '#F5DBD4', '#46E38C', 'rgba(0, 0, 0, 0.5)',
      'rgba(0, 0, 0, 0.65)',
    ]),
  },
];

export interface Density {
  id: string;
  name: string;
  rowHeight: number;
  font: string;
}

export const DENSITIES: readonly Density[] = [
  { id: 'roomy', name: 'Roomy', rowHeight: 28, font: '13.5px' },
  { id: 'comfortable', name: 'Comfortable', rowHeight: 24, font: '13px' },
  { id: 'compact', name: 'Compact', rowHeight: 20, font: '12px' },
];

export function themeById(id: string): Theme {
  return THEMES.find((t) => t.id === id) ?? THEMES[0];
}

export function densityById(id: string): Density {
  return DENSITIES.find((d) => d.id === id) ?? DENSITIES[1];
}

/** `surfaceRaised` → `--surface-raised`. */
export function tokenProperty(token: string): string {
  return '--' + token.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());
}

/** The part of an element's style the themes write to. */
export interface StyleTarget {
  style: { setProperty(name: string, value: string): void; colorScheme: string };
}

function rootElement(): StyleTarget | undefined {
  return typeof document === 'undefined' ? undefined : document.documentElement;
}

export function applyTheme(id: string, root: StyleTarget | undefined = rootElement()): void {
  if (!root) return;
  const theme = themeById(id);
  for (const name of TOKEN_NAMES) root.style.setProperty(tokenProperty(name), theme.tokens[name]);
  root.style.colorScheme = theme.tokens.mode;
}

export function applyDensity(id: string, root: StyleTarget | undefined = rootElement()): void {
  if (!root) return;
  root.style.setProperty('--row-font', densityById(id).font);
}
