// The legal documents' Markdown reader as it was written first, with one regular expression for
// the inline marks: what the reader draws is pinned to it. Its work grows with the square of a
// text whose marks do not close, so the tests give it short texts only.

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

const HEADING = /^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$/;
const RULE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const BULLET = /^ {0,3}[-*+][ \t]+(.*)$/;
const NUMBERED = /^ {0,3}(\d{1,9})[.)][ \t]+(.*)$/;
const QUOTE = /^ {0,3}>[ \t]?(.*)$/;
const FENCE = /^ {0,3}(```|~~~)/;
// Strong before emphasis, so that "**" is not read as two "*"; "__" inside a word is no mark.
const INLINE =
  /(`+)([\s\S]*?[^`])\1(?!`)|\*\*(?=\S)([\s\S]*?\S)\*\*|(?<![\p{L}\p{N}])__(?=\S)([\s\S]*?\S)__(?![\p{L}\p{N}])|\*(?=\S)([\s\S]*?\S)\*|\[([^\]]*)\]\(([^)\s]*)\)/gu;

/** The runs of one block's text: code, strong and emphasised runs; a link as its text and address. */
export function inlineRuns(text: string): InlineRun[] {
  const runs: InlineRun[] = [];
  const push = (kind: InlineRun["kind"], value: string) => {
    if (value === "") return;
    const last = runs[runs.length - 1];
    if (last !== undefined && last.kind === kind && kind === "text") last.text += value;
    else runs.push({ kind, text: value });
  };
  let at = 0;
  for (const m of text.matchAll(INLINE)) {
    push("text", text.slice(at, m.index));
    if (m[1] !== undefined) push("code", m[2].trim() === "" ? m[2] : m[2].replace(/^ (.*) $/s, "$1"));
    else if (m[3] !== undefined || m[4] !== undefined) push("strong", m[3] ?? m[4]);
    else if (m[5] !== undefined) push("em", m[5]);
    else push("text", m[7] === "" || m[7] === m[6] ? m[6] : `${m[6]}（${m[7]}）`);
    at = (m.index ?? 0) + m[0].length;
  }
  push("text", text.slice(at));
  return runs;
}

const WIDE = /[\u2e80-\u9fff\uf900-\ufaff\uff00-\uffef\u3000-\u303f]/;

/** Lines of one block as one text: a line break between two Chinese characters is no space. */
function joinLines(lines: string[]): string {
  return lines.reduce((text, line) => (text === "" ? line : WIDE.test(text.slice(-1)) && WIDE.test(line[0] ?? "") ? text + line : `${text} ${line}`), "");
}

/** The blocks of a Markdown text. */
export function markdownBlocks(source: string): MarkdownBlock[] {
  const lines = source.replace(/\r\n?/g, "\n").split("\n");
  const blocks: MarkdownBlock[] = [];
  let paragraph: string[] = [];
  let quote: string[] = [];
  let list: { ordered: boolean; start: number; items: string[] } | null = null;

  const flush = () => {
    if (paragraph.length > 0) blocks.push({ kind: "paragraph", runs: inlineRuns(joinLines(paragraph)) });
    if (quote.length > 0) blocks.push({ kind: "quote", runs: inlineRuns(joinLines(quote)) });
    if (list !== null) blocks.push({ kind: "list", ordered: list.ordered, start: list.start, items: list.items.map(inlineRuns) });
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
    const heading = HEADING.exec(line);
    if (heading) {
      flush();
      blocks.push({ kind: "heading", level: heading[1].length as 1 | 2 | 3 | 4 | 5 | 6, runs: inlineRuns(heading[2] ?? "") });
      continue;
    }
    if (RULE.test(line)) {
      flush();
      blocks.push({ kind: "rule" });
      continue;
    }
    const bullet = BULLET.exec(line);
    const numbered = bullet ? null : NUMBERED.exec(line);
    if (bullet || numbered) {
      const ordered = numbered !== null;
      if (list === null || list.ordered !== ordered) {
        flush();
        list = { ordered, start: numbered ? Number(numbered[1]) : 1, items: [] };
      }
      list.items.push(bullet ? bullet[1] : numbered![2]);
      continue;
    }
    const quoted = QUOTE.exec(line);
    if (quoted) {
      if (quote.length === 0) flush();
      quote.push(quoted[1]);
      continue;
    }
    // A line under a list item continues it; any other continues the paragraph or quote.
    if (list !== null) list.items[list.items.length - 1] = joinLines([list.items[list.items.length - 1], line.trim()]);
    else if (quote.length > 0) quote.push(line.trim());
    else paragraph.push(line.trim());
  }
  flush();
  return blocks;
}
