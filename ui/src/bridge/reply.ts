// The web view's replies: "j<JSON>" resolves with the value, "e<message>" rejects with
// the message string, "b<base64>" (raw bytes of read_slice) resolves with the bytes.

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function decodeReply(reply: unknown): { ok: true; value: unknown } | { ok: false; error: string } {
  if (reply instanceof ArrayBuffer) return { ok: true, value: new Uint8Array(reply) };
  if (ArrayBuffer.isView(reply)) {
    return { ok: true, value: new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength) };
  }
  if (typeof reply !== 'string' || reply.length === 0) return { ok: false, error: 'malformed reply from the shell' };
  const body = reply.slice(1);
  if (reply[0] === 'e') return { ok: false, error: body };
  if (reply[0] === 'b') return { ok: true, value: fromBase64(body) };
  if (reply[0] !== 'j') return { ok: false, error: 'malformed reply from the shell' };
  try {
    return { ok: true, value: JSON.parse(body) };
  } catch {
    return { ok: false, error: 'malformed reply from the shell' };
  }
}

/** The argument object as it travels: undefined values dropped, channels as their ids. */
export function encodeArgs(args: Record<string, unknown> | undefined): Record<string, unknown> {
  return JSON.parse(JSON.stringify(args ?? {}));
}
