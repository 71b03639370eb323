import { describe, expect, it } from "vitest";
import { regexMatchRows } from "../src/features/toolbox/regex_matches";

const group = (index: number, start: number, text: string) => ({ end: start + text.length, index, start, text });

describe("the regex tool's matches as listed", () => {
  it.each([
    // group names from the core, the labels shown
    [[null, "year", null, "day"], ["匹配", "分组 year", "分组 2", "分组 day"]],
    [[null, null, null, null], ["匹配", "分组 1", "分组 2", "分组 3"]],
    // Data without names (an older core) keeps the numbers.
    [undefined, ["匹配", "分组 1", "分组 2", "分组 3"]],
  ])("names %j", (names, labels) => {
    const data = {
      group_names: names,
      matches: [{ index: 1, groups: [group(0, 0, "2024-05"), group(1, 0, "2024"), null, group(3, 5, "05")] }],
    };
    const rows = regexMatchRows(data);
    expect(rows?.[0].groups.map((g) => g.label)).toEqual(labels);
    expect(rows?.[0].groups[2]).toEqual({ index: 2, label: labels[2], text: null, span: "" });
    expect(rows?.[0].groups[3].span).toBe("5–7");
  });

  it("reads no list from other data", () => {
    expect(regexMatchRows({ output: "x" })).toBeNull();
    expect(regexMatchRows(null)).toBeNull();
  });
});
