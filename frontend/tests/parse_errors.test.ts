import { describe, expect, it } from "vitest";
import { chineseParseReason } from "../src/features/parse_errors";

describe("the JSON reader's reasons in Chinese", () => {
  it.each([
    ["JSON 文档解析失败：EOF while parsing an object at line 2 column 0", "JSON 文档解析失败：对象缺少结尾的“}”（第 2 行第 0 列）"],
    ["trailing comma at line 1 column 28", "多余的逗号（第 1 行第 28 列）"],
    ["expected `,` or `}` at line 3 column 5", "这里应当是“,”或“}”（第 3 行第 5 列）"],
    ["EOF while parsing a value", "内容在一个值写完之前就结束了"],
  ])("%s", (text, chinese) => expect(chineseParseReason(text)).toBe(chinese));

  it("leaves other text alone", () => expect(chineseParseReason("Base64 内容无效")).toBeNull());
});
