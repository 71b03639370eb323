// A long text drawn as rows of one height, only those in view: the text is cut at its line ends
// and a line longer than a row is cut into rows of ROW_CHARS characters. Cutting it takes one scan
// of the text; what a scroll draws does not grow with the text.

/** The most characters of a line drawn in one row. */
export const ROW_CHARS = 240;
/** The tallest a scroll box's content is made; a taller text maps its rows onto it. WebKit lays
 * nothing out past about 33 million pixels. */
export const MAX_SCROLL_PX = 8_000_000;

export interface TextRows {
  /** Where each row starts in the text. */
  starts: Uint32Array;
  /** Where each row ends (its line end not included). */
  ends: Uint32Array;
  /** Whether the row goes on from the one before (a line longer than a row). */
  continued: Uint8Array;
}

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;

/** Cuts `text` into rows of at most `width` characters, never between the two halves of a
 * character outside the basic plane. "\r\n" ends a line as "\n" does. */
export function cutRows(text: string, width = ROW_CHARS): TextRows {
  const starts: number[] = [];
  const ends: number[] = [];
  const continued: number[] = [];
  let lineStart = 0;
  while (lineStart <= text.length) {
    let lineEnd = text.indexOf("\n", lineStart);
    const last = lineEnd < 0;
    if (last) lineEnd = text.length;
    const drawnEnd = lineEnd > lineStart && text.charCodeAt(lineEnd - 1) === 13 && !last ? lineEnd - 1 : lineEnd;
    let start = lineStart;
    do {
      let end = Math.min(start + width, drawnEnd);
      if (end < drawnEnd && isHighSurrogate(text.charCodeAt(end - 1))) end -= 1;
      starts.push(start);
      ends.push(end);
      continued.push(start === lineStart ? 0 : 1);
      start = end;
    } while (start < drawnEnd);
    if (last) break;
    lineStart = lineEnd + 1;
  }
  return { starts: Uint32Array.from(starts), ends: Uint32Array.from(ends), continued: Uint8Array.from(continued) };
}

export interface RowWindow {
  /** The first row drawn and how many. */
  first: number;
  count: number;
  /** Where the drawn rows stand from the content's top, in pixels. */
  top: number;
  /** The content's height, in pixels. */
  height: number;
}

/**
 * The rows to draw for a scroll position: those in the view and `spare` on either side. Up to
 * MAX_SCROLL_PX the content is as tall as its rows; past it, the scroll range maps onto the rows
 * in proportion, so the end of the range shows the last rows.
 */
export function rowWindow(scrollTop: number, viewHeight: number, rowHeight: number, rowCount: number, spare = 20): RowWindow {
  const full = rowCount * rowHeight;
  const height = Math.min(full, MAX_SCROLL_PX);
  const inView = Math.ceil(viewHeight / rowHeight) + 1;
  const range = Math.max(0, height - viewHeight);
  const top = Math.min(Math.max(0, scrollTop), range);
  // The row at the view's top edge, and how far into it the view starts.
  let rowAtTop: number;
  let into: number;
  if (full <= MAX_SCROLL_PX) {
    rowAtTop = Math.floor(top / rowHeight);
    into = top - rowAtTop * rowHeight;
  } else {
    const lastTop = Math.max(0, rowCount - Math.floor(viewHeight / rowHeight));
    rowAtTop = range === 0 ? 0 : Math.round((top / range) * lastTop);
    into = 0;
  }
  const first = Math.max(0, rowAtTop - spare);
  const count = Math.max(0, Math.min(rowCount, rowAtTop + inView + spare) - first);
  return { first, count, top: top - into - (rowAtTop - first) * rowHeight, height };
}
