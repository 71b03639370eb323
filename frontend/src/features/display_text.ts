// Text from the service shown as text: control characters and text-direction overrides are made
// visible instead of acting on the page (a right-to-left override would reverse what follows it,
// a carriage return or escape would hide or garble a name).

const C0_OR_DEL = /[\u0000-\u0008\u000b-\u001f\u007f]/g;
// Bidirectional embeddings, overrides and isolates, and the marks that steer them.
const DIRECTION_CONTROLS = /[\u200e\u200f\u202a-\u202e\u2066-\u2069\u061c]/g;

/** The text with C0 controls (but tab and line feed) shown as their control pictures and every
 * direction control shown as U+FFFD. */
export function displayText(text: string | null | undefined): string {
  if (text === null || text === undefined) return "";
  return text
    .replace(C0_OR_DEL, (c) => String.fromCharCode(c === "\u007f" ? 0x2421 : 0x2400 + c.charCodeAt(0)))
    .replace(DIRECTION_CONTROLS, "\ufffd");
}
