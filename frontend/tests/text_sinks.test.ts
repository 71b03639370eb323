// Captured requests, frames, responses and names from the service are shown as text only: no
// source file may hand text to the browser as markup or as a frame's document.
import { describe, expect, it } from "vitest";

const sources = import.meta.glob<string>("../src/**/*.{vue,ts,tsx,js}", { query: "?raw", import: "default", eager: true });
const SINKS = [/v-html/, /\.innerHTML\b/, /\.outerHTML\b/, /insertAdjacentHTML/, /\bsrcdoc\b/i, /<iframe\b/i, /<frame\b/i, /document\.write/, /createContextualFragment/];

describe("markup sinks", () => {
  it("appear nowhere in the front end's sources", () => {
    const files = Object.entries(sources);
    expect(files.length).toBeGreaterThan(20);
    const found = files.flatMap(([file, text]) => SINKS.filter((sink) => sink.test(text)).map((sink) => `${file}: ${sink}`));
    expect(found).toEqual([]);
  });
});
