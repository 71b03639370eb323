import { defineConfig } from "vitest/config";
import vue from "@vitejs/plugin-vue";

// The build output is compressed into the desktop program and served from its own scheme at the
// root, so asset paths are absolute ("/assets/..."). Port 1420 is the development server address
// that a development build of the desktop program admits.
export default defineConfig({
  plugins: [vue()],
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
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts"],
  },
});
