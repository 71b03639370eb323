// Browser checks of the project, network, device and settings pages against the stub bridge
// (frontend/tests/support/stub_projects.ts). Each check opens its own page, so each starts from
// the stub's initial state.
import assert from "node:assert/strict";
import { join } from "node:path";

const callsOf = (page, command) =>
  page.evaluate((c) => window.__STUB__.calls.filter((x) => x.command === c).map((x) => x.args), command);

const tabIds = (page) => page.locator("[data-tab-id]").evaluateAll((els) => els.map((e) => e.getAttribute("data-tab-id")));

async function visit(page, hash, tab) {
  await page.evaluate((h) => (location.hash = h), hash);
  await page.locator(`[data-tab-id="${tab}"].tabs__tab--active`).waitFor();
}

export async function projectPageChecks({ openPage, check, artifacts }) {
  await check("creating a project checks name and slug in the page, then creates, targets and activates it", async () => {
    const page = await openPage("online", "/projects/new");
    const form = page.locator('[data-test="project-create"]');
    const problem = form.locator('[data-test="create-problem"]');
    await form.locator('[data-test="create-submit"]').click();
    assert.equal(await problem.textContent(), "请输入项目名称");
    await form.locator('[data-test="project-name"] input').fill("x".repeat(101));
    await form.locator('[data-test="create-submit"]').click();
    assert.equal(await problem.textContent(), "项目名称不能超过 100 个字符");
    await form.locator('[data-test="project-name"] input').fill("商城后台");
    for (const slug of ["a", "Shop_1", "-shop", "x".repeat(25)]) {
      await form.locator('[data-test="project-slug"] input').fill(slug);
      await form.locator('[data-test="create-submit"]').click();
      assert.match(await problem.textContent(), /^项目标识须为 2–24 位/);
    }
    await form.locator('[data-test="project-slug"] input').fill("admin-2");
    await form.locator('[data-test="target-port"] input').fill("8080");
    assert.equal((await callsOf(page, "project_create")).length, 0);
    await form.locator('[data-test="create-submit"]').click();
    await page.locator('[data-test="activation-dialog"]').waitFor();
    const [created] = await callsOf(page, "project_create");
    assert.deepEqual(created.request, { group_id: null, name: "商城后台", slug: "admin-2", enabled: true, sort_order: 2, expected_config_revision: 10 });
    // The address the form showed (admin-2.<suffix>) becomes the project's primary domain.
    const [domain] = await callsOf(page, "domain_create");
    assert.deepEqual(domain, { projectId: "p3", request: { domain_slug: "admin-2", is_primary: true, upstream_path_prefix: "", upstream_host_mode: 1, upstream_host_value: null, expected_config_revision: 11 } });
    const [target] = await callsOf(page, "project_target_upsert");
    assert.deepEqual(target.request, { target_scheme: 1, target_host: "127.0.0.1", target_port: 8080, tls_verify: false, enabled: true, expected_config_revision: 12 });
    await page.locator('[data-test="activation-confirm"]').click();
    await page.waitForURL(/#\/projects\/p3$/);
    assert.deepEqual(await callsOf(page, "project_activate"), [{ projectId: "p3", expectedConfigRevision: 13 }]);
    await page.locator('[data-tab-id="project:p3"] .tabs__title').getByText("商城后台").waitFor();
    await page.close();
  });

  await check("a REVISION_CONFLICT is shown, the tree is fetched again and the write is not repeated", async () => {
    const page = await openPage("online", "/projects");
    await page.locator('[data-project="p1"]').waitFor();
    await page.evaluate(() =>
      window.__STUB_PROJECTS__.failNext("project_update", {
        category: "REVISION_CONFLICT",
        code: "CONFIG_REVISION_CONFLICT",
        message: "项目配置已被其他设备修改",
        status: 409,
        details: null,
        retryable: false,
      }),
    );
    const treeReads = (await callsOf(page, "project_tree_get")).length;
    await page.locator('[data-project="p1"] [data-test="project-enabled"]').click();
    await page.locator('[data-test="banner-message"]').getByText("项目配置已被其他设备修改", { exact: false }).waitFor();
    await page.waitForFunction((n) => window.__STUB__.calls.filter((c) => c.command === "project_tree_get").length > n, treeReads);
    assert.deepEqual((await callsOf(page, "project_tree_get")).at(-1), { refresh: true });
    assert.equal((await callsOf(page, "project_update")).length, 1);
    await page.close();
  });

  await check("deleting a project waits for its exact slug and closes only that project's tabs", async () => {
    const page = await openPage("online", "/dashboard");
    await page.locator('[data-test="dashboard"]').waitFor();
    await visit(page, "/projects", "projects");
    await visit(page, "/network/p1", "network:p1");
    await visit(page, "/projects/p2", "project:p2");
    await visit(page, "/projects/p1/settings", "project:p1");
    const button = page.locator('[data-test="delete-project"]');
    for (const typed of ["", "sho", "Shop", "shop "]) {
      await page.locator('[data-test="delete-slug"] input').fill(typed);
      assert.equal(await button.isDisabled(), true, `delete enabled after typing ${JSON.stringify(typed)}`);
    }
    await page.locator('[data-test="delete-slug"] input').fill("shop");
    assert.equal(await button.isDisabled(), false);
    await button.click();
    await page.waitForURL(/#\/projects$/);
    assert.deepEqual(await callsOf(page, "project_delete"), [{ projectId: "p1", expectedConfigRevision: 10 }]);
    assert.deepEqual(await tabIds(page), ["dashboard", "projects", "project:p2"]);
    await page.close();
  });

  await check("captured markup in bodies and headers shows literally and runs nothing", async () => {
    const page = await openPage("online", "/network/p1");
    await page.locator('[data-capture="cap-html"]').click();
    const detail = page.locator('[data-test="capture-detail"]');
    await detail.waitFor();
    assert.equal(await detail.locator('[data-test="capture-body"]').first().textContent(), `<img src=x onerror="window.__ran = 'body'">`);
    assert.match(await detail.locator('[data-test="request-headers"]').textContent(), /<script>window\.__ran = 'header'<\/script>/);
    assert.equal(await detail.locator("img, script").count(), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await page.screenshot({ path: join(artifacts, "network-detail.png") });
    await page.close();
  });

  await check("capture rows and details read in Chinese names and one 24-hour time form, whatever the locale", async () => {
    const page = await openPage("online", "/network/p1");
    // The stub's captures started at 2030-01-01T00:00:00Z; the browser runs in Asia/Shanghai.
    const row = page.locator('[data-capture="cap-html"]');
    await row.waitFor();
    assert.equal(await row.locator('td[data-col-key="started_at"]').textContent(), "2030-01-01 08:00:00");
    // The origin column shows the same name as its filter, never the code cut mid-word.
    const cells = await row.locator("td").allTextContents();
    assert.ok(cells.includes("外部请求"), `row cells: ${cells.join(" | ")}`);
    assert.ok(!cells.some((c) => /EXTERNAL|VURU_PUBLIC/.test(c)), `row cells: ${cells.join(" | ")}`);
    await row.click();
    const detail = page.locator('[data-test="capture-detail"]');
    await detail.waitFor();
    const text = await detail.textContent();
    assert.match(text, /2030-01-01 08:00:00/);
    assert.match(text, /经 Vuru 公网 · 外部请求/);
    assert.doesNotMatch(text, /\b(AM|PM)\b|\d{1,2}\/\d{1,2}\/\d{4}/);
    await page.close();
  });

  await check("a replay of a cut body and a public composer request offline show the command's message", async () => {
    const page = await openPage("online", "/network/p1");
    await page.locator('[data-capture="cap-cut"]').click();
    await page.locator('[data-test="replay-local"]').click();
    await page.locator('[data-test="replay-error"]').getByText("原始请求 Body 已被截断，无法精确重放").waitFor();

    await page.evaluate(() => (window.__STUB_PROJECTS__.offline = true));
    await page.locator(".n-tabs-tab").getByText("请求编辑器", { exact: true }).click();
    const composer = page.locator('[data-test="composer"]');
    await composer.locator('[data-test="composer-route"]').click();
    await page.locator(".n-base-select-option").getByText("经 Vuru 公网").click();
    await composer.locator('[data-test="composer-send"]').click();
    await composer.locator('[data-test="composer-error"]').getByText("该Network操作需要连接Server").waitFor();
    const [sent] = await callsOf(page, "request_execute");
    assert.equal(sent.request.execution_route, "VURU_PUBLIC");
    assert.equal(sent.request.request_origin, "NETWORK_COMPOSER");
    await page.close();
  });

  await check("keyboard: capture rows take the focus and open with Enter; Enter sends in the composer and verifies an SMS code", async () => {
    const page = await openPage("online", "/network/p1");
    const first = page.locator('[data-capture="cap-html"]');
    await first.waitFor();
    assert.equal(await first.getAttribute("tabindex"), "0");
    await first.focus();
    await page.keyboard.press("Tab");
    const next = await page.evaluate(() => document.activeElement?.getAttribute("data-capture") ?? null);
    assert.ok(next !== null && next !== "cap-html", `Tab from the first row went to ${next}`);
    await first.focus();
    await page.keyboard.press("Enter");
    await page.locator('[data-test="capture-detail"]').waitFor();
    assert.equal((await callsOf(page, "capture_detail")).at(-1).captureId, "cap-html");

    await page.locator(".n-tabs-tab").getByText("请求编辑器", { exact: true }).click();
    const composer = page.locator('[data-test="composer"]');
    await composer.locator('[data-test="composer-path"] input').fill("/ping");
    await composer.locator('[data-test="composer-path"] input').press("Enter");
    await page.waitForFunction(() => window.__STUB__.calls.some((c) => c.command === "request_execute"));
    assert.equal((await callsOf(page, "request_execute")).length, 1);
    await page.close();

    const devices = await openPage("online", "/devices");
    await devices.locator('[data-device="d2"] [data-test="device-revoke"]').click();
    await devices.locator('[data-test="device-confirm"]').getByRole("button", { name: "确认" }).click();
    const sms = devices.locator('[data-test="elevation-sms"]');
    await sms.locator('[data-test="elevation-send"]').click();
    await sms.locator('[data-test="elevation-code"] input').fill("123456");
    await sms.locator('[data-test="elevation-code"] input').press("Enter");
    await devices.waitForFunction(() => window.__STUB__.calls.some((c) => c.command === "device_elevation_issue"));
    assert.deepEqual(await callsOf(devices, "device_elevation_issue"), [{ request: { sms_challenge_id: "sms-1", code: "123456" } }]);
    await devices.close();
  });

  await check("a device action that needs the SMS elevation leads into the SMS step and then runs", async () => {
    const page = await openPage("online", "/devices");
    await page.locator('[data-device="d2"] [data-test="device-revoke"]').click();
    await page.locator('[data-test="device-confirm"]').getByRole("button", { name: "确认" }).click();
    const sms = page.locator('[data-test="elevation-sms"]');
    // An expected step: the dialog asks for the code, no failure is announced.
    await sms.getByText("该操作需要先完成设备安全短信验证。").waitFor();
    assert.equal(await page.locator('[data-test="banner-message"]').getByText("请先完成设备安全短信验证").count(), 0);
    await sms.locator('[data-test="elevation-send"]').click();
    // The code input has the focus once the code is sent: typed digits go there.
    await sms.locator('[data-test="elevation-verify"]').waitFor();
    await page.keyboard.type("123456");
    assert.equal(await sms.locator('[data-test="elevation-code"] input').inputValue(), "123456");
    await sms.locator('[data-test="elevation-verify"]').click();
    await page.locator('[data-test="banner-message"]').getByText("已撤销该设备的信任。").waitFor();
    assert.equal((await callsOf(page, "device_revoke_trust")).length, 2);
    // A device whose trust is already revoked offers no second revocation.
    await page.locator('[data-device="d2"]').getByText("已撤销信任", { exact: true }).waitFor();
    assert.equal(await page.locator('[data-device="d2"] [data-test="device-revoke"]').count(), 0);
    assert.deepEqual(await callsOf(page, "device_elevation_issue"), [{ request: { sms_challenge_id: "sms-1", code: "123456" } }]);
    await page.close();
  });

  await check("dismissing the SMS step cancels the device action and says so", async () => {
    const page = await openPage("online", "/devices");
    await page.locator('[data-device="d2"] [data-test="device-revoke"]').click();
    await page.locator('[data-test="device-confirm"]').getByRole("button", { name: "确认" }).click();
    const sms = page.locator('[data-test="elevation-sms"]');
    await sms.locator('[data-test="elevation-send"]').waitFor();
    await page.keyboard.press("Escape");
    await page.locator('[data-test="banner-message"]').getByText("未完成短信验证，操作已取消。").waitFor();
    await sms.waitFor({ state: "detached" });
    assert.equal((await callsOf(page, "device_revoke_trust")).length, 1);
    await page.close();
  });

  await check("a failed load names what failed, keeps the list shown and loads again on retry", async () => {
    const page = await openPage("online", "/devices");
    await page.locator('[data-device="d2"]').waitFor();
    await page.evaluate(() =>
      window.__STUB_PROJECTS__.failNext("device_list_full", {
        category: "API",
        code: "NOT_FOUND",
        message: "请求的资源不存在",
        status: 404,
        details: null,
        retryable: false,
      }),
    );
    await page.getByRole("button", { name: "刷新" }).click();
    const failure = page.locator('[data-test="devices-error"]');
    await failure.locator('[data-test="load-failure-what"]').getByText("无法加载设备列表", { exact: true }).waitFor();
    assert.match(await failure.textContent(), /请求的资源不存在/);
    // The devices already shown stay.
    assert.equal(await page.locator('[data-device="d2"]').count(), 1);
    await failure.locator('[data-test="load-retry"]').click();
    await failure.waitFor({ state: "detached" });
    await page.close();
  });

  await check("purging this device warns of the restart and is sent once; a batch purge shows its preflight first", async () => {
    const page = await openPage("online", "/devices");
    await page.locator('[data-device="d1"] [data-test="device-purge"]').click();
    await page.getByText("客户端将自动重启", { exact: false }).waitFor();
    await page.getByRole("button", { name: "确认" }).dblclick();
    await page.locator('[data-test="banner-message"]').getByText("本设备已清除，客户端即将重启。").waitFor();
    assert.equal((await callsOf(page, "device_purge_current")).length, 1);

    await page.locator('[data-device="d2"] .n-checkbox').click();
    await page.locator('[data-test="batch-purge"]').click();
    await page.getByText("可清除 1 台，不可清除 0 台。").waitFor();
    assert.equal((await callsOf(page, "device_batch_purge")).length, 0);
    await page.locator('[data-test="batch-confirm"]').click();
    await page.locator('[data-test="banner-message"]').getByText("已清除 1 台设备。").waitFor();
    const [batch] = await callsOf(page, "device_batch_purge");
    assert.deepEqual(batch.request.device_ids, ["d2"]);
    assert.match(batch.request.idempotency_key, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await page.close();
  });

  await check("local routing asks before replacing the system proxy and offers the certificate repair", async () => {
    const page = await openPage("online", "/settings");
    await page.locator('[data-test="settings-routing"] [data-test="routing-switch"]').click();
    await page.locator('[data-test="proxy-conflict"]').waitFor();
    assert.deepEqual(await callsOf(page, "local_routing_set_service"), [{ request: { enabled: true, allow_proxy_override: false } }]);
    await page.locator('[data-test="proxy-override"]').click();
    await page.locator('[data-test="certificate-required"]').waitFor();
    assert.deepEqual((await callsOf(page, "local_routing_set_service")).at(-1), { request: { enabled: true, allow_proxy_override: true } });
    // Waiting for the user's certificate is no failure; one button installs it.
    await page.locator('[data-test="routing-label"]').getByText("本机路由 等待安装开发证书").waitFor();
    assert.equal(await page.locator('[data-test="certificate-repair"]').count(), 1);
    await page.locator('[data-test="certificate-repair"]').click();
    await page.locator('[data-test="routing-label"]').getByText("本机路由 已启用", { exact: false }).waitFor();
    assert.equal((await callsOf(page, "local_routing_repair_certificate")).length, 1);
    await page.close();
  });
}
