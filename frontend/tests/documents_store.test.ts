import { describe, expect, it } from "vitest";
import { useAppStore } from "../src/stores/app";
import { NOT_EDITOR_MESSAGE, SYNC_INTERVAL_MESSAGE, useDocumentsStore } from "../src/stores/documents";
import { snapshot } from "./support/fake_bridge";
import { freshPageEachTest } from "./support/fresh_page";

const fresh = freshPageEachTest();

function record(patch: Record<string, unknown> = {}) {
  return {
    available: true,
    document_id: "doc1",
    project_id: "p1",
    status: 1,
    editor_device_id: null,
    editor_revision: 4,
    cloud_head_version_id: null,
    published_version_id: null,
    portal_enabled: false,
    access_password_enabled: false,
    access_password_configured: false,
    portal_revision: 1,
    sync_enabled: true,
    sync_interval_seconds: 300,
    document_revision: 7,
    created_at: "2030-01-01T00:00:00Z",
    updated_at: "2030-01-01T00:00:00Z",
    ...patch,
  };
}

const overview = (server: unknown, workspace: unknown = null) => ({
  server,
  workspace,
  local_versions: [],
  local_head_version_id: null,
  local_published_version_id: null,
  cross_device_key_protocol_ready: true,
});

const sent = (command: string) => fresh.bridge.calls.filter((c) => c.command === command).map((c) => c.args);

async function openStore(server: unknown = record()) {
  fresh.bridge.answer("app_get_state", () => snapshot("online")).answer("project_tree_get", () => ({ projects: [], devices: [] }));
  await useAppStore().initialize();
  fresh.bridge.answer("document_project_state", () => overview(server));
  const docs = useDocumentsStore();
  await docs.open("p1");
  return docs;
}

describe("documents store: the editor lease and revisions", () => {
  it("saves only under this device's lease, taken with the revisions last seen", async () => {
    const docs = await openStore();
    expect(await docs.save({ groups: [], operations: [], schemas: [] })).toBe(false);
    expect(docs.error?.message).toBe(NOT_EDITOR_MESSAGE);
    expect(sent("document_workspace_save")).toEqual([]);

    // Another device's lease is not ours either.
    fresh.bridge.answer("document_editor_acquire", () => overview(record({ editor_device_id: "d2", editor_revision: 5, document_revision: 8 })));
    expect(await docs.acquireEditor()).toBe(true);
    expect(sent("document_editor_acquire")).toEqual([{ projectId: "p1", request: { expected_document_revision: 7, expected_editor_revision: 4 } }]);
    expect(docs.isEditor).toBe(false);

    fresh.bridge.answer("document_editor_acquire", () => overview(record({ editor_device_id: "d1", editor_revision: 6, document_revision: 9 })));
    await docs.acquireEditor();
    expect(sent("document_editor_acquire")[1]).toEqual({ projectId: "p1", request: { expected_document_revision: 8, expected_editor_revision: 5 } });
    expect(docs.isEditor).toBe(true);

    const view = { project_id: "p1", local_revision: 2, dirty: true, content: { groups: [], operations: [], schemas: [] } };
    fresh.bridge.answer("document_workspace_save", () => view);
    expect(await docs.save(view.content)).toBe(true);
    expect(sent("document_workspace_save")).toEqual([{ projectId: "p1", request: { content: view.content } }]);
    expect(docs.workspace).toEqual(view);
  });

  it("after a revision conflict reads the state again, so the next try sends the new revisions", async () => {
    const docs = await openStore(record({ editor_device_id: "d1" }));
    fresh.bridge.answer("document_portal_update", () => {
      throw { category: "REVISION_CONFLICT", code: "DOCUMENT_REVISION_CONFLICT", message: "文档已被修改", status: 409, details: null, retryable: false };
    });
    fresh.bridge.answer("document_project_state", () => overview(record({ editor_device_id: "d1", document_revision: 11, editor_revision: 6 })));
    expect(await docs.updatePortal({ portal_enabled: true })).toBe(false);
    expect(docs.error?.message).toBe("文档已被修改");
    expect(docs.server?.document_revision).toBe(11);

    fresh.bridge.answer("document_portal_update", () => overview(record({ editor_device_id: "d1", portal_enabled: true })));
    expect(await docs.updatePortal({ portal_enabled: true, access_password: "hunter22" })).toBe(true);
    expect(sent("document_portal_update").map((a) => a.request)).toEqual([
      { expected_document_revision: 7, expected_editor_revision: 4, portal_enabled: true },
      { expected_document_revision: 11, expected_editor_revision: 6, portal_enabled: true, access_password: "hunter22" },
    ]);
    // The password went with its call only.
    expect(JSON.stringify(docs.$state)).not.toContain("hunter22");
  });

  it("drops an answer that arrives after another project was opened", async () => {
    const docs = await openStore();
    let release: (v: unknown) => void = () => undefined;
    fresh.bridge.answer("document_editor_acquire", () => new Promise((ok) => (release = ok)));
    const pending = docs.acquireEditor();
    fresh.bridge.answer("document_project_state", () => overview(record({ project_id: "p2" })));
    await docs.open("p2");
    release(overview(record({ editor_device_id: "d1" })));
    expect(await pending).toBe(false);
    expect(docs.projectId).toBe("p2");
    expect(docs.server?.project_id).toBe("p2");
    expect(docs.isEditor).toBe(false);
  });
});

