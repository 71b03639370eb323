import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createMemoryHistory, createRouter } from "vue-router";
import ProjectDocumentCard from "../src/components/ProjectDocumentCard.vue";
import { freshPageEachTest } from "./support/fresh_page";

const PROJECT = "018f0000-0000-7000-8000-0000000000p1";
const PROJECT_DIR = "/home/alice/.local/share/Vexlin/Vuru/workspace/accounts/a1z2x3/docs/p3k9q0c1-shop";

// Mounting the component library in jsdom is slow on a busy machine.
describe("the project's document card", { timeout: 30_000 }, () => {
  const fresh = freshPageEachTest();
  let wrapper: VueWrapper | null = null;

  beforeEach(() => {
    fresh.bridge.answer("document_project_state", () => ({
      server: { available: true, document_id: "doc1", project_id: PROJECT, document_revision: 5 },
      workspace: null,
      local_versions: [],
      local_head_version_id: null,
      local_published_version_id: null,
      cross_device_key_protocol_ready: true,
    }));
  });

  async function folderLine(workspace: { customized: boolean; current_path: string }, exists: boolean): Promise<string> {
    fresh.bridge
      .answer("content_workspace_get", () => ({ ...workspace, default_path: "/home/alice/.local/share/Vexlin/Vuru/workspace" }))
      .answer("content_workspace_project_get", () => ({ project_id: PROJECT, relative_path: "docs/p3k9q0c1-shop", display_path: PROJECT_DIR, exists }));
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: "/:any(.*)*", component: { template: "<div />" } }] });
    wrapper = fresh.keep(mount(ProjectDocumentCard, { props: { projectId: PROJECT }, global: { plugins: [router] }, attachTo: document.body }));
    await flushPromises();
    return wrapper.find('[data-test="project-document-folder"]').text();
  }

  it.each([
    ["the default workspace", { customized: false, current_path: "/home/alice/.local/share/Vexlin/Vuru/workspace" }, true, "已保存在本机"],
    ["a workspace the user chose", { customized: true, current_path: "/media/alice/资料/接口文档" }, true, "已保存在本机内容工作空间 /media/alice/资料/接口文档"],
    ["a folder not created yet", { customized: true, current_path: "/media/alice/资料/接口文档" }, false, "本机文档文件夹尚未创建"],
  ])("names where the document is kept for %s, without the project folder's internal name", async (_case, workspace, exists, text) => {
    expect(await folderLine(workspace, exists)).toBe(text);
    const card = wrapper!.text();
    expect(card).not.toContain("p3k9q0c1");
    expect(card).not.toContain(PROJECT);
    const open = wrapper!.find('[data-test="project-document-folder-open"]');
    expect(open.attributes("disabled")).toBe(exists ? undefined : "");
  });

  it("opens the project's folder from its button", async () => {
    fresh.bridge.answer("content_workspace_open_project", () => null);
    await folderLine({ customized: false, current_path: "/w" }, true);
    await wrapper!.find('[data-test="project-document-folder-open"]').trigger("click");
    await flushPromises();
    expect(fresh.bridge.calls.filter((c) => c.command === "content_workspace_open_project").map((c) => c.args)).toEqual([{ projectId: PROJECT }]);
  });

  it("shows the clean-up preflight's findings; a refused one cannot be confirmed, an allowed one cleans up and reads the card again", async () => {
    let allowed = false;
    fresh.bridge
      .answer("document_local_copy_cleanup_preflight", () => ({ allowed, file_count: 3, pending: { versions: 2 } }))
      .answer("document_local_copy_cleanup", () => null);
    await folderLine({ customized: false, current_path: "/w" }, true);
    const panel = () => wrapper!.find('[data-test="project-document-cleanup-preflight"]');
    const confirm = () => wrapper!.find('[data-test="project-document-cleanup-confirm"]');

    await wrapper!.find('[data-test="project-document-cleanup"]').trigger("click");
    await flushPromises();
    expect(panel().find("pre").text()).toBe('allowed: false\nfile_count: 3\npending: {"versions":2}');
    expect(panel().text()).toContain("当前不能清理。");
    expect(confirm().attributes("disabled")).toBe("");

    allowed = true;
    await wrapper!.find('[data-test="project-document-cleanup"]').trigger("click");
    await flushPromises();
    expect(panel().text()).not.toContain("当前不能清理。");
    const statesRead = fresh.bridge.calls.filter((c) => c.command === "document_project_state").length;
    await confirm().trigger("click");
    await flushPromises();
    expect(fresh.bridge.calls.filter((c) => c.command === "document_local_copy_cleanup").map((c) => c.args)).toEqual([{ projectId: PROJECT }]);
    expect(panel().exists()).toBe(false);
    expect(fresh.bridge.calls.filter((c) => c.command === "document_project_state").length).toBe(statesRead + 1);
  });
});
