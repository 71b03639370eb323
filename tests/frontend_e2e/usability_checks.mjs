// Browser checks of what a user trips over in the window: tabs that stay clickable when they
// overflow, a project that says whether it runs on this device, failures said in place with a
// retry, input that survives a refused save, and the Network detail beside a list that keeps its
// key columns. Each check opens its own page against the stub bridge.
import assert from "node:assert/strict";
import { join } from "node:path";

const callsOf = (page, command) =>
  page.evaluate((c) => window.__STUB__.calls.filter((x) => x.command === c).map((x) => x.args), command);

async function visit(page, hash, tab) {
  await page.evaluate((h) => (location.hash = h), hash);
  await page.locator(`[data-tab-id="${tab}"].tabs__tab--active`).waitFor();
}

const activeTab = (page) => page.locator(".tabs__tab--active").getAttribute("data-tab-id");

// What the strip shows: each tab in view with the part of it in view, and where the strip starts.
const stripLayout = (page) =>
  page.evaluate(() => {
    const list = document.querySelector('[data-test="tabs-list"]');
    const box = list.getBoundingClientRect();
    const tabs = Array.from(list.querySelectorAll("[data-tab-id]")).map((el) => {
      const r = el.getBoundingClientRect();
      return { id: el.getAttribute("data-tab-id"), left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    });
    return {
      left: box.left,
      right: box.right,
      barHeight: list.offsetHeight - list.clientHeight,
      overflowX: getComputedStyle(list).overflowX,
      shown: tabs.filter((t) => t.right > box.left + 1 && t.left < box.right - 1),
    };
  });

// The tab under a point of the page, or null.
const tabAt = (page, x, y) =>
  page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.closest("[data-tab-id]")?.getAttribute("data-tab-id") ?? null, [x, y]);

async function assertStripUsable(page) {
  const strip = await stripLayout(page);
  assert.equal(strip.overflowX, "hidden", "the strip must not scroll by a bar");
  assert.equal(strip.barHeight, 0, "a scroll bar covers the tabs");
  // The first tab in view starts at the strip's edge: no tab is shown cut there.
  assert.ok(Math.abs(strip.shown[0].left - strip.left) <= 1, `first tab in view starts at ${strip.shown[0].left}, the strip at ${strip.left}`);
  for (const tab of strip.shown) {
    const x = (Math.max(tab.left, strip.left) + Math.min(tab.right, strip.right)) / 2;
    for (const y of [(tab.top + tab.bottom) / 2, tab.bottom - 3]) {
      assert.equal(await tabAt(page, x, y), tab.id, `the point (${x}, ${y}) of tab ${tab.id} does not belong to it`);
    }
  }
  return strip;
}

