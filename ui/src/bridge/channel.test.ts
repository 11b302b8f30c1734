import { describe, expect, it } from 'vitest';
import { Channel, channelById } from './channel';

describe('Channel', () => {
  it('hands messages over in index order and closes after the end marker', () => {
    const got: number[] = [];
    const c = new Channel<number>((m) => got.push(m));
    c.receive(2, 30, false);
    c.receive(0, 10, false);
    expect(got).toEqual([10]);
    c.receive(3, undefined, true); // the end arrives before message 1
    expect(c.isClosed).toBe(false);
    c.receive(1, 20, false);
    expect(got).toEqual([10, 20, 30]);
    expect(c.isClosed).toBe(true);
    expect(channelById(c.id)).toBeUndefined();
    c.receive(4, 40, false);
    expect(got).toEqual([10, 20, 30]);
  });

  it('ignores a repeated index and travels as its id', () => {
    const got: string[] = [];
    const c = new Channel<string>((m) => got.push(m));
    c.receive(0, 'a', false);
    c.receive(0, 'again', false);
    expect(got).toEqual(['a']);
    expect(JSON.parse(JSON.stringify({ onEvent: c }))).toEqual({ onEvent: { __channel: c.id } });
    expect(channelById(c.id)).toBe(c);
  });
});
