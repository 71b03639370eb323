import type { Plugin } from "vite";

// The scripts in ASCII, every other character written as an escape. The web engine holds a script
// with one character beyond Latin-1 as UTF-16 text, twice its size, for as long as the page lives.
// esbuild escapes strings, templates and names itself ("charset"), but not regular expression
// literals (the Chinese date locale's); \uXXXX means the same there, inside a class or not, and a
// character beyond the BMP becomes its two halves, as the text held them. After a backslash the
// escape would read differently, so such a script ends the build instead.
export function asciiEscaped(code: string): string {
  if (/\\[^\x00-\x7f]/.test(code)) throw new Error("a character beyond ASCII follows a backslash");
  return code.replace(/[^\x00-\x7f]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`);
}

/** Writes every script chunk of the build with asciiEscaped. */
export function asciiScripts(): Plugin {
  return {
    name: "vuru-ascii-scripts",
    apply: "build",
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type === "chunk") file.code = asciiEscaped(file.code);
      }
    },
  };
}
