import { describe, expect, it } from 'vitest';
import { decodeReply, encodeArgs } from './reply';

describe('decodeReply', () => {
  it.each([
    ['j{"a":[1,null]}', { ok: true, value: { a: [1, null] } }],
    ['jnull', { ok: true, value: null }],
    ['e/tmp/x: No such file or directory (os error 2)', { ok: false, error: '/tmp/x: No such file or directory (os error 2)' }],
    ['e', { ok: false, error: '' }],
    ['x', { ok: false, error: 'malformed reply from the shell' }],
    ['j{broken', { ok: false, error: 'malformed reply from the shell' }],
    [42, { ok: false, error: 'malformed reply from the shell' }],
  ])('%j', (reply, expected) => {
    expect(decodeReply(reply)).toEqual(expected);
  });

  it('turns base64 bytes into a byte array, an empty text into an empty one', () => {
    expect(decodeReply('bAAH+/w==')).toEqual({ ok: true, value: new Uint8Array([0, 1, 254, 255]) });
    expect(decodeReply('b')).toEqual({ ok: true, value: new Uint8Array([]) });
  });

  it('turns raw byte buffers into a byte array, an empty buffer into an empty one', () => {
    const bytes = decodeReply(new Uint8Array([1, 2, 255]).buffer);
    expect(bytes).toEqual({ ok: true, value: new Uint8Array([1, 2, 255]) });
    const empty = decodeReply(new ArrayBuffer(0));
    expect(empty.ok && (empty.value as Uint8Array).length).toBe(0);
  });
});

describe('encodeArgs', () => {
  it('drops undefined values and keeps null', () => {
    expect(encodeArgs({ port: undefined, expectedBytes: null, path: '/a' })).toEqual({ expectedBytes: null, path: '/a' });
    expect(encodeArgs(undefined)).toEqual({});
  });
});
