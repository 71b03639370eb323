// Local routing in a real browser: Debian's Chromium, headless, with HOME at a temporary folder
// whose NSS database the host gave the local CA, and the host's PAC server as its only proxy
// setting (no certificate-error switch). The routed page at https://app.example.test/ comes from a
// loopback target through the proxy, and its script's WebSocket echo over wss:// does too.
//
//   node browser_e2e.mjs <browser host>
// Exits 77 when Chromium or the front end's node_modules is missing.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { chromiumOrSkip, launchThroughPac, withoutProxyVariables } from "../common/chromium.mjs";

const [hostArg] = process.argv.slice(2);
if (!hostArg) {
  console.error("usage: node browser_e2e.mjs <browser host>");
  process.exit(64);
}
const browserKit = chromiumOrSkip("browser_e2e");

const home = mkdtempSync(join(tmpdir(), "vuru-routing-browser-"));
// Only the PAC's proxy may carry the browser's requests.
const env = withoutProxyVariables({ ...process.env, HOME: home });

const host = spawn(resolve(hostArg), [], { env, stdio: ["pipe", "pipe", "inherit"] });
let browser;
let status = 1;
try {
  const pacUrl = await new Promise((ok, fail) => {
    const lines = createInterface({ input: host.stdout });
    lines.on("line", (line) => {
      if (line.startsWith("pac ")) ok(line.slice(4));
    });
    host.on("exit", (code) => fail(new Error(`the host ended with ${code} before it was ready`)));
  });
  if (!/^http:\/\/127\.0\.0\.1:\d+\//.test(pacUrl)) throw new Error(`unexpected PAC URL ${pacUrl}`);

  browser = await launchThroughPac(browserKit, pacUrl, env);
  const page = await browser.newPage();
  const socketUrls = [];
  page.on("websocket", (socket) => socketUrls.push(socket.url()));
  const answer = await page.goto("https://app.example.test/", { timeout: 30000 });
  if (answer?.status() !== 200) throw new Error(`the page answered ${answer?.status()}`);
  // A bound on the wait, so that a fault fails the run instead of hanging it.
  await page.waitForFunction(() => document.getElementById("status")?.textContent !== "waiting", null, {
    timeout: 30000,
  });
  const shown = await page.textContent("#status");
  if (shown !== "echo: ping over wss") throw new Error(`the page shows "${shown}"`);
  if (!socketUrls.includes("wss://app.example.test/ws")) throw new Error(`sockets opened: ${socketUrls.join(", ")}`);
  console.log("browser_e2e: passed");
  status = 0;
} catch (error) {
  console.error(`browser_e2e: ${error.message ?? error}`);
} finally {
  if (browser) await browser.close();
  host.stdin.end();
  const code = await new Promise((ok) => (host.exitCode !== null ? ok(host.exitCode) : host.on("exit", ok)));
  if (code !== 0 && status === 0) {
    console.error(`browser_e2e: the host ended with ${code}`);
    status = 1;
  }
  rmSync(home, { recursive: true, force: true });
}
process.exit(status);
