// A failure as the page shows it: the core's message text.

/**
 * The code words a core message may begin with, glued to its text, for callers that
 * tell failures apart by them (the host-key refusal: "UNKNOWN_HOST<host>: …"). The
 * user reads the message from the text on.
 */
const CODE_WORDS = ['UNKNOWN_HOST'];

/** Any thrown value as text: a message as it is, an Error's message, anything else as JSON. */
function failureText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

/** The text of a failure, without a leading code word. */
export function errorText(e: unknown): string {
  const text = failureText(e);
  const code = CODE_WORDS.find((w) => text.startsWith(w) && text.length > w.length);
  return code ? text.slice(code.length) : text;
}
