// A text from a peer with every kind of character that steers or hides what follows it, and how
// the window draws it: direction controls as U+FFFD, C0 controls and DEL as their pictures.
export const STEERING = '"amount": "\u202e99.00\u202c" \u202a\u202b\u202d \u2066\u2067iso\u2068\u2069 \u200e\u200f\u061c \u001b[2K\r\u0007\u007f end';
export const STEERING_DRAWN = '"amount": "\ufffd99.00\ufffd" \ufffd\ufffd\ufffd \ufffd\ufffdiso\ufffd\ufffd \ufffd\ufffd\ufffd \u241b[2K\u240d\u2407\u2421 end';
// Any of them left in what is drawn.
export const ANY_STEERING = /[\u200e\u200f\u202a-\u202e\u2066-\u2069\u061c\u0000-\u0008\u000b-\u001f\u007f]/;
// STEERING as a header's name or value is drawn: every one of them as its escape, as the core
// writes a header's controls (lower case as in a capture; a webhook item's are upper case).
export const STEERING_HEADER_DRAWN =
  '"amount": "\\u{202e}99.00\\u{202c}" \\u{202a}\\u{202b}\\u{202d} \\u{2066}\\u{2067}iso\\u{2068}\\u{2069} \\u{200e}\\u{200f}\\u{061c} \\u{001b}[2K\\r\\u{0007}\\u{007f} end';
