// How the legal documents' Markdown reader's time grows with the length of hostile texts: marks
// that never close, long blanks, long lists. Each shape is read at 10,000 and at 200,000
// characters; a reader that does one pass takes about 20 times as long for the longer text, where
// one that searches ahead from every mark takes about 400 times. Plain prose of the same lengths
// is the baseline measured in the same run.
// Run: cd frontend && npx vite-node ../bench/frontend/legal_markdown.ts
import { loadavg } from "node:os";
import { markdownBlocks } from "../../frontend/src/features/legal/markdown";

const SHAPES: [string, (length: number) => string][] = [
  ["plain prose (baseline)", (n) => "Terms apply to the use of the service. ".repeat(n / 39)],
  ["[", (n) => "[".repeat(n)],
  ["[a](", (n) => "[a](".repeat(n / 4)],
  ["*a ", (n) => "*a ".repeat(n / 3)],
  ["**a ", (n) => "**a ".repeat(n / 4)],
  ["__a ", (n) => "__a ".repeat(n / 4)],
  ["`a``", (n) => "`a``".repeat(n / 4)],
  ["backtick runs of 1-7", (n) => Array.from({ length: n / 5 }, (_, i) => "`".repeat((i % 7) + 1) + "a").join("")],
  ["heading with a long blank", (n) => `# a${" ".repeat(n)}b`],
  ["list item, blank, line separator", (n) => `- ${" ".repeat(n)}\u2028`],
  ["list item of many lines", (n) => `- a\n${"b\n".repeat(n / 2)}`],
];

// The best of a few reads, in milliseconds.
function millisecondsToRead(text: string): number {
  let best = Infinity;
  for (let round = 0; round < 5; round++) {
    const start = performance.now();
    markdownBlocks(text);
    best = Math.min(best, performance.now() - start);
  }
  return best;
}

const [short, long] = [10_000, 200_000];
console.log(`load average ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);
console.log(`${"shape".padEnd(34)} ${"10k ms".padStart(8)} ${"200k ms".padStart(8)} ${"growth".padStart(7)} ${"vs prose".padStart(9)}`);
let prose = 0;
for (const [name, make] of SHAPES) {
  millisecondsToRead(make(1_000));
  const [a, b] = [millisecondsToRead(make(short)), millisecondsToRead(make(long))];
  if (prose === 0) prose = b;
  console.log(`${name.padEnd(34)} ${a.toFixed(2).padStart(8)} ${b.toFixed(2).padStart(8)} ${(b / a).toFixed(1).padStart(7)} ${(b / prose).toFixed(1).padStart(9)}`);
}
