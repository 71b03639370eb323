import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { flushPromises, mount } from "@vue/test-utils";
import RequestComposer from "../src/components/network/RequestComposer.vue";
import { useAppStore } from "../src/stores/app";
import { FakeBridge, snapshot } from "./support/fake_bridge";

const SECRET = "Bearer s3cr3t-token";
const tree = {
  config_revision: 3,
  project_host_suffix: "vuru.test",
  groups: [],
  projects: [{ id: "p1", name: "Shop", slug: "shop", group_id: null, domains: [{ id: "dom1", hostname: "shop.vuru.test" }], activation: { status: 3 } }],
  devices: [],
};

let bridge: FakeBridge;
beforeEach(async () => {
  setActivePinia(createPinia());
  bridge = new FakeBridge()
    .answer("app_get_state", () => snapshot("online"))
    .answer("project_tree_get", () => tree)
    .answer("request_execute", () => ({
      request_id: "r1",
      capture_id: "c1",
      developer_request_id: "x1",
      status_code: 200,
      headers: [{ name: "Set-Cookie", value: "sid=abc" }],
      body_base64: btoa("ok"),
      body_size: 2,
      duration_ms: 5,
      execution_route: "LOCAL_DIRECT",
      error_code: null,
      error_message: null,
    }));
  await useAppStore().initialize();
});
afterEach(() => {
  bridge.remove();
  vi.restoreAllMocks();
});

// Mounting the component library the first time takes long on a busy machine.
describe("the composer", { timeout: 30_000 }, () => {
  it("sends the typed body as Base64 and keeps drafts and results out of storage and the console", async () => {
    const logged: unknown[] = [];
    for (const level of ["log", "info", "warn", "error", "debug"] as const) {
      vi.spyOn(console, level).mockImplementation((...args) => void logged.push(...args));
    }
    const stored = vi.spyOn(Storage.prototype, "setItem");
    const wrapper = mount(RequestComposer, { props: { projectId: "p1" }, attachTo: document.body });
    await flushPromises();
    const inputs = wrapper.findAll(".composer__header input");
    await inputs[0].setValue("Authorization");
    await inputs[1].setValue(SECRET);
    await wrapper.get('[data-test="composer-body"] textarea').setValue("名字=值");
    await wrapper.get('[data-test="composer-send"]').trigger("click");
    await flushPromises();

    const sent = bridge.calls.find((c) => c.command === "request_execute")?.args.request as Record<string, unknown>;
    expect(sent).toMatchObject({
      project_id: "p1",
      domain_id: "dom1",
      execution_route: "LOCAL_DIRECT",
      request_origin: "NETWORK_COMPOSER",
      method: "GET",
      public_path_and_query: "/",
      headers: [{ name: "Authorization", value: SECRET }],
    });
    expect(new TextDecoder().decode(Uint8Array.from(atob(sent.body_base64 as string), (c) => c.charCodeAt(0)))).toBe("名字=值");
    expect(wrapper.get('[data-test="response-headers"]').text()).toContain("sid=abc");
    expect(stored).not.toHaveBeenCalled();
    expect(JSON.stringify(logged)).not.toContain("s3cr3t");
    expect(JSON.stringify(logged)).not.toContain("sid=abc");
    wrapper.unmount();
  });

  it("chooses the project that runs on this device when none is given", async () => {
    const here = { id: "d1", name: "这台电脑", is_current: true };
    bridge.answer("project_tree_get", () => ({
      ...tree,
      devices: [here],
      projects: [
        { ...tree.projects[0], domains: [] },
        { id: "p2", name: "Orders", slug: "orders", group_id: null, domains: [{ id: "dom2", hostname: "orders.vuru.test" }], activation: { status: 2, device_id: "d1" } },
      ],
    }));
    setActivePinia(createPinia());
    await useAppStore().initialize();
    const wrapper = mount(RequestComposer, { props: { projectId: null }, attachTo: document.body });
    await flushPromises();
    expect(wrapper.get('[data-test="composer-project"]').text()).toContain("Orders");
    expect(wrapper.get('[data-test="composer-domain"]').text()).toContain("orders.vuru.test");
    wrapper.unmount();
  });
});
