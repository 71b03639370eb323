// Captured requests, frames, responses and names from the service are shown as text only: no
// source file may hand text to the browser as markup or as a frame's document.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const root = join(__dirname, "../src");
const SINKS = [/v-html/, /\.innerHTML\b/, /\.outerHTML\b/, /insertAdjacentHTML/, /\bsrcdoc\b/i, /<iframe\b/i, /<frame\b/i, /document\.write/, /createContextualFragment/];

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(vue|ts|tsx|js)$/.test(name) ? [path] : [];
  });
}

describe("markup sinks", () => {
  it("appear nowhere in the front end's sources", () => {
    const files = sources(root);
    expect(files.length).toBeGreaterThan(20);
    const found = files.flatMap((file) => {
      const text = readFileSync(file, "utf8");
      return SINKS.filter((sink) => sink.test(text)).map((sink) => `${relative(root, file)}: ${sink}`);
    });
    expect(found).toEqual([]);
  });
});
