// Opens a page in Debian's Chromium, headless, with a PAC address as its only proxy setting (no
// certificate-error switch: the page's certificate must chain to a root of the NSS database under
// $HOME), and waits until the page's text holds the expected text. Prints the page's title.
//
//   node open_through_pac.mjs <PAC URL> <page URL> <expected text>
// Exits 77 when Chromium or the front end's playwright-core is missing, 1 when the page does not
// show the text within 60 s.
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const frontend = resolve(dirname(fileURLToPath(import.meta.url)), "../../frontend");
const [pacUrl, pageUrl, expected] = process.argv.slice(2);
if (!pacUrl || !pageUrl || !expected) {
  console.error("usage: node open_through_pac.mjs <PAC URL> <page URL> <expected text>");
  process.exit(64);
}
const executablePath = process.env.VURU_CHROMIUM ?? "/usr/bin/chromium";
if (!existsSync(executablePath)) {
  console.error(`open_through_pac: ${executablePath} is missing`);
  process.exit(77);
}
let chromium;
try {
  ({ chromium } = createRequire(join(frontend, "package.json"))("playwright-core"));
} catch {
  console.error("open_through_pac: playwright-core is not in frontend/node_modules");
  process.exit(77);
}

const env = { ...process.env };
// Only the PAC may choose the browser's route.
for (const name of ["http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"]) {
  delete env[name];
}
let browser;
let status = 1;
try {
  browser = await chromium.launch({
    executablePath,
    headless: true,
    env,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      `--proxy-pac-url=${pacUrl}`,
    ],
  });
  const page = await browser.newPage();
  const answer = await page.goto(pageUrl, { timeout: 60000 });
  if (answer?.status() !== 200) throw new Error(`${pageUrl} answered ${answer?.status()}`);
  // A bound on the wait, so that a fault fails the run instead of hanging it.
  await page.waitForFunction((text) => document.body?.innerText.includes(text), expected, { timeout: 60000 });
  console.log(`open_through_pac: ${pageUrl} shows "${await page.title()}"`);
  status = 0;
} catch (error) {
  console.error(`open_through_pac: ${error.message ?? error}`);
} finally {
  if (browser) await browser.close();
}
process.exit(status);
