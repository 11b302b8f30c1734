import { describe, expect, it } from 'vitest';
import { KeyHold, MAX_HELD_KEYS } from './keyHold';
import type { KeyEvent } from './pageKeys';

const key = (k: string, mods: Partial<KeyEvent> = {}): KeyEvent => ({
  key: k, shiftKey: false, metaKey: false, ctrlKey: false, altKey: false, ...mods,
});

function setup() {
  const state = { busy: false, ran: [] as string[] };
  const hold = new KeyHold(
    () => state.busy,
    (e) => {
      state.ran.push((e.ctrlKey ? 'Ctrl+' : '') + e.key);
      // Enter on a large folder shows its first screen again.
      if (e.key === 'Enter') state.busy = true;
    },
  );
  return { state, hold };
}

describe('keys pressed while a first screen waits for its listing', () => {
  it('go on in order once the listing has come, and a later key waits behind them', () => {
    const { state, hold } = setup();
    expect(hold.offer(key('ArrowDown'), false)).toBe(false);
    state.busy = true;
    for (const k of [key('ArrowDown'), key('Shift'), key('c', { ctrlKey: true, code: 'KeyC' }), key('F5')])
      hold.offer(k, false);
    expect(hold.waiting).toBe(3);
    state.busy = false;
    // Pressed after the listing came but before the held keys went on.
    expect(hold.offer(key('End'), false)).toBe(true);
    hold.settle(true);
    expect(state.ran).toEqual(['ArrowDown', 'Ctrl+c', 'F5', 'End']);
    expect(hold.offer(key('Home'), false)).toBe(false);
  });

  it('a held key that enters another large folder holds the ones after it', () => {
    const { state, hold } = setup();
    state.busy = true;
    for (const k of ['ArrowDown', 'Enter', 'F8']) hold.offer(key(k), false);
    state.busy = false;
    hold.settle(true);
    expect(state.ran).toEqual(['ArrowDown', 'Enter']);
    expect(hold.waiting).toBe(1);
    state.busy = false;
    hold.settle(true);
    expect(state.ran).toEqual(['ArrowDown', 'Enter', 'F8']);
  });

  it('are dropped when the reading fails or is abandoned', () => {
    const { state, hold } = setup();
    state.busy = true;
    hold.offer(key('F8'), false);
    state.busy = false;
    hold.settle(false);
    expect(hold.waiting).toBe(0);
    expect(state.ran).toEqual([]);
  });

  it('never hold Escape, a text field\'s keys or more than a bound', () => {
    const { state, hold } = setup();
    state.busy = true;
    expect(hold.offer(key('Escape'), false)).toBe(false);
    expect(hold.offer(key('a'), true)).toBe(false);
    for (let i = 0; i < MAX_HELD_KEYS + 10; i++) expect(hold.offer(key('ArrowDown'), false)).toBe(true);
    expect(hold.waiting).toBe(MAX_HELD_KEYS);
  });
});