export async function usabilityChecks({ openPage, check, artifacts }) {
  await check("a dozen tabs at 1024 px: every tab in view answers at its label and low in the strip; arrows, wheel and keys move between them", async () => {
    const page = await openPage("online", "/dashboard");
    await page.setViewportSize({ width: 1024, height: 720 });
    await page.locator('[data-test="dashboard"]').waitFor();
    const visits = {
      "/network/p1": "network:p1", "/network/p2": "network:p2", "/network": "network", "/projects": "projects",
      "/documents": "documents", "/devices": "devices", "/toolbox": "toolbox", "/changelog": "changelog",
      "/about": "about", "/account/security": "account-security", "/settings": "settings", "/me": "me",
    };
    // As each tab opens, the new one is wholly in view and no tab is cut at the strip's left edge,
    // from the first overflow on.
    for (const [hash, tab] of Object.entries(visits)) {
      await visit(page, hash, tab);
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const shown = await assertStripUsable(page);
      const active = shown.shown.find((t) => t.id === tab);
      assert.ok(active && active.left >= shown.left - 1 && active.right <= shown.right + 1, `tab ${tab} is not wholly in view: ${JSON.stringify(shown)}`);
    }
    await page.locator('[data-test="tabs-left"]').waitFor();
    let strip = await assertStripUsable(page);
    assert.ok(strip.shown.some((t) => t.id === "me"), "the active tab is not in view");
    await page.screenshot({ path: join(artifacts, "tabs-dozen-1024.png") });

    // A tab in view is opened by a click on its label's middle.
    const target = strip.shown[0];
    const label = page.locator(`[data-tab-id="${target.id}"] .tabs__title`);
    await label.click();
    await page.locator(`[data-tab-id="${target.id}"].tabs__tab--active`).waitFor();

    // The arrows move the strip a whole tab at a time, back to the first tab.
    for (let i = 0; i < 20 && !(await page.locator('[data-test="tabs-left"]').isDisabled()); i++) {
      await page.locator('[data-test="tabs-left"]').click();
      await assertStripUsable(page);
    }
    strip = await stripLayout(page);
    assert.equal(strip.shown[0].id, "dashboard");
    // At the far end the last tab shows whole.
    for (let i = 0; i < 20 && !(await page.locator('[data-test="tabs-right"]').isDisabled()); i++) {
      await page.locator('[data-test="tabs-right"]').click();
      await assertStripUsable(page);
    }
    strip = await stripLayout(page);
    const last = strip.shown[strip.shown.length - 1];
    assert.ok(last.id === "me" && last.right <= strip.right + 1, `the last tab is cut at the right edge: ${JSON.stringify(strip)}`);
    await page.screenshot({ path: join(artifacts, "tabs-dozen-end.png") });
    for (let i = 0; i < 20 && !(await page.locator('[data-test="tabs-left"]').isDisabled()); i++) await page.locator('[data-test="tabs-left"]').click();
    await page.locator('[data-test="tabs-right"]').click();
    strip = await assertStripUsable(page);
    assert.equal(strip.shown[0].id, "network:p1");
    // The wheel moves it too, whichever way it is turned.
    await page.locator('[data-test="tabs-list"]').hover();
    await page.mouse.wheel(0, 100);
    await page.waitForFunction(() => document.querySelector('[data-test="tabs-list"]').scrollLeft > 0);
    strip = await assertStripUsable(page);
    assert.equal(strip.shown[0].id, "network:p2");
    await page.mouse.wheel(0, -100);
    await page.waitForFunction((id) => {
      const list = document.querySelector('[data-test="tabs-list"]');
      const first = list.querySelector(`[data-tab-id="${id}"]`);
      return Math.abs(first.getBoundingClientRect().left - list.getBoundingClientRect().left) <= 1;
    }, "network:p1");

    // Ctrl+Tab and Ctrl+Shift+Tab move through the tabs, wrapping; Ctrl+W closes the current one.
    await visit(page, "/about", "about");
    await page.keyboard.press("Control+Tab");
    await page.locator('[data-tab-id="account-security"].tabs__tab--active').waitFor();
    await page.keyboard.press("Control+Shift+Tab");
    await page.keyboard.press("Control+Shift+Tab");
    await page.locator('[data-tab-id="changelog"].tabs__tab--active').waitFor();
    await page.keyboard.press("Control+w");
    await page.locator('[data-tab-id="changelog"]').waitFor({ state: "detached" });
    assert.equal(await activeTab(page), "toolbox");
    await visit(page, "/me", "me");
    await page.keyboard.press("Control+Tab");
    await page.locator('[data-tab-id="dashboard"].tabs__tab--active').waitFor();
    // The dashboard tab stays.
    await page.keyboard.press("Control+w");
    assert.equal(await page.locator('[data-tab-id="dashboard"]').count(), 1);
    await page.close();
  });

  await check("the activation dialog opens on 激活; the project page and the dashboard say what runs on this device", async () => {
    const page = await openPage("online", "/projects/p2");
    const state = page.locator('[data-test="project-activation-state"]');
    await state.getByText("未在本设备激活", { exact: false }).waitFor();
    await page.locator('[data-test="project-activate"]').waitFor();

    await visit(page, "/projects/new", "project-create");
    const form = page.locator('[data-test="project-create"]');
    await form.locator('[data-test="project-name"] input').fill("Orders");
    await form.locator('[data-test="project-slug"] input').fill("orders");
    await form.locator('[data-test="target-port"] input').fill("8080");
    await form.locator('[data-test="create-submit"]').click();
    await page.locator('[data-test="activation-dialog"]').waitFor();
    await page.waitForFunction(() => document.activeElement?.closest('[data-test="activation-confirm"]') !== null);
    await page.screenshot({ path: join(artifacts, "activation-dialog.png") });
    await page.keyboard.press("Enter");
    await page.waitForURL(/#\/projects\/p3$/);
    assert.equal((await callsOf(page, "project_activate")).length, 1);
    // The agent is stopped in the stub: activated, but nothing runs yet.
    await page.locator('[data-test="project-activation-state"]').getByText("已在本设备激活 · Agent 未运行", { exact: false }).waitFor();
    await page.locator('[data-test="project-stop"]').waitFor();

    await visit(page, "/dashboard", "dashboard");
    assert.equal(await page.locator('[data-test="dashboard-running-projects"]').textContent(), "当前设备运行项目：0");
    await page.locator('[data-test="dashboard-activated-idle"]').getByText("本设备已激活 1 个项目", { exact: false }).waitFor();
    await page.close();
  });

  await check("failed loads of a project's and a device's event tabs are said in place with 重试, which loads them", async () => {
    const failure = { category: "API", code: "SERVICE_UNAVAILABLE", message: "服务当前暂不可用", status: 503, details: null, retryable: true };
    const page = await openPage("online", "/projects/p1");
    await page.locator('[data-test="project-detail"]').waitFor();
    const cases = [
      ["project_activation_events", "激活记录", "events-error"],
      ["project_device_history", "设备历史", "history-error"],
    ];
    for (const [command, tab, test] of cases) {
      await page.evaluate(([c, f]) => window.__STUB_PROJECTS__.failNext(c, f), [command, failure]);
      await page.locator(".n-tabs-tab").getByText(tab, { exact: true }).click();
      const shown = page.locator(`[data-test="${test}"]`);
      await shown.getByText(`无法加载${tab}`).waitFor();
      await shown.getByText("服务当前暂不可用").waitFor();
      await shown.locator('[data-test="load-retry"]').click();
      await shown.waitFor({ state: "detached" });
      assert.equal((await callsOf(page, command)).length, 2);
    }
    await page.close();

    const devices = await openPage("online", "/devices");
    await devices.locator('[data-device="d1"]').waitFor();
    for (const [command, tab, test] of [
      ["device_lifecycle_events", "生命周期事件", "lifecycle-error"],
      ["account_security_events", "安全事件", "security-error"],
    ]) {
      await devices.evaluate(([c, f]) => window.__STUB_PROJECTS__.failNext(c, f), [command, failure]);
      await devices.locator(".n-tabs-tab").getByText(tab, { exact: true }).click();
      const shown = devices.locator(`[data-test="${test}"]`);
      await shown.getByText(`无法加载${tab}`).waitFor();
      await shown.locator('[data-test="load-retry"]').click();
      await shown.waitFor({ state: "detached" });
      assert.equal((await callsOf(devices, command)).length, 2);
    }
    await devices.close();
  });

  await check("a refused profile save keeps what was typed and says why once; Enter saves the profile", async () => {
    const page = await openPage("online", "/account/security");
    const email = page.locator('[data-test="profile-email"] input');
    await email.waitFor();
    await email.fill("ann@taken.test");
    await page.locator('[data-test="profile-save"]').click();
    await page.locator('[data-test="profile-error"]').getByText("该邮箱已被其他账号使用").waitFor();
    assert.equal(await email.inputValue(), "ann@taken.test");
    assert.equal(await page.locator('[data-test="banner"]').count(), 0);
    assert.equal(await page.getByText("该邮箱已被其他账号使用").count(), 1);

    await email.fill("ann@example.test");
    await email.press("Enter");
    await page.locator('[data-test="banner-message"]').getByText("资料已保存。").waitFor();
    assert.equal(await page.locator('[data-test="banner-code"]').count(), 0);
    const sent = await callsOf(page, "account_profile_update");
    assert.equal(sent.length, 2);
    assert.deepEqual(sent[1].request.email, { state: "value", value: "ann@example.test" });
    assert.equal(await email.inputValue(), "ann@example.test");

    // The password form sends on Enter too, and says its refusal once beside it.
    await page.locator('[data-test="password-current"] input').fill("old-secret");
    await page.locator('[data-test="password-new"] input').fill("new-secret");
    await page.locator('[data-test="password-repeat"] input').fill("new-secret");
    await page.locator('[data-test="password-repeat"] input').press("Enter");
    await page.locator('[data-test="password-error"]').getByText("当前密码错误").waitFor();
    assert.equal(await page.getByText("当前密码错误").count(), 1);
    await page.close();
  });

  await check("Network detail at 1024x720: the pane ends at the window's bottom and scrolls inside, its actions in view", async () => {
    const page = await openPage("online", "/network/p1");
    await page.setViewportSize({ width: 1024, height: 720 });
    await page.locator('[data-capture="cap-cut"]').click();
    await page.locator('[data-test="capture-detail"]').waitFor();
    await page.locator('[data-test="replay-local"]').waitFor();
    const layout = () =>
      page.evaluate(() => {
        const pane = document.querySelector('[data-test="capture-detail-pane"]').getBoundingClientRect();
        const frame = document.querySelector(".frame__page");
        const body = document.querySelector('[data-test="capture-detail-pane"] .network__detail-body');
        const actions = document.querySelector('[data-test="replay-local"]').getBoundingClientRect();
        const view = body.getBoundingClientRect();
        return {
          paneBottom: pane.bottom,
          visibleBottom: Math.min(window.innerHeight, frame.getBoundingClientRect().bottom),
          pageScrolls: frame.scrollHeight > frame.clientHeight + 1,
          bodyScrolls: body.scrollHeight > body.clientHeight + 1,
          actionsInView: actions.top >= view.top - 1 && actions.bottom <= view.bottom + 1,
        };
      });
    const opened = await layout();
    await page.screenshot({ path: join(artifacts, "network-detail-720.png") });
    assert.ok(opened.paneBottom <= opened.visibleBottom + 1, `the pane ends at ${opened.paneBottom}, the window's page at ${opened.visibleBottom}`);
    assert.equal(opened.pageScrolls, false, "the page scrolls to reach the detail's end");
    assert.equal(opened.bodyScrolls, true, "the long detail does not scroll inside its pane");
    await page.evaluate(() => {
      const body = document.querySelector('[data-test="capture-detail-pane"] .network__detail-body');
      body.scrollTop = body.scrollHeight;
    });
    const scrolled = await layout();
    assert.equal(scrolled.actionsInView, true, "the actions left the view");
    assert.ok(scrolled.paneBottom <= scrolled.visibleBottom + 1, `scrolled, the pane ends at ${scrolled.paneBottom}`);
    await page.close();
  });

  await check("Network at 1024x720: the list keeps method, status and path beside the detail; Escape closes it; failures show in it", async () => {
    const page = await openPage("online", "/network/p1");
    await page.setViewportSize({ width: 1024, height: 720 });
    await page.locator('[data-capture="cap-cut"]').click();
    await page.locator('[data-test="capture-detail"]').waitFor();
    await page.screenshot({ path: join(artifacts, "network-detail-1024.png") });
    // The three columns are wholly inside the list, and the status reads whole.
    const cut = await page.evaluate(() => {
      const table = document.querySelector('[data-test="capture-table"]').getBoundingClientRect();
      const problems = [];
      for (const title of ["方法", "状态", "路径"]) {
        const th = Array.from(document.querySelectorAll('[data-test="capture-table"] th')).find((e) => e.textContent.trim() === title);
        if (!th) problems.push(`no ${title} column`);
        else if (th.getBoundingClientRect().right > table.right + 1) problems.push(`${title} reaches past the list`);
      }
      for (const cell of document.querySelectorAll('[data-test="capture-table"] td[data-col-key="status_code"]')) {
        const text = cell.querySelector(".n-data-table-td__ellipsis") ?? cell;
        if (text.scrollWidth > text.clientWidth + 1) problems.push(`status ${cell.textContent} is cut`);
      }
      return problems;
    });
    assert.deepEqual(cut, []);
    const statuses = await page.locator('[data-test="capture-table"] td[data-col-key="status_code"]').allTextContents();
    assert.ok(statuses.includes("501"), statuses.join(" | "));
    // Scrolled to its end in a low window, the detail keeps its actions in view and clickable.
    await page.setViewportSize({ width: 1024, height: 560 });
    await page.evaluate(() => {
      const body = document.querySelector('[data-test="capture-detail-pane"] .network__detail-body');
      body.scrollTop = body.scrollHeight;
    });
    const actionsInView = await page.evaluate(() => {
      const body = document.querySelector('[data-test="capture-detail-pane"] .network__detail-body');
      if (body.scrollTop === 0) return "the detail does not scroll";
      const view = body.getBoundingClientRect();
      for (const test of ["replay-local", "replay-public"]) {
        const r = document.querySelector(`[data-test="${test}"]`).getBoundingClientRect();
        if (r.top < view.top - 1 || r.bottom > view.bottom + 1) return `${test} is out of view`;
        if (document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest(`[data-test="${test}"]`) === null) return `${test} is covered`;
      }
      return "ok";
    });
    assert.equal(actionsInView, "ok");
    await page.screenshot({ path: join(artifacts, "network-detail-scrolled.png") });
    await page.setViewportSize({ width: 1024, height: 720 });
    // 关闭 is clear of the detail's scroll bar: a click at its middle reaches it.
    const close = page.locator('[data-test="capture-detail-close"]');
    const box = await close.boundingBox();
    assert.equal(
      await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('[data-test="capture-detail-close"]') !== null, [box.x + box.width / 2, box.y + box.height / 2]),
      true,
    );
    await page.keyboard.press("Escape");
    await page.locator('[data-test="capture-detail-pane"]').waitFor({ state: "detached" });

    // A detail that fails to load says so in the detail area, with a retry that shows it.
    const failure = { category: "CAPTURE", code: "CAPTURE_OPERATION_FAILED", message: "请求调试器操作失败", status: null, details: null, retryable: false };
    await page.evaluate((f) => window.__STUB_PROJECTS__.failNext("capture_detail", f), failure);
    await page.locator('[data-capture="cap-html"]').click();
    const shown = page.locator('[data-test="capture-detail-error"]');
    await shown.getByText("无法加载请求详情").waitFor();
    await shown.getByText("请求调试器操作失败").waitFor();
    await shown.locator('[data-test="load-retry"]').click();
    await page.locator('[data-test="capture-detail"]').waitFor();
    assert.equal(await shown.count(), 0);

    // A record gone from memory: the cause, no retry, and the list asked for again.
    const lists = (await callsOf(page, "capture_list")).length;
    const gone = { category: "CAPTURE", code: "CAPTURE_NOT_FOUND", message: "请求调试记录不存在或已被内存缓冲区淘汰", status: 404, details: null, retryable: false };
    await page.evaluate((f) => window.__STUB_PROJECTS__.failNext("capture_detail", f), gone);
    await page.locator('[data-capture="cap-cut"]').click();
    await shown.getByText("请求调试记录不存在或已被内存缓冲区淘汰").waitFor();
    assert.equal(await shown.locator('[data-test="load-retry"]').count(), 0);
    await page.waitForFunction((n) => window.__STUB__.calls.filter((c) => c.command === "capture_list").length > n, lists);
    await page.screenshot({ path: join(artifacts, "network-detail-failed.png") });
    await page.keyboard.press("Escape");
    await page.locator('[data-test="capture-detail-pane"]').waitFor({ state: "detached" });

    // Search says when it applies; an empty list says how to get a first request.
    assert.match(await page.locator('[data-test="filter-search"] input').getAttribute("placeholder"), /按 Enter 筛选/);
    await page.close();
    const empty = await openPage("online", "/network/p2");
    await empty.locator('[data-test="capture-empty"]').getByText("访问项目的公网地址", { exact: false }).waitFor();
    await empty.close();
  });

  await check("a failed checkpoint is said in its own card, not at the top of the document page; Enter creates one", async () => {
    const page = await openPage("online", "/documents/p1");
    const view = page.locator('[data-test="documents-view"]');
    await view.locator('[data-test="doc-counts"]').waitFor();
    const offline = { category: "NETWORK", code: "NETWORK_ERROR", message: "无法连接 Vexlin Vuru Server", status: null, details: null, retryable: true };
    await page.evaluate((f) => window.__STUB__.failOnce("document_checkpoint_create", f), offline);
    await view.locator('[data-test="doc-checkpoint"]').click();
    await view.locator('[data-test="doc-versions"] [data-test="doc-error"]').getByText("无法连接 Vexlin Vuru Server").waitFor();
    assert.equal(await view.locator('[data-test="doc-error"]').count(), 1);
    // Enter in the label field creates the checkpoint.
    await view.locator('[data-test="doc-checkpoint-label"] input').fill("v2");
    await view.locator('[data-test="doc-checkpoint-label"] input').press("Enter");
    await page.waitForFunction(() => window.__STUB__.calls.filter((c) => c.command === "document_checkpoint_create").length === 2);
    assert.equal((await callsOf(page, "document_checkpoint_create"))[1].request.display_label, "v2");
    await page.close();
  });

  await check("a page the system browser cannot open is offered as an address to copy", async () => {
    const page = await openPage("online", "/about");
    const failure = {
      category: "DESKTOP",
      code: "OPEN_EXTERNAL_URL_FAILED",
      message: "无法打开系统浏览器：Operation not supported",
      status: null,
      details: { url: "https://vuru.example.test/" },
      retryable: true,
    };
    await page.evaluate((f) => window.__STUB__.failOnce("app_open_external", f), failure);
    await page.getByRole("button", { name: "官方网站" }).click();
    const dialog = page.locator('[data-test="unopened-link"]');
    assert.equal(await dialog.locator('[data-test="unopened-link-url"]').textContent(), "https://vuru.example.test/");
    await dialog.locator('[data-test="unopened-link-copy"]').waitFor();
    assert.equal(await page.locator('[data-test="banner"]').count(), 0);
    await page.close();
  });

  await check("a test notification without a notification service switches 系统通知 off and says so in Chinese", async () => {
    const page = await openPage("online", "/settings");
    const toggle = page.locator('[data-test="setting-native_notifications"]');
    await toggle.waitFor();
    assert.equal(await toggle.getAttribute("aria-checked"), "true");
    await page.locator('[data-test="notification-test"]').click();
    const shown = page.locator('[data-test="notification-test-error"]');
    await shown.getByText("本机没有可用的系统通知服务", { exact: false }).waitFor();
    assert.doesNotMatch(await shown.textContent(), /GDBus/);
    await page.waitForFunction(() => document.querySelector('[data-test="setting-native_notifications"]')?.getAttribute("aria-checked") === "false");
    assert.deepEqual((await callsOf(page, "settings_update")).map((c) => c.request), [{ native_notifications: false }]);
    await page.close();
  });

  await check("the login page opens at its top after a scrolled page and shows no scroll bar it does not need", async () => {
    const page = await openPage("anonymous", "/login");
    await page.setViewportSize({ width: 1024, height: 520 });
    await page.locator('[data-test="to-register"]').click();
    await page.waitForURL(/#\/register$/);
    await page.getByText("已有账号，去登录").waitFor();
    // Scrolled to the end of the registration form, whatever scrolls it.
    await page.evaluate(() => {
      for (const el of [document.scrollingElement, ...document.querySelectorAll(".public")]) el.scrollTop = el.scrollHeight;
    });
    await page.getByText("已有账号，去登录").click();
    await page.waitForURL(/#\/login$/);
    await page.setViewportSize({ width: 1024, height: 760 });
    await page.locator('[data-test="password-login"]').waitFor();
    const layout = await page.evaluate(() => {
      const card = document.querySelector(".public__card").getBoundingClientRect();
      const root = document.scrollingElement;
      const pane = document.querySelector(".public");
      return { cardTop: card.top, page: root.scrollHeight - root.clientHeight, pane: pane.scrollHeight - pane.clientHeight, paneTop: pane.scrollTop };
    });
    assert.ok(layout.cardTop >= 0, `the card is cut off at the top: ${JSON.stringify(layout)}`);
    assert.ok(layout.page <= 0 && layout.pane <= 0, `a scroll bar with nothing to scroll: ${JSON.stringify(layout)}`);
    await page.screenshot({ path: join(artifacts, "login-after-register.png") });
    await page.close();
  });

  await check("a legal document reads as headings, paragraphs and lists, not as Markdown", async () => {
    const page = await openPage("online", "/about");
    await page.getByText("用户协议（1.0）").click();
    const text = page.locator('[data-test="legal-document-text"]');
    await text.waitFor();
    assert.deepEqual(await text.locator("h3, h4").allTextContents(), ["用户协议", "一、账号"]);
    assert.deepEqual(await text.locator("li").allTextContents(), ["妥善保管密码", "不得转让账号"]);
    assert.doesNotMatch(await text.textContent(), /#|\*\*/);
    await page.screenshot({ path: join(artifacts, "legal-document.png") });
    await page.close();
  });

  await check("the regex tool lists its matches and keeps an error's caret under the fault; JWT times read as times", async () => {
    const page = await openPage("online", "/toolbox?tool=regex");
    const panel = page.locator('[data-test="tool-panel"][data-tool-id="regex"]');
    await panel.waitFor();
    await panel.locator('[data-test="tool-input"] textarea, [data-test="tool-input"] input').first().fill("a(b");
    await panel.locator('[data-test="tool-run"]').click();
    const error = panel.locator('[data-test="tool-error"]');
    await error.waitFor();
    // One Chinese sentence with the position; the pattern in a fixed-width block, the caret under the fault.
    assert.equal(await error.textContent(), "正则表达式无效：第 2 个字符处分组的括号不成对");
    const excerpt = panel.locator('[data-test="tool-error-excerpt"]');
    assert.match(await excerpt.evaluate((e) => getComputedStyle(e).fontFamily), /mono/i);
    assert.equal(await panel.locator('[data-test="tool-error-line"]').textContent(), "a(b");
    const caretUnderMark = (where) =>
      where.evaluate((block) => {
        const mark = block.querySelector("mark").getBoundingClientRect();
        const caret = block.querySelector('[data-test="tool-error-caret"]').getBoundingClientRect();
        return { markLeft: mark.left, caretLeft: caret.left, below: caret.top >= mark.bottom - 1, text: block.querySelector("mark").textContent };
      });
    let placed = await caretUnderMark(excerpt);
    assert.equal(placed.text, "(b");
    assert.ok(Math.abs(placed.markLeft - placed.caretLeft) <= 1 && placed.below, JSON.stringify(placed));
    assert.doesNotMatch(await panel.textContent(), /regex parse error|unclosed/);
    await panel.locator('[data-test="tool-input"] textarea, [data-test="tool-input"] input').first().fill("a(b)");
    await panel.locator('[data-test="tool-run"]').click();
    assert.equal(await panel.locator('[data-test="tool-regex-count"]').textContent(), "共 1 处匹配");
    assert.match(await panel.locator('[data-test="tool-regex-matches"]').textContent(), /分组 1（1–2）\s*b/);

    // The JSON tool: the position once, in characters; the caret under the fault past a wide glyph.
    await page.evaluate(() => (location.hash = "/toolbox?tool=json"));
    const json = page.locator('[data-test="tool-panel"][data-tool-id="json"]');
    await json.waitFor();
    await json.locator('[data-test="tool-input"] textarea, [data-test="tool-input"] input').first().fill('{"长":1,}');
    await json.locator('[data-test="tool-run"]').click();
    await json.locator('[data-test="tool-error"]').waitFor();
    assert.equal(await json.locator('[data-test="tool-error"]').textContent(), "JSON 第 1 行，第 7 列：多余的逗号");
    assert.doesNotMatch(await json.textContent(), /trailing comma|at line/);
    placed = await caretUnderMark(json.locator('[data-test="tool-error-excerpt"]'));
    assert.equal(placed.text, ",");
    assert.ok(Math.abs(placed.markLeft - placed.caretLeft) <= 1 && placed.below, JSON.stringify(placed));
    await page.screenshot({ path: join(artifacts, "toolbox-json-error.png") });

    await page.evaluate(() => (location.hash = "/toolbox?tool=jwt"));
    const jwt = page.locator('[data-test="tool-panel"][data-tool-id="jwt"]');
    await jwt.waitFor();
    await jwt.locator('[data-test="tool-input"] textarea, [data-test="tool-input"] input').first().fill("x.y.z");
    await jwt.locator('[data-test="tool-run"]').click();
    // The browser runs in Asia/Shanghai.
    assert.match(await jwt.locator('[data-test="tool-jwt-times"]').textContent(), /过期时间（exp 1893456000）：2030-01-01 08:00:00/);
    await page.close();
  });

  await check("diagnostics say which checks did not pass and whether the client works", async () => {
    const page = await openPage("online", "/settings");
    await page.locator('[data-test="diagnostics-run"]').click();
    const summary = page.locator('[data-test="diagnostics-summary"]');
    await summary.getByText("需要注意：API 连通性").waitFor();
    await summary.getByText("Agent 当前未连接服务器", { exact: false }).waitFor();
    await page.close();
  });

  await check("the login form after a sign-out and the registration form start at their user name", async () => {
    const focusedIn = (page, test) => page.evaluate((t) => document.activeElement?.closest(`[data-test="${t}"]`) !== null, test);
    const page = await openPage("online", "/me");
    await page.getByRole("button", { name: "退出登录" }).click();
    await page.locator('[data-test="logout-confirm"]').click();
    await page.waitForURL(/#\/login$/);
    await page.waitForFunction(() => document.activeElement?.closest('[data-test="password-login"] [data-test="username"]') != null);
    await page.close();

    const register = await openPage("anonymous", "/login");
    await register.locator('[data-test="to-register"]').click();
    await register.locator('[data-test="register-form"]').waitFor();
    await register.waitForFunction(() => document.activeElement?.closest('[data-test="register-form"] [data-test="username"]') != null);
    // The picture's own hint is the answer field's placeholder.
    assert.equal(await register.locator('[data-test="challenge-answer"] input').getAttribute("placeholder"), "请输入图中算式的结果");
    assert.equal(await focusedIn(register, "username"), true);
    await register.close();
  });

  await check("the registration form's button is in view in a 1280×800 window without scrolling", async () => {
    const page = await openPage("anonymous", "/login");
    // A 1280×800 window less its title bar.
    await page.setViewportSize({ width: 1280, height: 760 });
    await page.locator('[data-test="to-register"]').click();
    const submit = page.getByRole("button", { name: "注册并登录" });
    await submit.waitFor();
    const bottom = await submit.evaluate((b) => b.getBoundingClientRect().bottom);
    assert.ok(bottom <= 760, `the button ends at ${bottom} px, below the window`);
    await page.screenshot({ path: join(artifacts, "register-1280.png") });
    await page.close();
  });

  await check("a form's error takes the room kept for it: the button and the links below stay where they were", async () => {
    for (const [link, button] of [
      ["to-register", "注册并登录"],
      ["to-reset", "重置密码"],
    ]) {
      const page = await openPage("anonymous", "/login");
      await page.locator(`[data-test="${link}"]`).click();
      const submit = page.getByRole("button", { name: button });
      await submit.waitFor();
      // The button's place in its form, whatever the page's scroll.
      const offset = () => submit.evaluate((b) => b.getBoundingClientRect().top - b.closest("form").getBoundingClientRect().top);
      const before = await offset();
      await submit.click();
      await page.locator('[data-test="form-problem"]').waitFor();
      assert.equal(await offset(), before, `${link}: the button moved when the error showed`);
      await page.close();
    }
  });

  await check("a project created whose target then fails to save says the project exists", async () => {
    const page = await openPage("online", "/projects/new");
    const form = page.locator('[data-test="project-create"]');
    await form.locator('[data-test="project-name"] input').fill("Orders");
    await form.locator('[data-test="project-slug"] input').fill("orders");
    await form.locator('[data-test="target-port"] input').fill("8080");
    const refused = { category: "VALIDATION", code: "TARGET_HOST_NOT_ALLOWED", message: "目标地址不属于允许的本机或私有局域网范围", status: 422, details: null, retryable: false };
    await page.evaluate((f) => window.__STUB_PROJECTS__.failNext("project_target_upsert", f), refused);
    await form.locator('[data-test="create-submit"]').click();
    await form.locator('[data-test="create-error"]').getByText("项目已创建，但本设备的本地目标未保存：目标地址不属于允许的本机或私有局域网范围").waitFor();
    assert.equal(await form.locator('[data-test="create-submit"]').textContent(), "保存本地目标");
    assert.equal(await page.getByText("目标地址不属于允许的本机或私有局域网范围", { exact: false }).count(), 1);
    await page.close();
  });

  await check("a public send the service finds no ticket for says why and offers the local route", async () => {
    const page = await openPage("online", "/network/p1");
    await page.locator(".n-tabs-tab").getByText("请求编辑器", { exact: true }).click();
    const composer = page.locator('[data-test="composer"]');
    await composer.locator('[data-test="composer-route"]').click();
    await page.locator(".n-base-select-option").getByText("经 Vuru 公网").click();
    const notFound = { category: "API", code: "NOT_FOUND", message: "请求的资源不存在", status: 404, details: null, retryable: false };
    await page.evaluate((f) => window.__STUB__.failOnce("request_execute", f), notFound);
    await composer.locator('[data-test="composer-send"]').click();
    await composer.locator('[data-test="composer-error"]').getByText("本机直连", { exact: false }).waitFor();
    assert.match(await composer.locator('[data-test="composer-error"]').textContent(), /^请求的资源不存在：/);
    await page.close();
  });
}
