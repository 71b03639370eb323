import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { useAppStore } from "../src/stores/app";
import { useControlPlaneStore } from "../src/stores/control_plane";
import { snapshot } from "./support/fake_bridge";
import { freshPageEachTest } from "./support/fresh_page";

const treeAt = (config_revision: number, name = "Shop") => ({
  config_revision,
  project_host_suffix: "vuru.test",
  groups: [],
  projects: [{ id: "p1", name, slug: "shop", activation: { status: 3, device_id: null } }],
  devices: [{ id: "d1", name: "desk", is_current: true }],
});
const synced = (tree: unknown, value: unknown = null) => ({ value, project_tree_sync: { status: "synchronized", project_tree: tree, message: null } });

const fresh = freshPageEachTest();

beforeEach(async () => {
  fresh.bridge.answer("app_get_state", () => snapshot("online")).answer("project_tree_get", () => treeAt(7));
  await useAppStore().initialize();
});

describe("control-plane writes", () => {
  it("send the revision of the newest tree, taken from each write's result", async () => {
    let next = 8;
    for (const command of ["project_activate", "project_stop", "project_delete"]) fresh.bridge.answer(command, () => synced(treeAt(next++)));
    const store = useControlPlaneStore();
    expect((await store.activateProject("p1")).ok).toBe(true);
    expect((await store.stopProject("p1")).ok).toBe(true);
    // A tree event newer than the last result wins too.
    fresh.bridge.emit("vexlin://project-tree", treeAt(20));
    await store.deleteProject("p1");
    expect(fresh.bridge.calls.filter((c) => c.command.startsWith("project_")).map((c) => [c.command, c.args.expectedConfigRevision])).toEqual([
      ["project_tree_get", undefined],
      ["project_activate", 7],
      ["project_stop", 8],
      ["project_delete", 20],
    ]);
  });

  it("puts the revision into request objects and keeps the caller's fields", async () => {
    fresh.bridge.answer("project_create", () => synced(treeAt(8), { id: "p2" }));
    const store = useControlPlaneStore();
    const outcome = await store.createProject({ group_id: null, name: "Blog", slug: "blog", enabled: true, sort_order: 0 });
    expect(outcome).toEqual({ ok: true, value: { id: "p2" } });
    expect(fresh.bridge.calls[fresh.bridge.calls.length - 1]?.args).toEqual({
      request: { group_id: null, name: "Blog", slug: "blog", enabled: true, sort_order: 0, expected_config_revision: 7 },
    });
    expect(store.revision).toBe(8);
  });

  it("keeps a newer tree when an older result arrives, and warns when the refresh failed", async () => {
    fresh.bridge.answer("project_update", () => ({ value: null, project_tree_sync: { status: "failed", project_tree: null, message: "刷新失败" } }));
    fresh.bridge.answer("project_stop", () => synced(treeAt(5, "Old")));
    const store = useControlPlaneStore();
    await store.updateProject("p1", { group_id: { state: "unset" }, name: { state: "value", value: "New" }, enabled: { state: "unset" }, sort_order: { state: "unset" } });
    expect(store.syncWarning).toBe("刷新失败");
    await store.stopProject("p1");
    expect(store.revision).toBe(7);
    expect(store.project("p1")?.name).toBe("Shop");
  });

  it.each([
    ["the service's conflict", { category: "REVISION_CONFLICT", code: "CONFIG_REVISION_CONFLICT" }],
    ["a conflict code", { category: "API", code: "REVISION_CONFLICT" }],
  ])("on %s shows the error and refreshes the tree without repeating the write", async (_name, kind) => {
    fresh.bridge.answer("project_activate", () => {
      throw { ...kind, message: "配置已被修改", status: 409, details: null, retryable: false };
    });
    fresh.bridge.answer("project_tree_get", () => treeAt(9));
    const store = useControlPlaneStore();
    const outcome = await store.activateProject("p1");
    expect(outcome.ok).toBe(false);
    expect(store.error?.message).toBe("配置已被修改");
    await flushPromises();
    expect(fresh.bridge.called("project_activate")).toBe(1);
    expect(fresh.bridge.calls[fresh.bridge.calls.length - 1]).toEqual({ command: "project_tree_get", args: { refresh: true } });
    expect(store.revision).toBe(9);
  });

  it("does not refresh the tree for other failures", async () => {
    fresh.bridge.fail("project_activate", "PROJECT_NOT_FOUND", "项目不存在");
    const store = useControlPlaneStore();
    const reads = fresh.bridge.called("project_tree_get");
    await store.activateProject("p1");
    await flushPromises();
    expect(fresh.bridge.called("project_tree_get")).toBe(reads);
  });
});

describe("control-plane errors", () => {
  it.each([
    ["a bare object", {}, "控制平面操作失败"],
    ["an empty text", "", "控制平面操作失败"],
    ["an exception", new Error("桥接已断开"), "桥接已断开"],
    ["an object with only a message", { message: "参数错误" }, "参数错误"],
  ])("maps %s to the store's error", async (_name, reason, message) => {
    fresh.bridge.answer("domain_list", () => {
      throw reason;
    });
    const store = useControlPlaneStore();
    const outcome = await store.loadDomains("p1");
    expect(outcome).toEqual({
      ok: false,
      error: { category: "INTERNAL", code: "UNKNOWN_ERROR", message, status: null, details: null, retryable: false },
    });
    expect(String(store.error?.message)).not.toContain("[object Object]");
  });
});
