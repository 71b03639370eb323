import { describe, expect, it } from "vitest";
import { asciiEscaped } from "../ascii_scripts";

// Runs a script body and returns what it returns.
const run = (code: string): unknown => new Function(code)();

describe("the build's ASCII scripts", () => {
  // Each script returns the same value before and after, and its escaped text is ASCII only.
  const scripts: [string, string][] = [
    ["a string", `return "登录并启动 Agent";`],
    ["a template", "const n = 2; return `第${n}页`;"],
    ["a regular expression with a class", `return [/^第[一二三四]刻/i.test("第三刻"), /^第[一二三四]刻/i.test("第五刻")];`],
    ["a character beyond the BMP in a string", `return "🚀".length;`],
    ["a character beyond the BMP in a unicode expression", `return /^🚀$/u.test("🚀");`],
    ["a name", `const 数 = 3; return 数 + 1;`],
    ["Latin-1 beside CJK", `return ["é", "中"].join("");`],
  ];

  it.each(scripts)("%s keeps its meaning", (_name, code) => {
    const escaped = asciiEscaped(code);
    expect(escaped).toMatch(/^[\x00-\x7f]*$/);
    expect(run(escaped)).toEqual(run(code));
  });

  it("refuses a character beyond ASCII after a backslash, whose escape would read differently", () => {
    expect(() => asciiEscaped(String.raw`return /\第/.test("第");`)).toThrow(/backslash/);
  });
});
