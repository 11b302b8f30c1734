import { describe, expect, it } from 'vitest';
import { visibleName } from './visibleName';

describe('visibleName', () => {
  it.each([
    ['plain.txt', 'plain.txt'],
    ['Grüße – 日本.txt', 'Grüße – 日本.txt'],
    ['a\nb\tc', 'a\\u{000A}b\\u{0009}c'],
    ['\u0000\u001f\u007f\u0085\u009f', '\\u{0000}\\u{001F}\\u{007F}\\u{0085}\\u{009F}'],
    ['photo\u202Egpj.exe', 'photo\\u{202E}gpj.exe'],
    ['\u200E\u200F\u061C\u202A\u2066\u2069x', '\\u{200E}\\u{200F}\\u{061C}\\u{202A}\\u{2066}\\u{2069}x'],
    ['zero\u200Bwidth', 'zero\u200Bwidth'],
  ])('%j shows as %j', (name, shown) => {
    expect(visibleName(name)).toBe(shown);
  });
});
