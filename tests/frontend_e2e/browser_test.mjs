// Browser tests of the built front end: Debian's Chromium, driven by playwright-core, loads the
// build from a loopback server with a stub IPC bridge (frontend/tests/support/browser_stub.ts)
// and checks the route guard, the login form's errors and the tab behaviour. Screenshots of the
// login page and the dashboard go to the artifact folder.
//
//   node browser_test.mjs <dist folder> <artifact folder>
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, statSync, mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import assert from "node:assert/strict";
import { projectPageChecks } from "./project_pages_checks.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const frontend = resolve(here, "../../frontend");
const require = createRequire(join(frontend, "package.json"));
const { chromium } = require("playwright-core");

const [distArg, artifactArg] = process.argv.slice(2);
if (!distArg) {
  console.error("usage: node browser_test.mjs <dist folder> [artifact folder]");
  process.exit(64);
}
const dist = resolve(distArg);
const artifacts = resolve(artifactArg ?? join(process.cwd(), "frontend_e2e_artifacts"));
mkdirSync(artifacts, { recursive: true });

// The stub bridge is the unit tests' fake bridge (frontend/tests/support) with a scripted state,
// bundled by Vite into one classic script for the page's init script.
async function bundleStub() {
  const { build } = await import(pathToFileURL(require.resolve("vite")).href);
  const built = await build({
    configFile: false,
    root: frontend,
    publicDir: false,
    logLevel: "warn",
    build: {
      write: false,
      minify: false,
      target: "es2021",
      lib: { entry: join(frontend, "tests/support/browser_stub.ts"), formats: ["iife"], name: "VuruBrowserStub" },
    },
  });
  const [{ output }] = Array.isArray(built) ? built : [built];
  return output[0].code;
}
const stubScript = await bundleStub();

// The policy the desktop program serves the entry page with, less the hashes: only same-origin
// scripts, inline styles allowed (the component library injects its styles).
const POLICY =
  "default-src 'self'; connect-src 'self' data: blob:; img-src 'self' data: blob:; " +
  "style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".ico": "image/vnd.microsoft.icon" };

function serve() {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    let file = normalize(join(dist, path === "/" ? "index.html" : path));
    if (!file.startsWith(dist) || !statSync(file, { throwIfNoEntry: false })?.isFile()) file = join(dist, "index.html");
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const headers = { "Content-Type": type };
    if (type === "text/html") headers["Content-Security-Policy"] = POLICY;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

const server = await serve();
const origin = `http://127.0.0.1:${server.address().port}`;
const profile = mkdtempSync(join(tmpdir(), "vuru-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.VURU_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
  viewport: { width: 1280, height: 800 },
});
// Nothing but the loopback server may be reached.
await context.route(/^(?!http:\/\/127\.0\.0\.1:)/, (route) => route.abort());

const failures = [];
const pageErrors = [];

async function openPage(mode, hash) {
  const page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") pageErrors.push(m.text());
  });
  await page.addInitScript(`window.__STUB_CONFIG__ = ${JSON.stringify({ mode })};\n${stubScript}`);
  await page.goto(`${origin}/#${hash}`);
  return page;
}

const hashOf = (page) => new URL(page.url()).hash;

async function check(name, body) {
  try {
    await body();
    console.log(`ok   ${name}`);
  } catch (error) {
    failures.push(name);
    console.log(`FAIL ${name}\n     ${String(error?.message ?? error).split("\n").join("\n     ")}`);
  }
}

