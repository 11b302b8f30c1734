// A failure as the page shows it: the core's message text.

/**
 * The code words a core message may begin with, glued to its text, for callers that
 * tell failures apart by them (the host-key refusal: "UNKNOWN_HOST<host>: …"). The
 * user reads the message from the text on.
 */
const CODE_WORDS = ['UNKNOWN_HOST'];

/** The text of a failure, without a leading code word. */
export function errorText(e: unknown): string {
  const text = typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
  const code = CODE_WORDS.find((w) => text.startsWith(w) && text.length > w.length);
  return code ? text.slice(code.length) : text;
}
