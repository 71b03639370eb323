import { describe, expect, it } from "vitest";
import { chartGrain, formatChartTick, formatDate, formatDateTime, formatRecentTime } from "../src/features/datetime";

// Local times built from their parts, so the expectations hold in any time zone.
const at = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s);

describe("times and dates", () => {
  it.each([
    ["an afternoon time", at(2026, 12, 17, 14, 31, 0), "2026-12-17 14:31:00"],
    ["a morning time with one-digit parts", at(2026, 1, 2, 6, 5, 9), "2026-01-02 06:05:09"],
    ["midnight", at(2026, 12, 17, 0, 0, 0), "2026-12-17 00:00:00"],
    ["milliseconds since the epoch", at(2026, 12, 17, 23, 59, 59).getTime(), "2026-12-17 23:59:59"],
    ["ISO text", at(2026, 12, 17, 14, 31, 0).toISOString(), "2026-12-17 14:31:00"],
    ["a date without a time", "2026-12-17", "2026-12-17"],
    ["text that is no time", "soon", "soon"],
    ["nothing", null, ""],
    ["an empty text", "", ""],
  ])("%s is written in one 24-hour form", (_case, value, text) => {
    expect(formatDateTime(value)).toBe(text);
  });

  it("never uses the web view's own locale (no AM/PM, no slashes)", () => {
    for (let hour = 0; hour < 24; hour++) {
      const text = formatDateTime(at(2026, 12, 17, hour, 31, 0));
      expect(text).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
      expect(text.slice(11, 13)).toBe(String(hour).padStart(2, "0"));
    }
  });

  it.each([
    ["today", at(2026, 12, 17, 14, 31, 0), "14:31:00"],
    ["earlier today, just after midnight", at(2026, 12, 17, 0, 0, 1), "00:00:01"],
    ["yesterday late", at(2026, 12, 16, 23, 59, 59), "2026-12-16 23:59:59"],
    ["the same day a year before", at(2025, 12, 17, 14, 31, 0), "2025-12-17 14:31:00"],
    ["tomorrow", at(2026, 12, 18, 0, 0, 0), "2026-12-18 00:00:00"],
  ])("in lists, a time %s shows as %s", (_case, value, text) => {
    expect(formatRecentTime(value, at(2026, 12, 17, 20, 0, 0))).toBe(text);
  });

  it("writes dates alone", () => {
    expect(formatDate(at(2026, 3, 4, 22, 0, 0))).toBe("2026-03-04");
    expect(formatDate("2026-03-04")).toBe("2026-03-04");
    expect(formatDate(undefined)).toBe("");
  });

  it.each([
    ["hour", "12-17 14:00"],
    ["day", "2026-12-17"],
    ["month", "2026-12"],
  ] as const)("labels chart ticks of the %s bucket as %s", (bucket, text) => {
    expect(formatChartTick(at(2026, 12, 17, 14, 0, 0).getTime() / 1000, bucket)).toBe(text);
  });
});

describe("chart grain", () => {
  const day = 86_400;
  it.each([
    ["daily points asked by month", [0, day, 2 * day, 3 * day], "month", "day"],
    ["daily points asked by hour", [0, day, 2 * day], "hour", "day"],
    ["hourly points", [0, 3600, 7200], "day", "hour"],
    ["monthly points", [0, 31 * day, 59 * day], "day", "month"],
    ["one point: as asked", [0], "month", "month"],
    ["a gap among daily points", [0, day, 2 * day, 30 * day, 31 * day], "month", "day"],
  ] as const)("%s", (_case, times, asked, grain) => {
    expect(chartGrain([...times], asked)).toBe(grain);
  });
});