describe("documents store: checks before sending", () => {
  it.each([0, 60, 299, 3600])("refuses a sync interval of %i s without a call", async (seconds) => {
    const docs = await openStore(null);
    expect(await docs.initialize(true, seconds)).toBe(false);
    expect(docs.error?.message).toBe(SYNC_INTERVAL_MESSAGE);
    expect(sent("document_initialize")).toEqual([]);
  });

  it.each([
    ["no record", null],
    ["an unavailable record", record({ available: false, document_id: null, document_revision: null })],
    ["a record without a document revision", record({ document_revision: null })],
  ])("initialises with one of the four periods from %s", async (_name, server) => {
    const docs = await openStore(server);
    expect(docs.initialized).toBe(false);
    fresh.bridge.answer("document_initialize", () => overview(record()));
    expect(await docs.initialize(false, 1800)).toBe(true);
    expect(sent("document_initialize")).toEqual([{ projectId: "p1", request: { sync_enabled: false, sync_interval_seconds: 1800 } }]);
    expect(docs.initialized).toBe(true);
  });

  it("applies an import only to the file whose preflight is shown", async () => {
    const docs = await openStore();
    expect(await docs.applyImport("replace")).toBe(false);
    fresh.bridge.answer("document_import_preflight", () => ({ source: "open_api30", operation_count: 3, warnings: [] }));
    fresh.bridge.answer("document_import_apply", () => ({ mode: "merge", workspace: { project_id: "p1", operation_count: 3 } }));
    await docs.preflightImport("/home/alice/api.yaml");
    expect(await docs.applyImport("merge")).toBe(true);
    expect(sent("document_import_apply")).toEqual([{ projectId: "p1", request: { selected_path: "/home/alice/api.yaml", mode: "merge" } }]);
    expect(docs.importPreview).toBeNull();
    expect(docs.workspace).toEqual({ project_id: "p1", operation_count: 3 });
  });
});

describe("documents store: a checkpoint that fails part way", () => {
  const offline = { category: "NETWORK", code: "NETWORK_ERROR", message: "无法连接 Vexlin Vuru Server", status: null, details: null, retryable: true };

  it.each([
    ["made the version before failing: says what was done", [{ version_id: "v1" }], "检查点已在本机创建，但后续步骤未完成：无法连接 Vexlin Vuru Server"],
    ["made nothing: the failure as it came", [], "无法连接 Vexlin Vuru Server"],
  ])("%s", async (_case, afterwards, message) => {
    const docs = await openStore();
    fresh.bridge.answer("document_checkpoint_create", () => {
      throw offline;
    });
    fresh.bridge.answer("document_project_state", () => ({ ...overview(record()), local_versions: afterwards }));
    const request = { version_kind: 1, display_label: null, change_summary: null, request_cloud_upload: true };
    expect(await docs.checkpoint(request)).toBe(false);
    expect(docs.error).toMatchObject({ code: "NETWORK_ERROR", message });
  });
});

describe("documents store: errors", () => {
  it.each([
    ["a bare object", {}, "客户端发生未知错误", "UNKNOWN_ERROR"],
    ["a text", "磁盘已满", "磁盘已满", "UNKNOWN_ERROR"],
    [
      "a command error",
      { category: "API_DOCUMENT", code: "API_DOCUMENT_CLIENT_ERROR", message: "当前设备没有该项目的可信文档状态，请联网初始化或同步一次", status: null, details: null, retryable: false },
      "当前设备没有该项目的可信文档状态，请联网初始化或同步一次",
      "API_DOCUMENT_CLIENT_ERROR",
    ],
  ])("a rejection as %s", async (_what, thrown, message, code) => {
    fresh.bridge.answer("app_get_state", () => snapshot("online")).answer("project_tree_get", () => ({ projects: [], devices: [] }));
    await useAppStore().initialize();
    fresh.bridge.answer("document_project_state", () => {
      throw thrown;
    });
    const docs = useDocumentsStore();
    expect(await docs.open("p1")).toBe(false);
    expect(docs.error).toMatchObject({ code, message });
    expect(docs.busy).toBe(false);
  });
});
