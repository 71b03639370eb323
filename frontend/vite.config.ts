import { defineConfig } from "vitest/config";
import vue from "@vitejs/plugin-vue";
import { asciiScripts } from "./ascii_scripts";

// The build output is compressed into the desktop program and served from its own scheme at the
// root, so asset paths are absolute ("/assets/..."). Port 1420 is the development server address
// that a development build of the desktop program admits.
export default defineConfig({
  plugins: [vue(), asciiScripts()],
  // Scripts in ASCII only (ascii_scripts.ts says why).
  esbuild: { charset: "ascii" },
  base: "/",
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: "localhost" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2021",
    // No inline scripts: the page runs under a policy that admits only hashed or same-origin scripts.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // One global style sheet: the pages' own styles are small, and the entry page links exactly
    // one sheet.
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        // The global sheet takes the main script's chunk name ("index").
        assetFileNames: (asset) =>
          asset.names.includes("style.css") ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts"],
  },
});
