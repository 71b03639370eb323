// Loads a built portal page in headless Chromium (playwright-core of the front end) from a
// loopback server that sends the page's Content-Security-Policy header, and checks that nothing
// from the data runs: no dialog, no policy violation, no script error, texts shown literally,
// no download link for a non-https address, and snippets carrying the page's own origin.
//
// A second page (of harmless look-alikes under credential names) is served at /look-alikes: its
// field tables show those values and no planted credential. A third (/numbers) shows integers
// beyond 2^53, -0 and recorded digits of an example as stored, and names in the sidebar with
// their runs of spaces.
//
//   node portal_browser.mjs <page.html> <policy.txt> [<look-alikes.html> <policy.txt> [<numbers.html> <policy.txt>]]
//   (--check: is playwright-core there?) With VURU_PORTAL_SCREENSHOTS set to a folder, the numbers
//   page's operation is saved there as portal-numbers.png, to be looked at.
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(resolve(here, "../../frontend"), "package.json"));
let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch {
  process.exit(3);
}
if (process.argv[2] === "--check") process.exit(0);

const [pagePath, policyPath, lookAlikesPath, lookAlikesPolicyPath, numbersPath, numbersPolicyPath] = process.argv.slice(2);
const pages = { "/": [readFileSync(pagePath), readFileSync(policyPath, "utf8")] };
if (lookAlikesPath) pages["/look-alikes"] = [readFileSync(lookAlikesPath), readFileSync(lookAlikesPolicyPath, "utf8")];
if (numbersPath) pages["/numbers"] = [readFileSync(numbersPath), readFileSync(numbersPolicyPath, "utf8")];
const server = createServer((request, response) => {
  const [html, policy] = pages[new URL(request.url, "http://x").pathname] ?? pages["/"];
  response.writeHead(200, { "content-type": "text/html; charset=utf-8", "content-security-policy": policy });
  response.end(html);
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
const problems = [];
try {
  const page = await browser.newPage();
  // Nothing but the loopback server may be reached.
  await page.route("**/*", (route) => (route.request().url().startsWith(origin) ? route.continue() : route.abort()));
  page.on("dialog", (dialog) => {
    problems.push(`dialog: ${dialog.message()}`);
    dialog.dismiss();
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (/Refused|Content Security Policy/i.test(message.text())) problems.push(`policy: ${message.text()}`);
  });
  await page.goto(`${origin}/`);
  await page.waitForSelector("#portal-main header");
  assert.equal(await page.evaluate(() => window.__VEXLIN_PORTAL__), undefined);
  assert.equal(await page.evaluate(() => location.hash), "#/home");
  assert.equal(await page.textContent("#sidebar-project-name"), "A & <B>");
  assert.equal(await page.textContent("#sidebar-document-title"), "</script><img src=x onerror=alert(1)>");
  assert.equal(await page.locator("#portal-download-link").count(), 0);

  await page.goto(`${origin}/#/operation/op1`);
  await page.waitForSelector(".portal-tab-button");
  const heading = await page.textContent("#portal-main h2");
  assert.equal(heading, "<img src=x onerror=alert(4)>\u2028名");
  assert.equal(await page.locator("#portal-main img, #portal-main script, #portal-main svg").count(), 0);
  const tabs = await page.locator(".portal-tab-button").allTextContents();
  assert.deepEqual(tabs, ["cURL", "JavaScript Fetch", "PHP cURL", "Python requests", "Java HttpClient"]);
  for (let i = 0; i < tabs.length; i++) {
    await page.locator(".portal-tab-button").nth(i).click();
    const code = await page.textContent("#portal-main pre code:not([data-language])");
    assert.ok(code.includes(`${origin}/items/7?token=%3Credacted%3E&page=1`), code);
    assert.ok(!code.includes("__VEXLIN_VURU_PORTAL_ORIGIN__"), code);
  }
  const body = await page.textContent("#portal-main");
  assert.ok(body.includes("</script><img src=x onerror=alert(7)>"), "response example shown as text");
  assert.ok(body.includes("<redacted>"), "derived example redacted");
  // The derived field table masks the credential-like property (the raw schema stays as stored).
  const cells = await page.locator("#portal-main td").allTextContents();
  assert.ok(!cells.some((cell) => cell.includes("s3cr3t")), "clientSecret example hidden");
  assert.ok(cells.includes("<redacted>"), "clientSecret shown as <redacted>");

  await page.goto(`${origin}/#/operation/broken`);
  await page.waitForSelector("#portal-main header");
  assert.equal(await page.locator(".portal-tab-button").count(), 0);
  await page.goto(`${origin}/#/operation/nowhere`);
  await page.waitForSelector("#portal-main header");
  assert.ok((await page.textContent("#portal-main")).includes("接口不存在或未包含在当前发布版本中。"));

  await page.fill("#portal-search-input", "evil");
  assert.ok((await page.textContent("#portal-main")).includes("找到 0 个接口、1 个数据模型"));
  assert.equal(await page.evaluate(() => document.activeElement.id), "portal-search-input");
  await page.waitForTimeout(200);

  if (lookAlikesPath) {
    await page.goto(`${origin}/look-alikes#/operation/repo`);
    await page.waitForSelector("#portal-main td");
    const shown = await page.locator("#portal-main td").allTextContents();
    for (const value of ["read", "disabled", "user", "readonly"]) assert.ok(shown.includes(value), `${value} shown: ${shown}`);
    assert.ok(!(await page.textContent("#portal-main")).toLowerCase().includes("planted"), "no planted credential shown");
  }

  if (numbersPath) {
    await page.goto(`${origin}/numbers#/operation/nums`);
    await page.waitForSelector("#portal-main pre code");
    // The example views only: the snippets write the stored digits themselves.
    const shown = (await page.locator('#portal-main pre code[data-language="json"]').allTextContents()).join("\n");
    for (const text of ['"id": 9007199254740993', '"neg": -0', '"big": 99999999999999999999', '"max": 18446744073709551615',
      '"low": -9223372036854775807', '"safe": 9007199254740992', '"half": 0.5']) {
      assert.ok(shown.includes(text), `${text} shown: ${shown}`);
    }
    await page.goto(`${origin}/numbers#/schema/${encodeURIComponent("大数")}`);
    await page.waitForSelector("#portal-main pre code");
    const model = await page.textContent("#portal-main");
    for (const text of ['"example": 9007199254740995', '"minimum": -9007199254740999']) assert.ok(model.includes(text), `${text} shown: ${model}`);
    // The sidebar shows names as stored, runs of spaces included.
    const operationNames = await page.locator(".portal-navigation-item-name").allInnerTexts();
    assert.ok(operationNames.includes("两个  空格"), `operation names: ${JSON.stringify(operationNames)}`);
    const modelNames = await page.locator(".portal-schema-item-name").allInnerTexts();
    assert.ok(modelNames.includes("a  b"), `model names: ${JSON.stringify(modelNames)}`);
    await page.goto(`${origin}/numbers#/operation/nums2`);
    await page.waitForSelector("#portal-main pre code");
    // So does the page's heading.
    const heading = await page.locator("#portal-main h2").first().innerText();
    assert.strictEqual(heading, "两个  空格");
    if (process.env.VURU_PORTAL_SCREENSHOTS) {
      await page.screenshot({ path: join(process.env.VURU_PORTAL_SCREENSHOTS, "portal-numbers.png"), fullPage: true });
    }
    const shared = (await page.locator('#portal-main pre code[data-language="json"]').allTextContents()).join("\n");
    for (const text of ['"a": 99999999999999999999', '"b": 100000000000000000001']) {
      assert.ok(shared.includes(text), `${text} shown: ${shared}`);
    }
  }
} catch (error) {
  problems.push(String(error && error.stack ? error.stack : error));
} finally {
  await browser.close();
  server.close();
}
if (problems.length) {
  console.error(problems.join("\n"));
  process.exit(1);
}
console.log("portal page ok");