await check("a signed-out window sent to the dashboard or an unknown address lands on the login page", async () => {
  for (const hash of ["/dashboard", "/no/such/page", "/settings"]) {
    const page = await openPage("anonymous", hash);
    await page.waitForURL(/#\/login$/);
    await page.getByText("登录并启动 Agent").waitFor();
    await page.close();
  }
});

await check("a signed-in window sent to a public page or an unknown address lands on the dashboard", async () => {
  for (const hash of ["/login", "/register", "/password/reset", "/no/such/page"]) {
    const page = await openPage("online", hash);
    await page.waitForURL(/#\/dashboard$/);
    await page.locator('[data-test="dashboard"]').waitFor();
    await page.close();
  }
});

await check("the login form reports missing fields and the service's refusal, then signs in", async () => {
  const page = await openPage("anonymous", "/login");
  const form = page.locator('[data-test="password-login"]');
  const problem = form.locator('[data-test="form-problem"]');
  await form.locator('[data-test="login-submit"]').click();
  assert.equal(await problem.textContent(), "请输入用户名");
  await form.locator('[data-test="username"] input').fill("   ");
  await form.locator('[data-test="login-submit"]').click();
  assert.equal(await problem.textContent(), "请输入用户名");
  await form.locator('[data-test="username"] input').fill("alice");
  await form.locator('[data-test="login-submit"]').click();
  assert.equal(await problem.textContent(), "请输入密码");
  // Nothing reached the native side for the fields the page checks itself.
  assert.equal(await page.evaluate(() => window.__STUB__.calls.filter((c) => c.command === "auth_login").length), 0);

  await form.locator('[data-test="password"] input').fill("wrong");
  await form.locator('[data-test="login-submit"]').click();
  await form.locator('[data-test="login-error"]').getByText("用户名或密码错误").waitFor();
  await page.locator('[data-test="banner-message"]').getByText("用户名或密码错误").waitFor();
  assert.match(hashOf(page), /#\/login$/);
  await page.screenshot({ path: join(artifacts, "login.png") });

  await form.locator('[data-test="password"] input').fill("secret");
  await form.locator('[data-test="login-submit"]').click();
  await page.waitForURL(/#\/dashboard$/);
  await page.locator('[data-test="status-session"]').getByText("alice · desk").waitFor();
  const sent = await page.evaluate(() => window.__STUB__.calls.filter((c) => c.command === "auth_login").map((c) => c.args));
  assert.deepEqual(sent.at(-1), { request: { username: "alice", password: "secret", device_name: null } });
  await page.screenshot({ path: join(artifacts, "dashboard.png") });
  await page.close();
});

await check("tabs follow the address; the dashboard tab stays; closing all leaves only it", async () => {
  const page = await openPage("online", "/dashboard");
  await page.locator('[data-test="dashboard"]').waitFor();
  const tabIds = () => page.locator("[data-tab-id]").evaluateAll((els) => els.map((e) => e.getAttribute("data-tab-id")));
  // Each navigation is awaited until its tab shows: a navigation started while the previous
  // page's chunk is still loading supersedes that one.
  const visits = { "/network/p1": "network:p1", "/network/p2": "network:p2", "/network": "network", "/settings": "settings" };
  for (const [hash, tab] of Object.entries(visits)) {
    await page.evaluate((h) => (location.hash = h), hash);
    await page.locator(`[data-tab-id="${tab}"].tabs__tab--active`).waitFor();
  }
  assert.deepEqual(await tabIds(), ["dashboard", "network:p1", "network:p2", "network", "settings"]);
  assert.equal(await page.locator('[data-tab-id="network:p1"] .tabs__title').textContent(), "Shop · Network");
  assert.equal(await page.locator('[data-tab-id="dashboard"] [data-test="tab-close"]').count(), 0);

  // Closing the active tab moves to the one before it.
  await page.locator('[data-tab-id="settings"] [data-test="tab-close"]').click();
  await page.waitForURL(/#\/network$/);
  assert.deepEqual(await tabIds(), ["dashboard", "network:p1", "network:p2", "network"]);

  await page.locator(".frame__page").click({ button: "right", position: { x: 200, y: 200 } });
  await page.getByText("关闭所有选项卡").click();
  await page.waitForURL(/#\/dashboard$/);
  assert.deepEqual(await tabIds(), ["dashboard"]);
  await page.close();
});

await projectPageChecks({ openPage, check, artifacts });

await context.close();
server.close();
rmSync(profile, { recursive: true, force: true });

if (pageErrors.length > 0) {
  console.log(`page errors:\n  ${pageErrors.join("\n  ")}`);
}
if (failures.length > 0) {
  console.log(`${failures.length} browser check(s) failed`);
  process.exit(1);
}
console.log(`browser checks passed; screenshots in ${artifacts}`);
