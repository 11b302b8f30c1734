import { afterEach, describe, expect, it } from 'vitest';
import { mediaLine, traceMedia } from './mediaTrace';
import { setTraceSink } from './trace';

class FakeMedia extends EventTarget {
  currentTime = 0;
  duration = NaN;
  error: { code: number } | null = null;
}

afterEach(() => setTraceSink(undefined));

describe('media trace', () => {
  it.each<[string, number, number, { code: number } | null, string]>([
    ['seeked', 2.5, 5, null, 'media video seeked at 2.50 of 5.00'],
    ['loadedmetadata', 0, Infinity, null, 'media video loadedmetadata at 0.00 of ?'],
    ['error', 0, NaN, { code: 4 }, 'media video error 4'],
  ])('%s at %f of %f', (event, at, duration, error, line) => {
    const el = Object.assign(new FakeMedia(), { currentTime: at, duration, error });
    expect(mediaLine('video', event, el)).toBe(line);
  });

  it('traces the element only while the page traces, and stops when detached', () => {
    const el = new FakeMedia();
    expect(traceMedia('audio')(el)).toBeUndefined();
    el.dispatchEvent(new Event('playing'));
    const lines: string[] = [];
    setTraceSink((l) => lines.push(l));
    const detach = traceMedia('audio')(el);
    el.currentTime = 1;
    el.dispatchEvent(new Event('playing'));
    detach?.();
    el.dispatchEvent(new Event('pause'));
    expect(lines).toEqual(['media audio playing at 1.00 of ?']);
  });
});
