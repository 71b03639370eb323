import { describe, expect, it } from "vitest";
import { inlineRuns, markdownBlocks, type InlineRun, type MarkdownBlock } from "../src/features/legal/markdown";
import * as regex from "./support/legal_markdown_regex";

// What the legal documents' reader draws for texts at the edges of its rules: code spans of
// several backticks, marks that do not close, marks inside words, links that are not links.
const INLINE: [string, [InlineRun["kind"], string][]][] = [
  ["plain text", [["text", "plain text"]]],
  ["a `code` b", [["text", "a "], ["code", "code"], ["text", " b"]]],
  ["``a ` b``", [["code", "a ` b"]]],
  ["`` `x` ``", [["code", "`x`"]]],
  ["` `", [["code", " "]]],
  ["`  `", [["code", "  "]]],
  ["``a`", [["code", "`a"]]],
  ["```a``b```", [["code", "a``b"]]],
  ["`a``b`", [["code", "a``b"]]],
  ["`unclosed", [["text", "`unclosed"]]],
  ["`a` `b` ``c``", [["code", "a"], ["text", " "], ["code", "b"], ["text", " "], ["code", "c"]]],
  ["**strong** and *em*", [["strong", "strong"], ["text", " and "], ["em", "em"]]],
  ["***both***", [["strong", "*both"], ["text", "*"]]],
  ["**a*b**", [["strong", "a*b"]]],
  ["*a**b*", [["em", "a"], ["em", "b"]]],
  ["** not**", [["em", "* not"], ["text", "*"]]],
  ["**not **", [["em", "*not *"]]],
  ["**", [["text", "**"]]],
  ["****", [["em", "*"], ["text", "*"]]],
  ["*a", [["text", "*a"]]],
  ["a*b*c", [["text", "a"], ["em", "b"], ["text", "c"]]],
  ["2 * 3 * 4", [["text", "2 * 3 * 4"]]],
  ["*a *b* c*", [["em", "a *b"], ["text", " c*"]]],
  ["__under__ a__b__ _x_", [["strong", "under"], ["text", " a__b__ _x_"]]],
  ["x__y__", [["text", "x__y__"]]],
  ["__y__x", [["text", "__y__x"]]],
  ["(__y__)", [["text", "("], ["strong", "y"], ["text", ")"]]],
  ["é__y__", [["text", "é__y__"]]],
  ["__y__é", [["text", "__y__é"]]],
  ["__ y__", [["text", "__ y__"]]],
  ["__y __", [["text", "__y __"]]],
  ["[link](https://e.invalid/a)", [["text", "link（https://e.invalid/a）"]]],
  ["[same](same)", [["text", "same"]]],
  ["[empty]()", [["text", "empty"]]],
  ["[sp ace](a b)", [["text", "[sp ace](a b)"]]],
  ["[a]](b)", [["text", "[a]](b)"]]],
  ["[[a](b)", [["text", "[a（b）"]]],
  ["[a](b))", [["text", "a（b）)"]]],
  ["[a] (b)", [["text", "[a] (b)"]]],
  ["[a](b", [["text", "[a](b"]]],
  ["[**x**](y)", [["text", "**x**（y）"]]],
  ["**[x](y)**", [["strong", "[x](y)"]]],
  ["`[x](y)`", [["code", "[x](y)"]]],
  ["[`x`](y)", [["text", "`x`（y）"]]],
  ["中文**粗体**中文*斜体*", [["text", "中文"], ["strong", "粗体"], ["text", "中文"], ["em", "斜体"]]],
  ["😀**😀**😀", [["text", "😀"], ["strong", "😀"], ["text", "😀"]]],
  ["𝐀__x__", [["text", "𝐀__x__"]]],
  ["__x__𝐀", [["text", "__x__𝐀"]]],
  ["a\u00a0*b*", [["text", "a\u00a0"], ["em", "b"]]],
  ["*\u00a0b*", [["text", "*\u00a0b*"]]],
  ["**a\u3000**", [["em", "*a\u3000*"]]],
  ["line\nbreak *em\nacross*", [["text", "line\nbreak "], ["em", "em\nacross"]]],
  ["`a\nb`", [["code", "a\nb"]]],
  ["[a\nb](c)", [["text", "a\nb（c）"]]],
  ["*a* *b* *c*", [["em", "a"], ["text", " "], ["em", "b"], ["text", " "], ["em", "c"]]],
  ["_*_*", [["text", "_"], ["em", "_"]]],
  ["*_a_*", [["em", "_a_"]]],
  ["__a*b*c__", [["strong", "a*b*c"]]],
  ["", []],
  ["   ", [["text", "   "]]],
  ["*a ", [["text", "*a "]]],
  ["[a](", [["text", "[a]("]]],
  ["``", [["text", "``"]]],
  ["```", [["text", "```"]]],
  ["\\*escaped\\*", [["text", "\\"], ["em", "escaped\\"]]],
];

