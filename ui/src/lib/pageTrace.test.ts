import { afterEach, describe, expect, it } from 'vitest';
import type { Bridge } from '../bridge/bridge';
import { startPageTrace } from './pageTrace';
import { setTraceSink, trace } from './trace';

afterEach(() => setTraceSink(undefined));

type Listener = (e: Event) => void;

function fakeWindow() {
  const listeners = new Map<string, Listener>();
  return {
    listeners,
    addEventListener: (type: string, fn: Listener) => void listeners.set(type, fn),
  } as unknown as Pick<Window, 'addEventListener'> & { listeners: Map<string, Listener> };
}

describe('startPageTrace', () => {
  it('sends the modules\' lines, each key and each focus move to the shell\'s trace', () => {
    const lines: string[] = [];
    const win = fakeWindow();
    startPageTrace({ trace: (line: string) => void lines.push(line) } as unknown as Bridge, win);
    trace('painted 3 rows');
    win.listeners.get('keydown')?.({ key: 'Enter' } as KeyboardEvent);
    win.listeners.get('focusin')?.({ target: null } as unknown as FocusEvent);
    expect(lines[0]).toBe('bridge ready');
    expect(lines[1]).toBe('painted 3 rows');
    expect(lines[2]).toMatch(/^key "Enter" at \d+\.\d$/);
    expect(lines[3]).toBe('focus {"dialog":null,"control":""}');
  });

  it('without the shell\'s trace listens to nothing and drops every line', () => {
    const win = fakeWindow();
    setTraceSink(() => {
      throw new Error('an earlier sink');
    });
    startPageTrace({} as Bridge, win);
    expect(() => trace('dropped')).not.toThrow();
    expect(win.listeners.size).toBe(0);
  });
});
