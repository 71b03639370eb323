// Debian's Chromium, headless, driven through the front end's playwright-core: found or skipped,
// started without its background traffic, and started with a PAC address as its only proxy
// setting (no certificate-error switch).
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const frontend = resolve(dirname(fileURLToPath(import.meta.url)), "../../frontend");

// Chromium and playwright-core, or exit 77 (skipped) naming what is missing.
export function chromiumOrSkip(tag) {
  const executablePath = process.env.VURU_CHROMIUM ?? "/usr/bin/chromium";
  if (!existsSync(executablePath)) {
    console.error(`${tag}: ${executablePath} is missing; skipped`);
    process.exit(77);
  }
  try {
    const { chromium } = createRequire(join(frontend, "package.json"))("playwright-core");
    return { chromium, executablePath };
  } catch {
    console.error(`${tag}: playwright-core is not in frontend/node_modules; skipped`);
    process.exit(77);
  }
}

// The environment without proxy variables, so that only the PAC chooses the browser's route.
export function withoutProxyVariables(env) {
  const out = { ...env };
  for (const name of ["http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"]) {
    delete out[name];
  }
  return out;
}

// Switches that keep Chromium from reaching anything on its own.
export const QUIET_SWITCHES = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

export function launchThroughPac({ chromium, executablePath }, pacUrl, env) {
  return chromium.launch({ executablePath, headless: true, env, args: [...QUIET_SWITCHES, `--proxy-pac-url=${pacUrl}`] });
}