const BLOCKS: [string, MarkdownBlock[]][] = [
  ["# h\n\npara\nline two\n\n- a\n  more\n- b\n\n1) one\n2) two\n\n> q1\n>\n> q2\n\n***\n\n```\ncode *x*\n```\n\n~~~\nx\n", [{"kind": "heading", "level": 1, "runs": [{"kind": "text", "text": "h"}]}, {"kind": "paragraph", "runs": [{"kind": "text", "text": "para line two"}]}, {"kind": "list", "ordered": false, "start": 1, "items": [[{"kind": "text", "text": "a more"}], [{"kind": "text", "text": "b"}]]}, {"kind": "list", "ordered": true, "start": 1, "items": [[{"kind": "text", "text": "one"}], [{"kind": "text", "text": "two"}]]}, {"kind": "quote", "runs": [{"kind": "text", "text": "q1  q2"}]}, {"kind": "rule"}, {"kind": "code", "text": "code *x*"}, {"kind": "code", "text": "x\n"}]],
  ["#no heading\n####### seven\n## closed ##\n#\n# \n", [{"kind": "paragraph", "runs": [{"kind": "text", "text": "#no heading ####### seven"}]}, {"kind": "heading", "level": 2, "runs": [{"kind": "text", "text": "closed"}]}, {"kind": "heading", "level": 1, "runs": []}, {"kind": "heading", "level": 1, "runs": []}]],
  ["中\n文\nx\n中", [{"kind": "paragraph", "runs": [{"kind": "text", "text": "中文 x 中"}]}]],
  ["- \n  x\n\n> \n> y", [{"kind": "list", "ordered": false, "start": 1, "items": [[{"kind": "text", "text": "x"}]]}, {"kind": "quote", "runs": [{"kind": "text", "text": "y"}]}]],
  ["3. a\n- b\n+ c\n* d", [{"kind": "list", "ordered": true, "start": 3, "items": [[{"kind": "text", "text": "a"}]]}, {"kind": "list", "ordered": false, "start": 1, "items": [[{"kind": "text", "text": "b"}], [{"kind": "text", "text": "c"}], [{"kind": "text", "text": "d"}]]}]],
  ["para\n---\nnext\n___\n* * *", [{"kind": "paragraph", "runs": [{"kind": "text", "text": "para"}]}, {"kind": "rule"}, {"kind": "paragraph", "runs": [{"kind": "text", "text": "next"}]}, {"kind": "rule"}, {"kind": "rule"}]],
  ["```js\nunclosed *x*", [{"kind": "code", "text": "unclosed *x*"}]],
  ["\r\nwin\r\nlines\rold", [{"kind": "paragraph", "runs": [{"kind": "text", "text": "win lines old"}]}]],
];

describe("legal documents' Markdown, as drawn", () => {
  it.each(INLINE)("inline %j", (text, runs) => {
    expect(inlineRuns(text)).toEqual(runs.map(([kind, value]) => ({ kind, text: value })));
  });

  it.each(BLOCKS)("blocks %j", (text, blocks) => {
    expect(markdownBlocks(text)).toEqual(blocks);
  });
});

// A small seeded generator, so that a failing text can be found again.
function generator(seed: number) {
  let state = seed >>> 0;
  return (below: number) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % below;
  };
}

// Pieces that meet every rule of the inline marks and of the blocks.
const PIECES = ["*", "**", "_", "__", "`", "``", "[", "]", "(", ")", "](", " ", "a", "é", "中", "😀", "\n", "\u00a0", "\t", "\v", "\u1680", "\u2003", "\u200b", "\u2028", "\u202f", "\u3000", "\ufeff", "𝐀", "x y", "#", "- ", "> ", "1. ", "---", "```"];

describe("legal documents' Markdown, against the first reader", () => {
  it("draws generated texts as the first reader did", () => {
    const next = generator(84);
    for (let i = 0; i < 4000; i++) {
      let text = "";
      for (let n = next(24); n > 0; n--) text += PIECES[next(PIECES.length)];
      expect(inlineRuns(text), JSON.stringify(text)).toEqual(regex.inlineRuns(text));
      expect(markdownBlocks(text), JSON.stringify(text)).toEqual(regex.markdownBlocks(text));
    }
  });
});

// Texts of 200,000 characters whose marks never close, or whose lines are long runs of blanks:
// each is read in one pass (the first reader took minutes on some of them; a benchmark,
// bench/frontend/legal_markdown.ts, measures how the time grows with the length).
describe("legal documents' Markdown, long hostile texts", () => {
  const plain = (text: string): MarkdownBlock[] => [{ kind: "paragraph", runs: [{ kind: "text", text }] }];
  const LONG: [string, string, MarkdownBlock[]][] = [
    ["brackets", "[".repeat(200_000), plain("[".repeat(200_000))],
    ["links without an end", "[a](".repeat(50_000), plain("[a](".repeat(50_000).trim())],
    ["emphasis without an end", "*a ".repeat(66_666), plain("*a ".repeat(66_666).trim())],
    ["underscores without an end", "__a ".repeat(50_000), plain("__a ".repeat(50_000).trim())],
    ["backticks", `a${"`".repeat(200_000)}`, plain(`a${"`".repeat(200_000)}`)],
    [
      "a code span closed by a shorter run",
      `a ${"`".repeat(100_000)}b${"`".repeat(50_000)}c`,
      [{ kind: "paragraph", runs: [{ kind: "text", text: "a " }, { kind: "code", text: `${"`".repeat(50_000)}b` }, { kind: "text", text: "c" }] }],
    ],
    ["a heading with a long blank", `# a${" ".repeat(200_000)}b #`, [{ kind: "heading", level: 1, runs: [{ kind: "text", text: `a${" ".repeat(200_000)}b` }] }]],
    ["a list item cut by a line separator", `- ${" ".repeat(200_000)}\u2028`, plain(`- ${" ".repeat(200_000)}\u2028`.trim())],
    [
      "a list item of many lines",
      `- a\n${"b\n".repeat(100_000)}`,
      [{ kind: "list", ordered: false, start: 1, items: [[{ kind: "text", text: `a${" b".repeat(100_000)}` }]] }],
    ],
  ];
  it.each(LONG)("%s", (_name, text, blocks) => {
    expect(markdownBlocks(text)).toEqual(blocks);
  });
});
