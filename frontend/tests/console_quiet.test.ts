// The shipped page writes to the console only what goes wrong: no line is there for a test or a
// script to wait on (they read the page's state through WebDriver, or the client's own log).
import { describe, expect, it } from "vitest";

const sources = import.meta.glob<string>("../src/**/*.{vue,ts}", { query: "?raw", import: "default", eager: true });

describe("the page's console", () => {
  it("gets no informational lines from the page's own code", () => {
    const found = Object.entries(sources).flatMap(([file, text]) =>
      text.split("\n").flatMap((line, i) => (/\bconsole\.(info|log|debug)\s*\(/.test(line) ? [`${file}:${i + 1}: ${line.trim()}`] : [])),
    );
    expect(Object.keys(sources).length).toBeGreaterThan(50);
    expect(found).toEqual([]);
  });
});
