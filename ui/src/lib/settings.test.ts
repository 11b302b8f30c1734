import { describe, expect, it } from 'vitest';
import { appName, chosenTerminal, lastCheckLine, terminalChoices } from './settings';

describe('terminal choices', () => {
  it.each([
    ['x-terminal-emulator', [['Terminal', 'x-terminal-emulator']]],
    ['', [['Terminal', 'x-terminal-emulator']]],
    [
      '/usr/share/applications/org.gnome.Terminal.desktop',
      [
        ['Terminal', 'x-terminal-emulator'],
        ['org.gnome.Terminal', '/usr/share/applications/org.gnome.Terminal.desktop'],
      ],
    ],
    ['/usr/bin/xterm', [['Terminal', 'x-terminal-emulator'], ['xterm', '/usr/bin/xterm']]],
  ])('%s', (pref, want) => {
    expect(terminalChoices(pref).map((c) => [c.name, c.path])).toEqual(want);
  });

  it.each<[string | null, string | null]>([
    ['/usr/share/applications/kitty.desktop/', '/usr/share/applications/kitty.desktop'],
    ['/usr/share/applications/kitty.desktop', '/usr/share/applications/kitty.desktop'],
    [null, null],
    ['/', null],
  ])('the chooser answering %s stores %s', (answer, stored) => {
    expect(chosenTerminal(answer)).toBe(stored);
  });

  it('names an application by its file name without ".desktop" only at the end', () => {
    expect(appName('/a/b/foot.desktop')).toBe('foot');
    expect(appName('/a/my.desktop.tool')).toBe('my.desktop.tool');
  });
});

describe('last check line', () => {
  it('is empty before any check and names the local time and result after one', () => {
    expect(lastCheckLine(null)).toBe('');
    const at = new Date(2026, 11, 15, 9, 5, 7).getTime();
    expect(lastCheckLine({ at, result: 'up to date' }, 'en-GB')).toBe('Last checked for updates at 09:05:07: up to date.');
  });
});
