import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { createMemoryHistory, createRouter } from "vue-router";
import ProjectCreateView from "../src/views/ProjectCreateView.vue";
import { useAppStore } from "../src/stores/app";
import { snapshot } from "./support/fake_bridge";
import { freshPageEachTest } from "./support/fresh_page";

const treeAt = (config_revision: number) => ({ config_revision, project_host_suffix: "localhost", groups: [], projects: [], devices: [] });
const synced = (revision: number, value: unknown) => ({ value, project_tree_sync: { status: "synchronized", project_tree: treeAt(revision), message: null } });
const created = (domains: unknown[]) => ({ id: "p9", name: "商城", slug: "shop-9", domains });

const fresh = freshPageEachTest();
beforeEach(async () => {
  fresh.bridge
    .answer("app_get_state", () => snapshot("online"))
    .answer("project_tree_get", () => treeAt(10))
    .answer("project_target_upsert", () => synced(13, created([])));
  await useAppStore().initialize();
});

async function submitForm() {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: "/:any(.*)", component: ProjectCreateView }] });
  await router.push("/projects/new");
  const wrapper = mount(ProjectCreateView, { global: { plugins: [router] }, attachTo: document.body });
  await wrapper.get('[data-test="project-name"] input').setValue("商城");
  await wrapper.get('[data-test="project-slug"] input').setValue("shop-9");
  await wrapper.get('[data-test="target-port"] input').setValue("8080");
  await wrapper.get("form").trigger("submit");
  await flushPromises();
  return wrapper;
}

// 新建项目 shows the identifier as <slug>.<suffix>: the project it makes is reached there.
describe("creating a project", { timeout: 30_000 }, () => {
  it("adds the address the form showed as the project's primary domain, before its target", async () => {
    fresh.bridge.answer("project_create", () => synced(11, created([]))).answer("domain_create", () => synced(12, { id: "dom1" }));
    const wrapper = await submitForm();
    expect(wrapper.text()).toContain(".localhost");
    expect(fresh.bridge.calls.filter((c) => c.command.startsWith("project_") || c.command === "domain_create").map((c) => c.command)).toEqual([
      "project_tree_get",
      "project_create",
      "domain_create",
      "project_target_upsert",
    ]);
    expect(fresh.bridge.calls.find((c) => c.command === "domain_create")?.args).toEqual({
      projectId: "p9",
      request: { domain_slug: "shop-9", is_primary: true, upstream_path_prefix: "", upstream_host_mode: 1, upstream_host_value: null, expected_config_revision: 11 },
    });
    expect((fresh.bridge.calls.find((c) => c.command === "project_target_upsert")?.args.request as { expected_config_revision: number }).expected_config_revision).toBe(12);
    wrapper.unmount();
  });

  it("keeps the project and its target when the domain is refused, and says which address is missing", async () => {
    fresh.bridge.answer("project_create", () => synced(11, created([]))).fail("domain_create", "DOMAIN_SLUG_TAKEN", "域名已被使用");
    const wrapper = await submitForm();
    expect(fresh.bridge.called("project_target_upsert")).toBe(1);
    expect(wrapper.get('[data-test="create-error"]').text()).toBe("项目已创建，但域名 shop-9.localhost 未添加：域名已被使用");
    wrapper.unmount();
  });

  it("adds none when the service already gave the project a domain", async () => {
    fresh.bridge.answer("project_create", () => synced(11, created([{ id: "dom0", domain_slug: "shop-9" }])));
    const wrapper = await submitForm();
    expect(fresh.bridge.called("domain_create")).toBe(0);
    expect(fresh.bridge.called("project_target_upsert")).toBe(1);
    wrapper.unmount();
  });
});
