import { describe, expect, it } from 'vitest';
import { errorText } from './errors';

const refusal = '127.0.0.1: host key is not in ~/.ssh/known_hosts, or does not match the recorded one. Verify the server, then run: ssh -p 22 127.0.0.1';

describe('errorText', () => {
  it.each([
    ['a message text', '/gone: No such file or directory (os error 2)', '/gone: No such file or directory (os error 2)'],
    ['an Error', new Error('boom'), 'boom'],
    ['something else', 42, '42'],
    ['an object, as JSON', { code: 7 }, '{"code":7}'],
    ['nothing', undefined, 'undefined'],
    ['the host-key refusal, from the host on', `UNKNOWN_HOST${refusal}`, refusal],
    ['the refusal in an Error', new Error(`UNKNOWN_HOSTnas.local: host key is not in`), 'nas.local: host key is not in'],
    ['the code word alone', 'UNKNOWN_HOST', 'UNKNOWN_HOST'],
    ['the code word later in the text', `ovk://nas/: UNKNOWN_HOST${refusal}`, `ovk://nas/: UNKNOWN_HOST${refusal}`],
    ['a lower-case look-alike', 'unknown_hostx: y', 'unknown_hostx: y'],
  ])('%s', (_what, failure, shown) => {
    expect(errorText(failure)).toBe(shown);
  });
});
