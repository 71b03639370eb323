// A legal document's Markdown read into a structure of text: headings, paragraphs, lists, quotes
// and rules, with strong, emphasised and code runs inside. Nothing in the text becomes markup:
// the view draws each piece as text, so HTML in a document shows as the characters it is.

export interface InlineRun {
  kind: "text" | "strong" | "em" | "code";
  text: string;
}

export type MarkdownBlock =
  | { kind: "heading"; level: 1 | 2 | 3 | 4 | 5 | 6; runs: InlineRun[] }
  | { kind: "paragraph"; runs: InlineRun[] }
  | { kind: "quote"; runs: InlineRun[] }
  | { kind: "list"; ordered: boolean; start: number; items: InlineRun[][] }
  | { kind: "code"; text: string }
  | { kind: "rule" };

// A heading's marks, followed by a blank or nothing; its text is read by headingText.
const HEADING = /^ {0,3}(#{1,6})(?=[ \t]|$)/;
const RULE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const BULLET = /^ {0,3}[-*+][ \t]+(.*)$/;
const NUMBERED = /^ {0,3}(\d{1,9})[.)][ \t]+(.*)$/;
const QUOTE = /^ {0,3}>[ \t]?(.*)$/;
const FENCE = /^ {0,3}(```|~~~)/;
// No line that holds one of these (a regular expression's "." does not match them) is a heading,
// rule, list item or quote; the line is not even tried as one, since trying costs the square of
// its length.
const LINE_SEPARATOR = /[\u2028\u2029]/;

const isBlank = (character: string) => character === " " || character === "\t";

/**
 * A heading's text, from what follows its marks: without the blanks around it, and without a
 * closing run of "#" that follows a blank.
 */
function headingText(rest: string): string {
  let from = 0;
  while (from < rest.length && isBlank(rest[from])) from++;
  let to = rest.length;
  while (to > from && isBlank(rest[to - 1])) to--;
  let closing = to;
  while (closing > from && rest[closing - 1] === "#") closing--;
  if (closing < to && closing > from && isBlank(rest[closing - 1])) {
    to = closing;
    while (to > from && isBlank(rest[to - 1])) to--;
  }
  return rest.slice(from, to);
}

/** Whether a code unit is white space as a regular expression's `\s` reads it. */
function isSpace(unit: number): boolean {
  return (
    (unit >= 0x09 && unit <= 0x0d) ||
    unit === 0x20 ||
    unit === 0xa0 ||
    unit === 0x1680 ||
    (unit >= 0x2000 && unit <= 0x200a) ||
    unit === 0x2028 ||
    unit === 0x2029 ||
    unit === 0x202f ||
    unit === 0x205f ||
    unit === 0x3000 ||
    unit === 0xfeff
  );
}

const LETTER_OR_NUMBER = /^[\p{L}\p{N}]/u;

/** Whether the character that starts at `at` (a whole surrogate pair) is a letter or a digit. */
function isLetterOrNumberAt(text: string, at: number): boolean {
  return at < text.length && LETTER_OR_NUMBER.test(String.fromCodePoint(text.codePointAt(at)!));
}

/** Whether the character that ends just before `at` is a letter or a digit. */
function isLetterOrNumberBefore(text: string, at: number): boolean {
  if (at <= 0) return false;
  const low = text.charCodeAt(at - 1);
  const isPair = low >= 0xdc00 && low <= 0xdfff && at >= 2 && text.charCodeAt(at - 2) >= 0xd800 && text.charCodeAt(at - 2) <= 0xdbff;
  return isLetterOrNumberAt(text, isPair ? at - 2 : at - 1);
}

/**
 * For every position, the first one at or after it where `is` holds; `text.length` where none
 * does. One pass from the end, so that each closing mark is found in constant time however many
 * opening marks look for it.
 */
function nextWhere(text: string, is: (at: number) => boolean): Int32Array {
  const next = new Int32Array(text.length + 3).fill(text.length);
  for (let at = text.length - 1; at >= 0; at--) next[at] = is(at) ? at : next[at + 1];
  return next;
}

const BACKTICK = 0x60;
const STAR = 0x2a;
const UNDERSCORE = 0x5f;

/**
 * The closing marks of one text, found ahead in one pass each. Strong before emphasis, so that
 * "**" is not read as two "*"; "__" inside a word is no mark. A mark opens where it is followed
 * by a character that is not white space and closes at the first same mark after a character
 * that is not white space; a code span closes at the first run of exactly as many backticks,
 * its opening run giving up backticks from its start until one does; a link is "[text](address)"
 * with no "]" in the text and no ")" or white space in the address.
 */
class ClosingMarks {
  private readonly strong: Int32Array;
  private readonly emphasis: Int32Array;
  private readonly underscores: Int32Array;
  private readonly bracket: Int32Array;
  private readonly addressEnd: Int32Array;
  // Where each run of backticks starts, by its length, in order.
  private readonly backtickRuns = new Map<number, number[]>();

  constructor(private readonly text: string) {
    const unit = (at: number) => text.charCodeAt(at);
    const afterNonSpace = (at: number) => at > 0 && !isSpace(unit(at - 1));
    this.strong = nextWhere(text, (at) => unit(at) === STAR && unit(at + 1) === STAR && afterNonSpace(at));
    this.emphasis = nextWhere(text, (at) => unit(at) === STAR && afterNonSpace(at));
    this.underscores = nextWhere(
      text,
      (at) => unit(at) === UNDERSCORE && unit(at + 1) === UNDERSCORE && afterNonSpace(at) && !isLetterOrNumberAt(text, at + 2),
    );
    this.bracket = nextWhere(text, (at) => unit(at) === 0x5d);
    this.addressEnd = nextWhere(text, (at) => unit(at) === 0x29 || isSpace(unit(at)));
    for (let at = 0; at < text.length; ) {
      if (unit(at) !== BACKTICK) {
        at++;
        continue;
      }
      const start = at;
      while (unit(at) === BACKTICK) at++;
      const starts = this.backtickRuns.get(at - start);
      if (starts === undefined) this.backtickRuns.set(at - start, [start]);
      else starts.push(start);
    }
  }

  /** The mark that opens at `at`, with where it ends; nothing when none does. */
  markAt(at: number): { run: InlineRun; end: number } | null {
    const text = this.text;
    const unit = (i: number) => text.charCodeAt(i);
    const opensBefore = (i: number) => i < text.length && !isSpace(unit(i));
    switch (unit(at)) {
      case BACKTICK:
        return this.codeAt(at);
      case STAR:
        if (unit(at + 1) === STAR && opensBefore(at + 2)) {
          const close = this.strong[at + 3];
          if (close < text.length) return { run: { kind: "strong", text: text.slice(at + 2, close) }, end: close + 2 };
        }
        if (opensBefore(at + 1)) {
          const close = this.emphasis[at + 2];
          if (close < text.length) return { run: { kind: "em", text: text.slice(at + 1, close) }, end: close + 1 };
        }
        return null;
      case UNDERSCORE:
        if (unit(at + 1) === UNDERSCORE && opensBefore(at + 2) && !isLetterOrNumberBefore(text, at)) {
          const close = this.underscores[at + 3];
          if (close < text.length) return { run: { kind: "strong", text: text.slice(at + 2, close) }, end: close + 2 };
        }
        return null;
      case 0x5b: {
        const close = this.bracket[at + 1];
        if (close >= text.length || unit(close + 1) !== 0x28) return null;
        const addressEnd = this.addressEnd[close + 2];
        if (addressEnd >= text.length || unit(addressEnd) !== 0x29) return null;
        const label = text.slice(at + 1, close);
        const address = text.slice(close + 2, addressEnd);
        return { run: { kind: "text", text: address === "" || address === label ? label : `${label}（${address}）` }, end: addressEnd + 1 };
      }
      default:
        return null;
    }
  }

  /**
   * The code span that opens at `at`: its opening run keeps as many backticks as the first run of
   * that length after it has, trying the longest first. Each run is asked once, from its start
   * (a run that holds no span from there holds none from inside), so all runs cost the text's length.
   */
  private codeAt(at: number): { run: InlineRun; end: number } | null {
    let runEnd = at;
    while (this.text.charCodeAt(runEnd) === BACKTICK) runEnd++;
    for (let kept = runEnd - at; kept > 0; kept--) {
      const close = firstAfter(this.backtickRuns.get(kept), runEnd);
      if (close === undefined) continue;
      const body = this.text.slice(at + kept, close);
      return { run: { kind: "code", text: body.trim() === "" ? body : body.replace(/^ (.*) $/s, "$1") }, end: close + kept };
    }
    return null;
  }
}

/** The first of the ascending `starts` after `after`. */
function firstAfter(starts: number[] | undefined, after: number): number | undefined {
  if (starts === undefined) return undefined;
  let low = 0;
  let high = starts.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (starts[middle] > after) high = middle;
    else low = middle + 1;
  }
  return starts[low];
}

/** The runs of one block's text: code, strong and emphasised runs; a link as its text and address. */
export function inlineRuns(text: string): InlineRun[] {
  const runs: InlineRun[] = [];
  const push = (run: InlineRun) => {
    if (run.text === "") return;
    const last = runs[runs.length - 1];
    if (last !== undefined && last.kind === "text" && run.kind === "text") last.text += run.text;
    else runs.push(run);
  };
  const marks = new ClosingMarks(text);
  let plainFrom = 0;
  for (let at = 0; at < text.length; ) {
    const mark = marks.markAt(at);
    if (mark === null) {
      // Past the rest of a run of backticks: none of it opens a span when its start does not.
      if (text.charCodeAt(at) === BACKTICK) while (text.charCodeAt(at) === BACKTICK) at++;
      else at++;
      continue;
    }
    push({ kind: "text", text: text.slice(plainFrom, at) });
    push(mark.run);
    at = plainFrom = mark.end;
  }
  push({ kind: "text", text: text.slice(plainFrom) });
  return runs;
}

const WIDE = /[\u2e80-\u9fff\uf900-\ufaff\uff00-\uffef\u3000-\u303f]/;

/** Lines of one block as one text: a line break between two Chinese characters is no space. */
function joinLines(lines: string[]): string {
  const parts: string[] = [];
  // The last character so far, kept apart: reading it off the growing text would copy the text.
  let last = "";
  for (const line of lines) {
    if (last !== "" && !(WIDE.test(last) && WIDE.test(line[0] ?? ""))) {
      parts.push(" ");
      last = " ";
    }
    parts.push(line);
    if (line !== "") last = line[line.length - 1];
  }
  return parts.join("");
}

/** The blocks of a Markdown text. */
export function markdownBlocks(source: string): MarkdownBlock[] {
  const lines = source.replace(/\r\n?/g, "\n").split("\n");
  const blocks: MarkdownBlock[] = [];
  let paragraph: string[] = [];
  let quote: string[] = [];
  let list: { ordered: boolean; start: number; items: string[][] } | null = null;

  const flush = () => {
    if (paragraph.length > 0) blocks.push({ kind: "paragraph", runs: inlineRuns(joinLines(paragraph)) });
    if (quote.length > 0) blocks.push({ kind: "quote", runs: inlineRuns(joinLines(quote)) });
    if (list !== null) blocks.push({ kind: "list", ordered: list.ordered, start: list.start, items: list.items.map((item) => inlineRuns(joinLines(item))) });
    paragraph = [];
    quote = [];
    list = null;
  };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const fence = FENCE.exec(line);
    if (fence) {
      flush();
      const body: string[] = [];
      for (i++; i < lines.length && !lines[i].trimStart().startsWith(fence[1]); i++) body.push(lines[i]);
      blocks.push({ kind: "code", text: body.join("\n") });
      continue;
    }
    if (line.trim() === "") {
      flush();
      continue;
    }
    const isMarkable = !LINE_SEPARATOR.test(line);
    const heading = isMarkable ? HEADING.exec(line) : null;
    if (heading) {
      flush();
      const level = heading[1].length as 1 | 2 | 3 | 4 | 5 | 6;
      blocks.push({ kind: "heading", level, runs: inlineRuns(headingText(line.slice(heading[0].length))) });
      continue;
    }
    if (isMarkable && RULE.test(line)) {
      flush();
      blocks.push({ kind: "rule" });
      continue;
    }
    const bullet = isMarkable ? BULLET.exec(line) : null;
    const numbered = bullet || !isMarkable ? null : NUMBERED.exec(line);
    if (bullet || numbered) {
      const ordered = numbered !== null;
      if (list === null || list.ordered !== ordered) {
        flush();
        list = { ordered, start: numbered ? Number(numbered[1]) : 1, items: [] };
      }
      list.items.push([bullet ? bullet[1] : numbered![2]]);
      continue;
    }
    const quoted = isMarkable ? QUOTE.exec(line) : null;
    if (quoted) {
      if (quote.length === 0) flush();
      quote.push(quoted[1]);
      continue;
    }
    // A line under a list item continues it; any other continues the paragraph or quote.
    if (list !== null) list.items[list.items.length - 1].push(line.trim());
    else if (quote.length > 0) quote.push(line.trim());
    else paragraph.push(line.trim());
  }
  flush();
  return blocks;
}
