// Browser checks of the API document page and the document parts of the project and network
// pages, against the stub bridge (frontend/tests/support/stub_documents.ts). File paths come only
// from the stubbed native dialog (window.__STUB_DIALOG__; unset means the user cancelled).
import assert from "node:assert/strict";
import { join } from "node:path";

const callsOf = (page, command) =>
  page.evaluate((c) => window.__STUB__.calls.filter((x) => x.command === c).map((x) => x.args), command);
const dialogCalls = (page) => page.evaluate(() => window.__STUB__.calls.filter((c) => c.command.startsWith("plugin:dialog|")).length);
const hostileRan = (page) => page.evaluate(() => window.__HOSTILE__ === 1 || document.querySelector("[data-test=documents-view] img, [data-test=documents-view] script") !== null);

async function choose(page, select, label) {
  await select.click();
  await page.locator(".n-base-select-option").getByText(label, { exact: false }).first().click();
}

export async function documentPageChecks({ openPage, check, artifacts }) {
  await check("the document page shows the overview, edits under the lease, checkpoints, publishes and sets the portal", async () => {
    const page = await openPage("online", "/documents/p1");
    const view = page.locator('[data-test="documents-view"]');
    await view.locator('[data-test="doc-counts"]').getByText("1 个接口", { exact: false }).waitFor();
    await view.locator('[data-test="doc-operations"]').getByText('列表 <img src=x onerror="window.__HOSTILE__=1">').waitFor();
    assert.equal(await hostileRan(page), false);

    // Another device holds the lease: no edit form until this one takes it with the seen revisions.
    assert.equal(await view.locator('[data-test="doc-edit-save"]').count(), 0);
    await view.locator('[data-test="doc-acquire"]').click();
    await view.locator('[data-test="doc-editor-mine"]').waitFor();
    assert.deepEqual(await callsOf(page, "document_editor_acquire"), [{ projectId: "p1", request: { expected_document_revision: 5, expected_editor_revision: 3 } }]);
    await choose(page, view.locator('[data-test="doc-edit-operation"]'), "GET /items");
    await view.locator('[data-test="doc-edit-name"] input').fill("商品列表");
    await view.locator('[data-test="doc-edit-save"]').click();
    await view.locator('[data-test="doc-operations"]').getByText("商品列表").waitFor();
    const [saved] = await callsOf(page, "document_workspace_save");
    assert.equal(saved.request.content.operations[0].name, "商品列表");
    assert.equal(saved.request.content.title, "Shop API");

    await view.locator('[data-test="doc-checkpoint-label"] input').fill("v1 <b>x</b>");
    await view.locator('[data-test="doc-checkpoint"]').click();
    const version = view.locator('[data-version="v1"]');
    await version.getByText("v1 <b>x</b>", { exact: false }).waitFor();
    assert.deepEqual((await callsOf(page, "document_checkpoint_create"))[0].request, {
      version_kind: 1,
      display_label: "v1 <b>x</b>",
      change_summary: null,
      request_cloud_upload: true,
    });
    await version.locator('[data-test="doc-publish"]').click();
    await version.getByText("已发布").waitFor();
    assert.deepEqual(await callsOf(page, "document_publish"), [{ projectId: "p1", versionId: "v1" }]);

    // The lease took revision 6, the publish 7: the portal change sends what it last saw.
    await view.locator('[data-test="doc-portal-enabled"]').click();
    await page.waitForFunction(() => window.__STUB__.calls.some((c) => c.command === "document_portal_update"));
    assert.deepEqual((await callsOf(page, "document_portal_update"))[0].request, { expected_document_revision: 7, expected_editor_revision: 4, portal_enabled: true });
    await view.getByText("门户：已开启", { exact: false }).waitFor();
    await page.screenshot({ path: join(artifacts, "documents.png"), fullPage: true });
    await page.close();
  });

  await check("a project without a document is created with the chosen sync period", async () => {
    const page = await openPage("online", "/documents/p2");
    const view = page.locator('[data-test="documents-view"]');
    await view.locator('[data-test="doc-initialize"]').waitFor();
    await choose(page, view.locator('[data-test="doc-interval"]'), "15 分钟");
    await view.locator('[data-test="doc-initialize-submit"]').click();
    await view.locator('[data-test="doc-overview"]').waitFor();
    assert.deepEqual(await callsOf(page, "document_initialize"), [{ projectId: "p2", request: { sync_enabled: true, sync_interval_seconds: 900 } }]);
    await page.close();
  });

  await check("a document without a workspace here offers its import in place; a refresh says what it read", async () => {
    const page = await openPage("online", "/documents/p3");
    const view = page.locator('[data-test="documents-view"]');
    const empty = view.locator('[data-test="doc-no-workspace"]');
    await empty.waitFor();
    await view.locator('[data-test="doc-refresh"]').click();
    await view.locator('[data-test="doc-refreshed"]').getByText("已从服务器刷新：文档修订 5").waitFor();
    await page.evaluate(() => (window.__STUB_DIALOG__ = "/home/alice/orders.json"));
    await empty.locator('[data-test="doc-no-workspace-import"]').click();
    await view.locator('[data-test="doc-import-preview"]').waitFor();
    await view.locator('[data-test="doc-import-apply"]').click();
    await view.locator('[data-test="doc-counts"]').getByText("4 个接口", { exact: false }).waitFor();
    assert.equal(await empty.count(), 0);
    await page.close();
  });

  await check("import shows its preflight literally before applying; a cancelled dialog sends nothing", async () => {
    const page = await openPage("online", "/documents/p1");
    const view = page.locator('[data-test="documents-view"]');
    await view.locator('[data-test="doc-counts"]').waitFor();
    await view.locator('[data-test="doc-import"]').click();
    await page.waitForFunction(() => window.__STUB__.calls.some((c) => c.command === "plugin:dialog|open"));
    assert.deepEqual(await callsOf(page, "document_import_preflight"), []);

    await page.evaluate(() => (window.__STUB_DIALOG__ = "/home/alice/pets.yaml"));
    await view.locator('[data-test="doc-import"]').click();
    const preview = view.locator('[data-test="doc-import-preview"]');
    await preview.locator('[data-test="doc-import-title"]').getByText('Pet <img src=x onerror="window.__HOSTILE__=1">').waitFor();
    await preview.getByText("<script>window.__HOSTILE__=1</script>").waitFor();
    await preview.locator('[data-test="doc-import-warnings"]').getByText("忽略了回调", { exact: false }).waitFor();
    assert.equal(await hostileRan(page), false);
    assert.deepEqual(await callsOf(page, "document_import_preflight"), [{ projectId: "p1", request: { selected_path: "/home/alice/pets.yaml" } }]);
    assert.deepEqual(await callsOf(page, "document_import_apply"), []);

    await choose(page, preview.locator('[data-test="doc-import-mode"]'), "合并到当前文档");
    await preview.locator('[data-test="doc-import-apply"]').click();
    await preview.waitFor({ state: "detached" });
    assert.deepEqual(await callsOf(page, "document_import_apply"), [{ projectId: "p1", request: { selected_path: "/home/alice/pets.yaml", mode: "merge" } }]);
    await view.locator('[data-test="doc-counts"]').getByText("4 个接口", { exact: false }).waitFor();
    await page.close();
  });

  await check("export writes where the save dialog answered; a cancelled dialog sends nothing", async () => {
    const page = await openPage("online", "/documents/p1");
    const view = page.locator('[data-test="documents-view"]');
    await view.locator('[data-test="doc-counts"]').waitFor();
    await view.locator('[data-test="doc-export"]').click();
    await page.waitForFunction(() => window.__STUB__.calls.some((c) => c.command === "plugin:dialog|save"));
    const [asked] = await callsOf(page, "plugin:dialog|save");
    assert.deepEqual(asked.options.filters, [{ name: "OpenAPI 3.1 (JSON)", extensions: ["json"] }]);
    assert.deepEqual(await callsOf(page, "document_export"), []);

    await choose(page, view.locator('[data-test="doc-export-format"]'), "Markdown");
    await page.evaluate(() => (window.__STUB_DIALOG__ = "/home/alice/shop.md"));
    await view.locator('[data-test="doc-export"]').click();
    await view.locator('[data-test="doc-export-done"]').getByText("/home/alice/shop.md", { exact: false }).waitFor();
    assert.deepEqual(await callsOf(page, "document_export"), [{ projectId: "p1", request: { target_path: "/home/alice/shop.md", format: "markdown" } }]);
    assert.equal(await dialogCalls(page), 2);
    await page.close();
  });

  await check("a snippet shows as text and an operation is tried through the document composer", async () => {
    const page = await openPage("online", "/documents/p1");
    const view = page.locator('[data-test="documents-view"]');
    const trial = view.locator('[data-test="doc-try"]');
    await view.locator('[data-test="doc-counts"]').waitFor();
    await choose(page, trial.locator('[data-test="doc-try-operation"]'), "GET /items");
    await trial.locator('[data-test="doc-snippet"]').click();
    await trial.locator('[data-test="doc-snippet-code"]').getByText(`curl 'https://shop.vuru.test/items' # <img src=x onerror="window.__HOSTILE__=1">`).waitFor();
    assert.equal(await hostileRan(page), false);
    assert.deepEqual((await callsOf(page, "document_snippet_generate"))[0].request, {
      operation_id: "op1",
      base_url: "https://shop.vuru.test",
      language: "curl",
      authorization: null,
      session_headers: [],
    });

    await trial.locator('[data-test="doc-try-path"] input').fill("/items?page=2");
    await trial.locator('[data-test="doc-try-send"]').click();
    await trial.locator('[data-test="response-viewer"]').getByText("<i>literal</i>", { exact: false }).waitFor();
    const [sent] = await callsOf(page, "request_execute");
    assert.equal(sent.request.request_origin, "DOCUMENT_COMPOSER");
    assert.equal(sent.request.method, "GET");
    assert.equal(sent.request.public_path_and_query, "/items?page=2");
    assert.equal(sent.request.domain_id, "dom1");
    await page.close();
  });

  await check("a capture goes into its project's document in a chosen group, without examples unless asked", async () => {
    const page = await openPage("online", "/network/p1");
    await page.locator('[data-capture="cap-html"]').click();
    const box = page.locator('[data-test="capture-to-document"]');
    await box.locator('[data-test="capture-to-document-start"]').click();
    await box.locator('[data-test="capture-to-document-name"] input').fill("发表评论");
    await box.locator('[data-test="capture-to-document-add"]').click();
    await box.locator('[data-test="capture-to-document-done"]').waitFor();
    assert.deepEqual(await callsOf(page, "document_capture_import"), [
      { projectId: "p1", request: { capture_id: "cap-html", interface_name: "发表评论", group_id: "g1", include_snapshot: false } },
    ]);
    await page.close();
  });

  await check("the project page shows the document state, opens its folder and cleans up only after the preflight", async () => {
    const page = await openPage("online", "/projects/p1");
    await page.locator(".n-tabs-tab").getByText("API 文档", { exact: true }).click();
    const card = page.locator('[data-test="project-document"]');
    await card.locator('[data-test="project-document-state"]').getByText("文档修订 5", { exact: false }).waitFor();
    await card.locator('[data-test="project-document-folder"]').getByText("已保存在本机", { exact: true }).waitFor();
    assert.doesNotMatch(await card.innerText(), /\/home\/|projects\/p1/);
    await card.locator('[data-test="project-document-folder-open"]').click();
    await page.waitForFunction(() => window.__STUB__.calls.some((c) => c.command === "content_workspace_open_project"));
    assert.deepEqual(await callsOf(page, "content_workspace_open_project"), [{ projectId: "p1" }]);

    await card.locator('[data-test="project-document-cleanup"]').click();
    await card.locator('[data-test="project-document-cleanup-preflight"]').getByText("file_count: 3", { exact: false }).waitFor();
    assert.deepEqual(await callsOf(page, "document_local_copy_cleanup_preflight"), [{ projectId: "p1" }]);
    assert.deepEqual(await callsOf(page, "document_local_copy_cleanup"), []);
    await card.locator('[data-test="project-document-cleanup-confirm"]').click();
    await card.locator('[data-test="project-document-cleanup-preflight"]').waitFor({ state: "detached" });
    assert.deepEqual(await callsOf(page, "document_local_copy_cleanup"), [{ projectId: "p1" }]);
    await page.close();
  });
}
