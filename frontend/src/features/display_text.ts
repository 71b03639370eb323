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
