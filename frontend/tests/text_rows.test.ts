import { describe, expect, it } from "vitest";
import { cutRows, MAX_SCROLL_PX, rowWindow } from "../src/features/toolbox/text_rows";

/** The rows as texts, a continued row marked with a leading "+". */
function drawn(text: string, width: number): string[] {
  const rows = cutRows(text, width);
  return Array.from(rows.starts, (start, i) => (rows.continued[i] ? "+" : "") + text.slice(start, rows.ends[i]));
}

describe("cutRows", () => {
  it.each([
    ["", [""]],
    ["abc", ["abc"]],
    ["a\nb", ["a", "b"]],
    ["a\n", ["a", ""]],
    ["\n\n", ["", "", ""]],
    ["a\r\nb\r\n", ["a", "b", ""]],
    // A lone "\r" at the very end is text, not a line end.
    ["a\r", ["a\r"]],
    ["abcdefgh\nij", ["abcd", "+efgh", "ij"]],
    ["abcdefghi", ["abcd", "+efgh", "+i"]],
    // A character outside the basic plane across a row's edge goes whole to the next row.
    ["abc😀de", ["abc", "+😀de"]],
  ])("cuts %j into rows of 4", (text, rows) => {
    expect(drawn(text, 4)).toEqual(rows);
  });

  it("cuts a text of megabytes in one pass, every character in exactly one row", () => {
    const line = '{"id":1,"name":"item","tags":["a","b"],"ok":true},';
    const text = Array.from({ length: 150_000 }, () => line).join("\n") + "x".repeat(1000);
    const rows = cutRows(text);
    let covered = 0;
    let ordered = true;
    for (let i = 0; i < rows.starts.length; i++) {
      if (i > 0 && rows.starts[i] < rows.ends[i - 1]) ordered = false;
      covered += rows.ends[i] - rows.starts[i];
    }
    expect(ordered).toBe(true);
    // All but the line ends.
    expect(covered).toBe(text.length - 149_999);
  });
});

describe("rowWindow", () => {
  it("draws the rows in view and a few either side, at their place in the content", () => {
    const w = rowWindow(18 * 100 + 5, 180, 18, 10_000, 5);
    expect(w.height).toBe(180_000);
    expect(w.first).toBe(95);
    // Rows 95 onwards stand at their own place, so that row 100 meets the view's top.
    expect(w.top).toBe(95 * 18);
    expect(w.count).toBe(5 + 11 + 5);
  });

  it("keeps to the rows there are at either end and on a short text", () => {
    expect(rowWindow(0, 180, 18, 10_000, 5)).toMatchObject({ first: 0, top: 0 });
    const end = rowWindow(10_000 * 18, 180, 18, 10_000, 5);
    expect(end.first + end.count).toBe(10_000);
    expect(rowWindow(0, 420, 18, 3)).toEqual({ first: 0, count: 3, top: 0, height: 54 });
    expect(rowWindow(50, 420, 18, 0).count).toBe(0);
  });

  it("maps a text taller than the scroll box can be onto it, the end of the range on the last rows", () => {
    const rows = 5_000_000;
    const start = rowWindow(0, 180, 18, rows, 0);
    expect(start.height).toBe(MAX_SCROLL_PX);
    expect(start.first).toBe(0);
    const end = rowWindow(MAX_SCROLL_PX - 180, 180, 18, rows, 0);
    expect(end.first + end.count).toBe(rows);
    const middle = rowWindow((MAX_SCROLL_PX - 180) / 2, 180, 18, rows, 0);
    expect(Math.abs(middle.first - rows / 2)).toBeLessThan(20);
    // The drawn rows stand in the view.
    expect(middle.top).toBe((MAX_SCROLL_PX - 180) / 2);
  });
});
