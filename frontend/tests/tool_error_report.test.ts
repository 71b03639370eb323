import { describe, expect, it } from "vitest";
import { toolErrorReport } from "../src/features/toolbox/error_report";

// The reports as the core writes them: "正则表达式无效：regex parse error:", the pattern, the carets
// under the faulty span (counted in characters), "error: " and the reason.
const regexReport = (pattern: string, marks: string | null, reason: string) =>
  `正则表达式无效：regex parse error:\n    ${pattern}${marks === null ? "" : `\n    ${marks}`}\nerror: ${reason}`;

describe("toolbox failures in one Chinese sentence", () => {
  it.each([
    // pattern, caret line, reason, sentence, excerpt [before, marked, after]
    ["x(b", " ^^", "unclosed or unopened group", "正则表达式无效：第 2 个字符处分组的括号不成对", ["x", "(b", ""]],
    ["\\u00e9\\q", "      ^^", "unrecognized escape sequence", "正则表达式无效：第 7 个字符处无法识别的转义序列", ["\\u00e9", "\\q", ""]],
    // The marks count characters: "é" is two bytes, "中" three, an emoji four bytes and two UTF-16 units.
    ["é(", " ^", "unclosed or unopened group", "正则表达式无效：第 2 个字符处分组的括号不成对", ["é", "(", ""]],
    ["中文\\q", "  ^^", "unrecognized escape sequence", "正则表达式无效：第 3 个字符处无法识别的转义序列", ["中文", "\\q", ""]],
    ["😀😀\\q", "  ^^", "unrecognized escape sequence", "正则表达式无效：第 3 个字符处无法识别的转义序列", ["😀😀", "\\q", ""]],
    ["a[😀-a]", "  ^^^", "invalid character class range", "正则表达式无效：第 3 个字符处字符类的范围无效", ["a[", "😀-a", "]"]],
    ["😀\n中\\q", "   ^^", "unrecognized escape sequence", "正则表达式无效：第 2 行第 2 个字符处无法识别的转义序列", ["中", "\\q", ""]],
    ["a(?=b)", " ^^^", "look-around, including look-ahead and look-behind, is not supported", "正则表达式无效：第 2 个字符处不支持前瞻和后顾（Look-around）", ["a", "(?=", "b)"]],
    ["a{2,1}", " ^^^^^", "invalid repetition count", "正则表达式无效：第 2 个字符处重复次数无效", ["a", "{2,1}", ""]],
    ["x\\p{Foo}", " ^^^^^^^", "unknown Unicode property", "正则表达式无效：第 2 个字符处未知的 Unicode 属性", ["x", "\\p{Foo}", ""]],
  ])("regex %s", (pattern, marks, reason, sentence, excerpt) => {
    const report = toolErrorReport(regexReport(pattern, marks, reason), pattern);
    expect(report.sentence).toBe(sentence);
    expect(report.excerpt).toEqual({ before: excerpt[0], marked: excerpt[1], after: excerpt[2] });
  });

  it("reads the pattern from the report when the input is not at hand", () => {
    const report = toolErrorReport(regexReport("(a", "^^", "unclosed or unopened group"));
    expect(report.sentence).toBe("正则表达式无效：第 1 个字符处分组的括号不成对");
    expect(report.excerpt).toEqual({ before: "", marked: "(a", after: "" });
  });

  it("names the limits of the engine without a position", () => {
    expect(toolErrorReport(regexReport("((", null, "exceed the maximum number of nested parentheses/brackets (250)"), "((")).toEqual({
      sentence: "正则表达式无效：括号嵌套超过 250 层",
      excerpt: null,
    });
    expect(toolErrorReport("正则表达式无效：Compiled regex exceeds size limit of 10485760 bytes.", "x").sentence).toBe(
      "正则表达式无效：编译后的表达式超过 10485760 字节的上限",
    );
  });

  it.each([
    // The reader stops at the bracket; the fault shown is the comma before it.
    ['{"a":1, "b":[1,2,],}', "JSON 第 1 行，第 18 列：trailing comma at line 1 column 18", "JSON 第 1 行，第 17 列：多余的逗号", ['{"a":1, "b":[1,2', ",", "],}"]],
    ['[1, ]', "JSON 第 1 行，第 5 列：trailing comma at line 1 column 5", "JSON 第 1 行，第 3 列：多余的逗号", ["[1", ",", " ]"]],
    ['{\n  "a" 1}', "JSON 第 2 行，第 7 列：expected `:` at line 2 column 7", "JSON 第 2 行，第 7 列：这里应当是“:”", ['  "a" ', "1", "}"]],
    // Columns count bytes; the sentence counts characters.
    ['["é" 1]', "JSON 第 1 行，第 7 列：expected `,` or `]` at line 1 column 7", "JSON 第 1 行，第 6 列：这里应当是“,”或“]”", ['["é" ', "1", "]"]],
    // An emoji is four bytes, two UTF-16 units and one character.
    ['["😀" 1]', "JSON 第 1 行，第 9 列：expected `,` or `]` at line 1 column 9", "JSON 第 1 行，第 6 列：这里应当是“,”或“]”", ['["😀" ', "1", "]"]],
    ["", "JSON 第 1 行，第 0 列：EOF while parsing a value at line 1 column 0", "JSON 第 1 行开头：内容在一个值写完之前就结束了", ["", "", ""]],
    ["[1,2", "JSON 第 1 行，第 4 列：EOF while parsing a list at line 1 column 4", "JSON 第 1 行，第 4 列：数组缺少结尾的“]”", ["[1,", "2", ""]],
  ])("JSON %s", (input, message, sentence, excerpt) => {
    const report = toolErrorReport(message, input);
    expect(report.sentence).toBe(sentence);
    expect(report.excerpt).toEqual({ before: excerpt[0], marked: excerpt[1], after: excerpt[2] });
  });

  it("clips a long line around the fault", () => {
    const input = `[${"1,".repeat(500)}]`;
    const report = toolErrorReport("JSON 第 1 行，第 1002 列：trailing comma at line 1 column 1002", input);
    expect(report.sentence).toBe("JSON 第 1 行，第 1001 列：多余的逗号");
    expect(report.excerpt?.marked).toBe(",");
    expect(report.excerpt?.before).toHaveLength(61);
    expect(report.excerpt?.before.startsWith("…")).toBe(true);
  });

  it("leaves other failures as they are", () => {
    expect(toolErrorReport("Base64 内容无效", "x")).toEqual({ sentence: "Base64 内容无效", excerpt: null });
    expect(toolErrorReport("JSON 操作无效", "{}")).toEqual({ sentence: "JSON 操作无效", excerpt: null });
  });
});
