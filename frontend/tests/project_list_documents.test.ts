import { afterEach, beforeEach, describe, expect, it, onTestFinished } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createMemoryHistory, createRouter } from "vue-router";
import ProjectsView from "../src/views/ProjectsView.vue";
import { documentStateLine } from "../src/features/document_state";
import type { DocumentProjectOverview } from "../src/ipc/document_commands";
import { useAppStore } from "../src/stores/app";
import { snapshot } from "./support/fake_bridge";
import { freshPageEachTest } from "./support/fresh_page";

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

function overview(server: Record<string, unknown> | null, patch: Partial<DocumentProjectOverview> = {}): DocumentProjectOverview {
  return {
    server: server as DocumentProjectOverview["server"],
    workspace: null,
    local_versions: [],
    local_head_version_id: null,
    local_published_version_id: null,
    cross_device_key_protocol_ready: true,
    ...patch,
  };
}
const record = (patch: Record<string, unknown> = {}) => ({ available: true, document_id: "doc1", project_id: "p1", document_revision: 4, ...patch });
const workspace = (operation_count: number, dirty: boolean) =>
  ({ local_revision: 2, group_count: 1, operation_count, schema_count: 0, dirty, content: {} }) as unknown as DocumentProjectOverview["workspace"];

describe("document state line", () => {
  it.each([
    ["no record", overview(null), "API 文档：未创建"],
    ["a record the Server has not created", overview(record({ available: false, document_id: null, document_revision: null })), "API 文档：未创建"],
    // The desktop program reads a record without a revision as a document not created yet.
    ["a record without a document revision", overview(record({ document_revision: null })), "API 文档：未创建"],
    ["created, no copy on this device", overview(record()), "API 文档：修订 4 · 本设备无工作区"],
    ["a clean copy", overview(record(), { workspace: workspace(3, false) }), "API 文档：修订 4 · 3 个接口"],
    [
      "changes after the last checkpoint, published",
      overview(record({ document_revision: 9 }), { workspace: workspace(0, true), local_published_version_id: "v1" }),
      "API 文档：修订 9 · 0 个接口（有未建检查点的修改） · 已发布",
    ],
  ])("%s", (_name, state, line) => {
    expect(documentStateLine(state)).toBe(line);
  });
});

// Mounting the component library in jsdom is slow on a busy machine.
describe("projects list", { timeout: 30_000 }, () => {
  const fresh = freshPageEachTest();
  let wrapper: VueWrapper | null = null;
  const tree = (ids: string[]) => ({
    config_revision: 3,
    project_host_suffix: "vuru.test",
    groups: [],
    projects: ids.map((id) => ({ id, name: `Name ${id}`, slug: id, enabled: true, status: 1, activation: { status: 3, device_id: null } })),
    devices: [{ id: "d1", name: "desk", is_current: true }],
  });
  const states: Record<string, () => unknown> = {
    p1: () => overview(record(), { workspace: workspace(2, false) }),
    p2: () => overview(null),
    p3: () => {
      throw { category: "API_DOCUMENT", code: "DOCUMENT_STATE_FAILED", message: HOSTILE, status: null, details: null, retryable: false };
    },
  };

  beforeEach(async () => {
    fresh.bridge
      .answer("app_get_state", () => snapshot("online"))
      .answer("project_tree_get", () => tree(["p1", "p2", "p3"]))
      .answer("document_project_state", (args) => states[String(args.projectId)]());
    await useAppStore().initialize();
  });
  afterEach(() => {
    delete (window as { __pwned?: number }).__pwned;
  });

  const lineOf = (id: string) => wrapper!.find(`[data-project="${id}"] [data-test="project-document-state"]`);

  it("shows each project's document state, a failure as its text, and reads each project once", async () => {
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: "/:any(.*)*", component: { template: "<div />" } }] });
    wrapper = fresh.keep(mount(ProjectsView, { global: { plugins: [router] }, attachTo: document.body }));
    await flushPromises();
    expect(lineOf("p1").text()).toBe("API 文档：修订 4 · 2 个接口");
    expect(lineOf("p2").text()).toBe("API 文档：未创建");
    expect(lineOf("p3").text()).toBe(`API 文档：无法读取（${HOSTILE}）`);
    expect(lineOf("p3").classes()).toContain("form-error");
    expect(wrapper.findAll("[data-project] img")).toHaveLength(0);
    const reads = () => fresh.bridge.calls.filter((c) => c.command === "document_project_state").map((c) => c.args.projectId);
    expect(reads().sort()).toEqual(["p1", "p2", "p3"]);

    // A new tree with one project gone and one added reads only the new one.
    states.p4 = () => overview(record({ document_revision: 1 }));
    fresh.bridge.emit("vexlin://project-tree", { ...tree(["p1", "p4"]), config_revision: 4 });
    await flushPromises();
    expect(lineOf("p4").text()).toBe("API 文档：修订 1 · 本设备无工作区");
    expect(lineOf("p2").exists()).toBe(false);
    expect(reads().sort()).toEqual(["p1", "p2", "p3", "p4"]);
  });

  it("says a project the Server has no document for has none, not that reading failed", async () => {
    const before = states.p2;
    states.p2 = () => {
      throw { category: "API", code: "NOT_FOUND", message: "请求的资源不存在", status: 404, details: null, retryable: false };
    };
    onTestFinished(() => void (states.p2 = before));
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: "/:any(.*)*", component: { template: "<div />" } }] });
    wrapper = fresh.keep(mount(ProjectsView, { global: { plugins: [router] }, attachTo: document.body }));
    await flushPromises();
    expect(lineOf("p2").text()).toBe("API 文档：未创建");
    expect(lineOf("p2").classes()).not.toContain("form-error");
    expect(wrapper.find('[data-project="p2"] [data-test="document-state-retry"]').exists()).toBe(false);
  });

  it("offers to read a failed document state again and shows the answer", async () => {
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: "/:any(.*)*", component: { template: "<div />" } }] });
    wrapper = fresh.keep(mount(ProjectsView, { global: { plugins: [router] }, attachTo: document.body }));
    await flushPromises();
    expect(lineOf("p3").text()).toMatch(/^API 文档：无法读取/);
    expect(wrapper.find('[data-project="p1"] [data-test="document-state-retry"]').exists()).toBe(false);
    const failing = states.p3;
    states.p3 = () => overview(record());
    onTestFinished(() => void (states.p3 = failing));
    await wrapper.get('[data-project="p3"] [data-test="document-state-retry"]').trigger("click");
    await flushPromises();
    expect(lineOf("p3").text()).toBe("API 文档：修订 4 · 本设备无工作区");
    expect(wrapper.find('[data-project="p3"] [data-test="document-state-retry"]').exists()).toBe(false);
  });
});
