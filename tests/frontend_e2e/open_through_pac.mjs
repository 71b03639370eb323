// Opens a page in Debian's Chromium, headless, with a PAC address as its only proxy setting (no
// certificate-error switch: the page's certificate must chain to a root of the NSS database under
// $HOME), and waits until the page's text holds the expected text. Prints the page's title.
//
//   node open_through_pac.mjs <PAC URL> <page URL> <expected text>
// Exits 77 when Chromium or the front end's playwright-core is missing, 1 when the page does not
// show the text within 60 s.
import { chromiumOrSkip, launchThroughPac, withoutProxyVariables } from "../common/chromium.mjs";

const [pacUrl, pageUrl, expected] = process.argv.slice(2);
if (!pacUrl || !pageUrl || !expected) {
  console.error("usage: node open_through_pac.mjs <PAC URL> <page URL> <expected text>");
  process.exit(64);
}
const browserKit = chromiumOrSkip("open_through_pac");
const env = withoutProxyVariables(process.env);
let browser;
let status = 1;
try {
  browser = await launchThroughPac(browserKit, pacUrl, env);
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
