// The front end's folders depend one way: `features/` (page logic without markup) sits below
// `stores/`, so a store may use a feature and no feature reaches a store through any chain of
// imports. Page composables that need a store live in `composables/`, components in `components/`.
import { describe, expect, it } from "vitest";

const sources = import.meta.glob<string>("../src/**/*.{vue,ts}", { query: "?raw", import: "default", eager: true });

const IMPORT = /(?:^|[^.\w])(?:import|export)\s+(?:type\s+)?(?:[^"'`;]*?\s+from\s+)?["']([^"']+)["']|import\(\s*["']([^"']+)["']\s*\)/g;

function resolve(from: string, specifier: string): string | null {
  if (!specifier.startsWith(".")) return null;
  const parts = from.split("/").slice(0, -1);
  for (const part of specifier.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== ".") parts.push(part);
  }
  const base = parts.join("/");
  return [base, `${base}.ts`, `${base}.vue`, `${base}/index.ts`].find((file) => file in sources) ?? null;
}

function importsOf(file: string, text: string): string[] {
  const found: string[] = [];
  for (const match of text.matchAll(IMPORT)) {
    const target = resolve(file, match[1] ?? match[2]);
    if (target !== null) found.push(target);
  }
  return found;
}

/** Every chain from a file under `from` to a file under `to`, each as "a -> b -> c". */
function chains(from: string, to: string): string[] {
  const graph = new Map(Object.entries(sources).map(([file, text]) => [file, importsOf(file, text)]));
  const found: string[] = [];
  for (const start of graph.keys()) {
    if (!start.startsWith(from)) continue;
    const seen = new Set([start]);
    const queue: string[][] = [[start]];
    while (queue.length > 0) {
      const path = queue.shift()!;
      for (const next of graph.get(path[path.length - 1]) ?? []) {
        if (seen.has(next)) continue;
        seen.add(next);
        if (next.startsWith(to)) found.push([...path, next].join(" -> "));
        else queue.push([...path, next]);
      }
    }
  }
  return found;
}

describe("folder layering", () => {
  it("reads the imports of a file, static, re-exported and dynamic", () => {
    const file = "../src/features/x.ts";
    const text = [
      'import { a } from "../stores/app";',
      'import type { B } from "./datetime";',
      'export { c } from "../ipc/bridge";',
      'const d = () => import("../features/toolbox/run");',
      'import "vue";',
    ].join("\n");
    expect(importsOf(file, text)).toEqual([
      "../src/stores/app.ts",
      "../src/features/datetime.ts",
      "../src/ipc/bridge.ts",
      "../src/features/toolbox/run.ts",
    ]);
  });

  it("no feature reaches a store", () => {
    expect(Object.keys(sources).some((file) => file.startsWith("../src/features/"))).toBe(true);
    expect(chains("../src/features/", "../src/stores/")).toEqual([]);
  });
});

describe("the native bridge", () => {
  it("is called only by the typed command modules under ipc/", () => {
    const callers = Object.entries(sources)
      .filter(([file]) => !file.startsWith("../src/ipc/"))
      .filter(([, text]) => /import\s*\{[^}]*(?<![\w.])invoke\b[^}]*\}\s*from\s*["'][./]*ipc\/bridge["']/.test(text.replace(/type\s+invoke/g, "")))
      .map(([file]) => file);
    expect(callers).toEqual([]);
  });
});
