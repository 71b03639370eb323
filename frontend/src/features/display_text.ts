// Text from the service or a peer shown as text: control characters, text-direction overrides and
// characters that draw nothing are made visible instead of acting on the page (a right-to-left
// override would reverse what follows it, a carriage return or escape would hide or garble a name,
// a zero-width space or a filler would make two different names look alike). The core's
// visible_text draws by the same rule; tests/common/visible_text_cases.json holds the cases both
// check.

const C0_OR_DEL = /[\u0000-\u0008\u000b-\u001f\u007f]/g;
// C1 controls; bidirectional embeddings, overrides, isolates and the marks that steer them;
// zero-width spaces and joiners, the word joiner, invisible operators and deprecated format
// characters; line and paragraph separators; the soft hyphen, the combining grapheme joiner, the
// Hangul fillers, the Khmer inherent vowels, the Mongolian variation selectors and vowel separator,
// the byte order mark, the interlinear annotation marks, the musical format characters and the tag
// characters.
const DRAWS_NOTHING_OR_STEERS =
  /[\u0080-\u009f\u00ad\u034f\u061c\u115f\u1160\u17b4\u17b5\u180b-\u180f\u200b-\u200f\u2028-\u202e\u2060-\u206f\u3164\ufeff\uffa0\ufff9-\ufffb\u{1d173}-\u{1d17a}\u{e0000}-\u{e007f}]/gu;

/** The text with C0 controls (but tab and line feed) shown as their control pictures and every
 * character of DRAWS_NOTHING_OR_STEERS shown as U+FFFD. */
export function displayText(text: string | null | undefined): string {
  if (text === null || text === undefined) return "";
  return text
    .replace(C0_OR_DEL, (c) => String.fromCharCode(c === "\u007f" ? 0x2421 : 0x2400 + c.charCodeAt(0)))
    .replace(DRAWS_NOTHING_OR_STEERS, "\ufffd");
}

// The core's rule for a header's name or value, as it comes in a capture or a webhook item: tab,
// line feed and carriage return as "\t", "\n" and "\r", the other C0 and C1 controls as "\u{…}"
// with their code in at least four hexadecimal digits.
const HEADER_SHORT_ESCAPES: Record<string, string> = { "\t": "\\t", "\n": "\\n", "\r": "\\r" };
const HEADER_CONTROLS = /[\u0000-\u001f\u007f-\u009f]/;
const HEADER_HIDDEN = new RegExp(`${HEADER_CONTROLS.source}|${DRAWS_NOTHING_OR_STEERS.source}`, "gu");

/** A header's name or value as drawn, and whether anything in it was escaped. The core escapes the
 * controls of a header by its rule ("\u{0085}"); every other character that draws nothing or
 * steers the text is written the same way here instead of as U+FFFD, so that one value shows all
 * its hidden characters in one notation, and by their codes. `hexCase` is that of the core's
 * escapes in the text: lower case in a capture, upper case in a webhook item. Idempotent, so the
 * core's own escapes are kept as they came. */
export function displayHeaderText(text: string, hexCase: "lower" | "upper"): { text: string; escaped: boolean } {
  let escaped = false;
  const shown = text.replace(HEADER_HIDDEN, (c) => {
    escaped = true;
    const short = HEADER_SHORT_ESCAPES[c];
    if (short !== undefined) return short;
    const hex = c.codePointAt(0)!.toString(16).padStart(4, "0");
    return `\\u{${hexCase === "upper" ? hex.toUpperCase() : hex}}`;
  });
  return { text: shown, escaped };
}

/** Header lines as drawn, "name: value" one a line, by the header rule; `escaped` when the core
 * (a header's own `escaped`) or this rule escaped anything in them. */
export function displayHeaderLines(
  headers: ReadonlyArray<{ name: string; value: string; escaped?: boolean }>,
  hexCase: "lower" | "upper",
): { text: string; escaped: boolean } {
  let escaped = false;
  const lines = headers.map((h) => {
    const name = displayHeaderText(h.name, hexCase);
    const value = displayHeaderText(h.value, hexCase);
    escaped ||= h.escaped === true || name.escaped || value.escaped;
    return `${name.text}: ${value.text}`;
  });
  return { text: lines.join("\n"), escaped };
}
