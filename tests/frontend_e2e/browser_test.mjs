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
import { documentPageChecks } from "./documents_checks.mjs";
import { webhookChecks } from "./webhooks_checks.mjs";
import { usabilityChecks } from "./usability_checks.mjs";
import { QUIET_SWITCHES } from "../common/chromium.mjs";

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
  args: ["--headless", ...QUIET_SWITCHES],
  viewport: { width: 1280, height: 800 },
  // An English locale and a zone away from UTC: the page must write times in its own zh-CN
  // 24-hour form, in local time, whatever the web view's defaults are.
  locale: "en-US",
  timezoneId: "Asia/Shanghai",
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

// VURU_BROWSER_CHECK=<text> runs only the checks whose name holds the text (for working on one).
const only = process.env.VURU_BROWSER_CHECK ?? "";

async function check(name, body) {
  if (only !== "" && !name.includes(only)) return;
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

await check("a signed-out user reaches the computer's settings from the login page and turns close-to-tray and autostart off", async () => {
  const page = await openPage("anonymous", "/login");
  await page.locator('[data-test="to-desktop-settings"]').click();
  await page.waitForURL(/#\/login\/settings$/);
  const settings = page.locator('[data-test="desktop-settings"]');
  const sent = () =>
    page.evaluate(() =>
      window.__STUB__.calls.filter((c) => c.command === "settings_update" || c.command === "autostart_set").map((c) => [c.command, c.args]),
    );
  const answered = (n) =>
    page.waitForFunction((n) => window.__STUB__.calls.filter((c) => c.command === "settings_update" || c.command === "autostart_set").length >= n, n);
  // The start with the system goes on, then off again; then close-to-tray goes off.
  const autostart = settings.locator('[data-test="setting-autostart"]');
  await autostart.click();
  await answered(1);
  await page.waitForFunction(() => document.querySelector('[data-test="setting-autostart"]')?.classList.contains("n-switch--active"));
  await autostart.click();
  await answered(2);
  await settings.locator('[data-test="setting-close_to_tray"]').click();
  await answered(3);
  await page.locator('[data-test="banner-message"]').getByText("设置已保存。").waitFor();
  assert.deepEqual(await sent(), [
    ["autostart_set", { enabled: true }],
    ["autostart_set", { enabled: false }],
    ["settings_update", { request: { close_to_tray: false } }],
  ]);
  await page.screenshot({ path: join(artifacts, "desktop-settings.png") });
  await page.locator('[data-test="to-login"]').click();
  await page.waitForURL(/#\/login$/);
  await page.close();
});

await check("a signed-in window sent to a public page or an unknown address lands on the dashboard", async () => {
  for (const hash of ["/login", "/register", "/password/reset", "/login/settings", "/no/such/page"]) {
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
  await form.locator('[data-test="username"] input').fill("demo");
  await form.locator('[data-test="login-submit"]').click();
  assert.equal(await problem.textContent(), "请输入密码");
  // Nothing reached the native side for the fields the page checks itself.
  assert.equal(await page.evaluate(() => window.__STUB__.calls.filter((c) => c.command === "auth_login").length), 0);

  await form.locator('[data-test="password"] input').fill("wrong");
  await form.locator('[data-test="login-submit"]').click();
  // The banner reads as the message, the code beneath it; the form does not repeat the banner.
  await page.locator('[data-test="banner-message"]').getByText("用户名或密码错误").waitFor();
  assert.equal(await page.locator('[data-test="banner-code"]').textContent(), "INVALID_CREDENTIALS");
  assert.equal(await form.locator('[data-test="login-error"]').count(), 0);
  assert.match(hashOf(page), /#\/login$/);
  await page.screenshot({ path: join(artifacts, "login.png") });
  // Once the banner is closed the failure stays beside the form.
  await page.locator('[data-test="banner"] .n-alert__close').click();
  await form.locator('[data-test="login-error"]').getByText("用户名或密码错误").waitFor();

  await form.locator('[data-test="password"] input').fill("vuru-demo");
  await form.locator('[data-test="login-submit"]').click();
  await page.waitForURL(/#\/dashboard$/);
  await page.locator('[data-test="status-session"]').getByText("demo · 这台电脑").waitFor();
  const sent = await page.evaluate(() => window.__STUB__.calls.filter((c) => c.command === "auth_login").map((c) => c.args));
  assert.deepEqual(sent.at(-1), { request: { username: "demo", password: "vuru-demo", device_name: null } });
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

await check("tabs: the active one stays in view, the menu marks it and closes the others; sign-out closes them all", async () => {
  const page = await openPage("online", "/dashboard");
  await page.locator('[data-test="dashboard"]').waitFor();
  const tabIds = () => page.locator("[data-tab-id]").evaluateAll((els) => els.map((e) => e.getAttribute("data-tab-id")));
  const visits = {
    "/network/p1": "network:p1", "/network/p2": "network:p2", "/network": "network", "/projects": "projects",
    "/documents": "documents", "/devices": "devices", "/toolbox": "toolbox", "/changelog": "changelog",
    "/about": "about", "/account/security": "account-security", "/settings": "settings", "/me": "me",
  };
  for (const [hash, tab] of Object.entries(visits)) {
    await page.evaluate((h) => (location.hash = h), hash);
    await page.locator(`[data-tab-id="${tab}"].tabs__tab--active`).waitFor();
  }
  // The newest tab is far past the strip's width, and still wholly in view.
  const inView = () =>
    page.evaluate(() => {
      const list = document.querySelector('[data-test="tabs-list"]').getBoundingClientRect();
      const tab = document.querySelector(".tabs__tab--active").getBoundingClientRect();
      return tab.left >= list.left - 1 && tab.right <= list.right + 1;
    });
  await page.waitForFunction(() => {
    const list = document.querySelector('[data-test="tabs-list"]');
    return list.scrollWidth > list.clientWidth;
  });
  assert.equal(await inView(), true);
  await page.screenshot({ path: join(artifacts, "tabs-many.png") });

  await page.locator('[data-test="open-tabs"]').click();
  const current = page.locator('[data-open-tab][data-current="true"]');
  await current.waitFor();
  assert.equal(await current.getAttribute("data-open-tab"), "me");
  assert.equal(await page.locator('[data-open-tab][data-current="true"]').count(), 1);
  await page.screenshot({ path: join(artifacts, "tabs-menu.png") });
  await page.locator('[data-test="tabs-close-others"]').click();
  await page.waitForFunction(() => document.querySelectorAll("[data-tab-id]").length === 2);
  assert.deepEqual(await tabIds(), ["dashboard", "me"]);

  await page.evaluate(() => (location.hash = "/settings"));
  await page.locator('[data-tab-id="settings"].tabs__tab--active').waitFor();
  await page.evaluate(() => (location.hash = "/me"));
  await page.locator('[data-tab-id="me"].tabs__tab--active').waitFor();
  await page.getByRole("button", { name: "退出登录" }).click();
  await page.locator('[data-test="logout-confirm"]').click();
  await page.waitForURL(/#\/login$/);
  const form = page.locator('[data-test="password-login"]');
  await form.locator('[data-test="username"] input').fill("demo");
  await form.locator('[data-test="password"] input').fill("vuru-demo");
  await form.locator('[data-test="login-submit"]').click();
  await page.waitForURL(/#\/dashboard$/);
  await page.locator('[data-tab-id="dashboard"]').waitFor();
  assert.deepEqual(await tabIds(), ["dashboard"]);
  await page.close();
});

await projectPageChecks({ openPage, check, artifacts });
await documentPageChecks({ openPage, check, artifacts });
await webhookChecks({ openPage, check, artifacts });
await usabilityChecks({ openPage, check, artifacts });

const toolCalls = (page) => page.evaluate(() => window.__STUB__.calls.filter((c) => c.command === "toolbox_execute").map((c) => c.args.request));

async function runTool(page, toolId, { operation, input } = {}) {
  const panel = page.locator(`[data-test="tool-panel"][data-tool-id="${toolId}"]`);
  await panel.waitFor();
  if (operation) await panel.locator(`[data-test="tool-operation"] [data-op="${operation}"]`).click();
  if (input !== undefined) await panel.locator('[data-test="tool-input"] textarea, [data-test="tool-input"] input').first().fill(input);
  await panel.locator('[data-test="tool-run"]').click();
  return panel;
}

await check("the toolbox runs a core and an extended tool and shows output, warnings and time", async () => {
  const page = await openPage("online", "/toolbox");
  await page.locator('[data-test="toolbox-catalogue"]').waitFor();
  for (const label of ["编码、加密与凭证", "报文和代码", "时间和网络", "文本和辅助"]) await page.getByText(label, { exact: true }).waitFor();

  await page.locator('[data-tool="base64"]').click();
  let panel = await runTool(page, "base64", { input: "hello" });
  assert.equal(await panel.locator('[data-test="tool-output"]').textContent(), "aGVsbG8=");
  assert.equal(await panel.locator('[data-test="tool-elapsed"]').textContent(), "耗时 1.5 ms");
  // A command error shows in place.
  panel = await runTool(page, "base64", { operation: "decode", input: "%%" });
  assert.equal(await panel.locator('[data-test="tool-error"]').textContent(), "Base64 内容无效");

  await page.locator('[data-test="toolbox-home"]').click();
  await page.locator('[data-tool="rsa"]').click();
  panel = page.locator('[data-test="tool-panel"][data-tool-id="rsa"]');
  await panel.locator('[data-option="key_bits"] .n-base-selection').click();
  await page.locator(".n-base-select-option").getByText("1024", { exact: true }).click();
  await runTool(page, "rsa");
  assert.match(await panel.locator('[data-test="tool-output"]').textContent(), /^-----BEGIN PRIVATE KEY-----/);
  assert.equal(await panel.locator('[data-test="tool-warnings"]').textContent(), "RSA 1024 仅用于旧系统兼容，不建议用于新系统");
  const sent = (await toolCalls(page)).at(-1);
  assert.deepEqual(sent, { tool_id: "rsa", operation: "generate", input: "", secondary: "", secret: "", options: { key_bits: 1024 } });

  // The sessions stay as tabs; the picture of a QR code is an image, the JSON tool's data text.
  await page.locator('[data-test="toolbox-home"]').click();
  await page.locator('[data-tool="qr_code"]').click();
  panel = await runTool(page, "qr_code", { input: "https://example.test" });
  assert.match(await panel.locator('[data-test="tool-picture"]').getAttribute("src"), /^data:image\/svg\+xml;base64,/);
  await page.locator('[data-test="toolbox-home"]').click();
  await page.locator('[data-tool="json"]').click();
  panel = await runTool(page, "json", { input: '<script>window.__HOSTILE__=2</script>' });
  await panel.locator("summary").click();
  assert.match(await panel.locator('[data-test="tool-data"]').textContent(), /onerror=/);
  assert.equal(await panel.locator('[data-test="tool-output"]').textContent(), "<script>window.__HOSTILE__=2</script>");
  assert.equal(await page.evaluate(() => window.__HOSTILE__ ?? null), null);
  assert.deepEqual(
    await page.locator('[data-test="toolbox-session"]').allTextContents(),
    ["Base64 编解码×", "RSA 工具×", "二维码工作室×", "JSON 工具×"].map((t) => t.replace("×", "•×")),
  );
  await page.screenshot({ path: join(artifacts, "toolbox.png") });
  await page.close();
});

await check("bare rejections take the core and the extended default; an unknown tool is named", async () => {
  const page = await openPage("online", "/toolbox?tool=json");
  let panel = await runTool(page, "json", { input: "bare" });
  assert.equal(await panel.locator('[data-test="tool-error"]').textContent(), "开发者工具执行失败");
  await page.evaluate(() => (location.hash = "/toolbox?tool=csv_json"));
  panel = await runTool(page, "csv_json", { input: "bare" });
  assert.equal(await panel.locator('[data-test="tool-error"]').textContent(), "扩展工具执行失败");
  await page.evaluate(() => (location.hash = "/toolbox?tool=nope"));
  await page.locator('[data-test="toolbox-error"]').getByText("未知工具：nope", { exact: true }).waitFor();
  await page.close();
});

await check("pictures over 10 MiB, and pictures too large for the command, are refused before any call", async () => {
  const page = await openPage("online", "/toolbox?tool=image_base64");
  const panel = page.locator('[data-test="tool-panel"][data-tool-id="image_base64"]');
  await panel.waitFor();
  const png = (size) => {
    const bytes = Buffer.alloc(size);
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(bytes);
    return { name: "big.png", mimeType: "image/png", buffer: bytes };
  };
  await panel.locator('[data-test="tool-picture-file"]').setInputFiles(png(11 * 1024 * 1024));
  assert.equal(await panel.locator('[data-test="tool-error"]').textContent(), "图片不能超过 10 MiB");
  // 7 MiB fits the picture limit but not the command's input limit once written as Base64.
  await panel.locator('[data-test="tool-picture-file"]').setInputFiles(png(7 * 1024 * 1024));
  await panel.locator('[data-test="tool-picture-chosen"]').waitFor();
  await panel.locator('[data-test="tool-run"]').click();
  assert.equal(await panel.locator('[data-test="tool-error"]').textContent(), "工具输入总大小不能超过 8 MiB");
  assert.equal((await toolCalls(page)).length, 0);
  await page.close();
});

await check("the quick-tool dialog runs Base64 and opens a changed session in the toolbox", async () => {
  const page = await openPage("online", "/dashboard");
  await page.locator('[data-test="dashboard"]').waitFor();
  await page.keyboard.press("Control+Shift+K");
  const dialog = page.locator('[data-test="quick-tools"]');
  await dialog.waitFor();
  await dialog.locator('[data-quick-tool="base64"]').click();
  const panel = await runTool(page, "base64", { input: "hello" });
  assert.equal(await panel.locator('[data-test="tool-output"]').textContent(), "aGVsbG8=");
  await page.locator('[data-test="quick-open-toolbox"]').click();
  await page.waitForURL(/#\/toolbox$/);
  const session = page.locator('[data-test="toolbox-session"]');
  await session.waitFor();
  assert.equal(await session.count(), 1);
  assert.equal(await session.locator('[data-test="session-changed"]').count(), 1);
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.locator('[data-test="toolbox"] [data-test="tool-input"] textarea').inputValue(), "hello");
  await page.getByText("来自快捷工具").waitFor();
  await page.close();
});

await check("a quick-tool chip opens its tool with Enter", async () => {
  const page = await openPage("online", "/dashboard");
  await page.locator('[data-test="dashboard"]').waitFor();
  await page.keyboard.press("Control+Shift+K");
  const dialog = page.locator('[data-test="quick-tools"]');
  await dialog.waitFor();
  // The chips, however many rows they wrap to, stand clear of the hint beneath them.
  const layout = await dialog.evaluate((box) => {
    const chips = Array.from(box.querySelectorAll("[data-quick-tool]")).map((c) => c.getBoundingClientRect().bottom);
    return { chipsBottom: Math.max(...chips), hintTop: box.querySelector('[data-test="quick-tools-hint"]').getBoundingClientRect().top };
  });
  assert.ok(layout.chipsBottom <= layout.hintTop, `the chips cover the hint: ${JSON.stringify(layout)}`);
  await page.screenshot({ path: join(artifacts, "quick-tools.png") });
  await dialog.locator('[data-quick-tool="json"] input').focus();
  await page.keyboard.press("Enter");
  await page.locator('[data-test="tool-panel"][data-tool-id="json"]').waitFor();
  await page.close();
});

await check("the dashboard chart draws the series and shows the command's refusal", async () => {
  const page = await openPage("online", "/dashboard");
  const chart = page.locator('[data-test="usage-chart"]');
  await chart.locator("canvas").waitFor();
  assert.equal(await chart.getAttribute("data-points"), "7");
  await page.screenshot({ path: join(artifacts, "dashboard-usage.png") });
  // An hourly request answered with the daily points: said so, 按小时 offered no more, 按天 chosen.
  await chart.locator('[data-bucket="hour"]').click();
  await chart.locator('[data-test="usage-notice"]').getByText("服务未提供按小时的用量，图中是按天的数据").waitFor();
  assert.equal(await chart.locator('[data-bucket="hour"] input').isDisabled(), true);
  assert.equal(await chart.locator('[data-bucket="day"] input').isChecked(), true);
  await chart.locator('[data-bucket="month"]').click();
  await chart.locator('[data-test="usage-error"]').getByText("用量时间桶无效").waitFor();
  const sent = await page.evaluate(() => window.__STUB__.calls.filter((c) => c.command === "usage_account_timeseries").map((c) => c.args.request));
  assert.deepEqual(sent, [{ bucket: "day", protocol: "all" }, { bucket: "hour", protocol: "all" }, { bucket: "month", protocol: "all" }]);
  await page.close();
});

await check("settings: a cancelled dialog sends nothing, a move and a clean-up show their preflight first, diagnostics as text", async () => {
  const page = await openPage("online", "/settings");
  const section = page.locator('[data-test="workspace-section"]');
  await section.locator('[data-test="workspace-path"]').getByText("/home/alice/.local/share/Vexlin/Vuru/workspace").waitFor();
  const sent = (command) => page.evaluate((c) => window.__STUB__.calls.filter((x) => x.command === c).map((x) => x.args), command);

  await section.locator('[data-test="workspace-move"]').click();
  await page.waitForFunction(() => window.__STUB__.calls.some((c) => c.command === "plugin:dialog|open"));
  assert.deepEqual(await sent("content_workspace_preflight"), []);

  await page.evaluate(() => (window.__STUB_DIALOG__ = "/home/alice/Docs"));
  await section.locator('[data-test="workspace-move"]').click();
  await section.locator('[data-test="workspace-move-preflight"]').getByText("共 12 个文件", { exact: false }).waitFor();
  assert.deepEqual(await sent("content_workspace_preflight"), [{ request: { selected_path: "/home/alice/Docs" } }]);
  assert.deepEqual(await sent("content_workspace_migrate"), []);
  await section.locator('[data-test="workspace-move-confirm"]').click();
  await section.locator('[data-test="workspace-move-preflight"]').waitFor({ state: "detached" });
  assert.deepEqual(await sent("content_workspace_migrate"), [{ request: { selected_path: "/home/alice/Docs" } }]);

  await section.locator('[data-test="workspace-cleanup"]').click();
  await section.locator('[data-test="workspace-cleanup-preflight"]').getByText("file_count: 7", { exact: false }).waitFor();
  assert.equal((await sent("document_local_account_cleanup")).length, 0);
  await section.locator('[data-test="workspace-cleanup-confirm"]').click();
  await section.locator('[data-test="workspace-cleanup-preflight"]').waitFor({ state: "detached" });
  assert.equal((await sent("document_local_account_cleanup")).length, 1);

  await page.locator('[data-test="diagnostics-run"]').click();
  const report = page.locator('[data-test="diagnostics-report"]');
  await report.waitFor();
  const text = await report.textContent();
  assert.match(text, /总体结果：警告/);
  assert.match(text, /\[警告\] API 连通性 \[API_SLOW\]：<b>响应较慢<\/b>（120 ms）/);
  assert.equal(await report.locator("b").count(), 0);
  await page.screenshot({ path: join(artifacts, "settings-workspace.png"), fullPage: true });
  await page.close();
});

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
