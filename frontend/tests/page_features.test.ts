import { beforeEach, describe, expect, it } from "vitest";
import { defineComponent, h } from "vue";
import { flushPromises, mount } from "@vue/test-utils";
import { useLocalRouting } from "../src/composables/useLocalRouting";
import { useProjectPage } from "../src/composables/useProjectPage";
import { useAppStore } from "../src/stores/app";
import { snapshot } from "./support/fake_bridge";
import { freshPageEachTest } from "./support/fresh_page";

const fresh = freshPageEachTest();
beforeEach(async () => {
  fresh.bridge
    .answer("app_get_state", () => snapshot("online"))
    .answer("project_tree_get", () => ({ config_revision: 1, projects: [], devices: [], groups: [] }));
  await useAppStore().initialize();
});

describe("project pages", () => {
  it("fetch the tree again after lost control events, and stop listening when gone", async () => {
    const Page = defineComponent({ setup: () => (useProjectPage(), () => h("div")) });
    const wrapper = mount(Page);
    await flushPromises();
    const reads = () => fresh.bridge.calls.filter((c) => c.command === "project_tree_get" && c.args.refresh === true).length;
    fresh.bridge.emit("vexlin://notification", { level: "warning", code: "EVENT_STREAM_LAGGED", message: "x" });
    fresh.bridge.emit("vexlin://notification", { level: "warning", code: "CONTROL_EVENTS_LAGGED", message: "Control 状态事件处理滞后，请刷新项目树" });
    await flushPromises();
    expect(reads()).toBe(1);
    wrapper.unmount();
    await flushPromises();
    fresh.bridge.emit("vexlin://notification", { level: "warning", code: "CONTROL_EVENTS_LAGGED", message: "x" });
    await flushPromises();
    expect(reads()).toBe(1);
  });
});

describe("local routing switches", () => {
  const status = (patch: Record<string, unknown>) => ({ ...snapshot("online").local_routing, ...patch });

  it("replace another program's proxy only after the user confirms the conflict", async () => {
    const sent: unknown[] = [];
    // The project's switch answers with the project's state; the service's state is read apart.
    let service = status({});
    fresh.bridge.answer("local_routing_set_project", (args) => {
      const request = args.request as { project_id: string; allow_proxy_override: boolean };
      sent.push(request);
      service = request.allow_proxy_override
        ? status({ service_status: "ready" })
        : status({ service_status: "conflict", error_code: "SYSTEM_PROXY_CONFLICT", message: "系统代理已由 GNOME 设置" });
      return { project_id: request.project_id, preferred_local: true, eligible: true, active: request.allow_proxy_override, active_hostname_count: 0, reason_code: null, message: null };
    });
    fresh.bridge.answer("local_routing_get_state", () => service);
    const routing = useLocalRouting();
    await routing.setProject("p1", true);
    expect(routing.conflict.value?.message).toBe("系统代理已由 GNOME 设置");
    expect(sent).toEqual([{ project_id: "p1", enabled: true, allow_proxy_override: false }]);

    routing.cancelOverride();
    expect(await routing.confirmOverride()).toBeNull();
    expect(sent).toHaveLength(1);

    await routing.setProject("p1", true);
    await routing.confirmOverride();
    expect(sent).toEqual([
      { project_id: "p1", enabled: true, allow_proxy_override: false },
      { project_id: "p1", enabled: true, allow_proxy_override: false },
      { project_id: "p1", enabled: true, allow_proxy_override: true },
    ]);
    expect(routing.status.value?.service_status).toBe("ready");
    expect(routing.conflict.value).toBeNull();
  });

  it("offer the certificate repair when a project's switch waits for the certificate", async () => {
    fresh.bridge
      .answer("local_routing_set_project", () => ({ project_id: "p1", preferred_local: true, eligible: true, active: false, active_hostname_count: 0, reason_code: null, message: null }))
      .answer("local_routing_get_state", () => status({ service_status: "failed", error_code: "LOCAL_CERTIFICATE_CONFIRMATION_REQUIRED" }));
    const routing = useLocalRouting();
    await routing.setProject("p1", true);
    expect(routing.needsCertificate.value).toBe(true);
    expect(routing.status.value?.service_status).toBe("failed");
  });

  it("offer the certificate repair when the certificate needs confirming", async () => {
    fresh.bridge
      .answer("local_routing_set_service", () => status({ service_status: "failed", error_code: "LOCAL_CERTIFICATE_CONFIRMATION_REQUIRED" }))
      .answer("local_routing_repair_certificate", () => status({ service_status: "ready", certificate_status: "trusted" }));
    const routing = useLocalRouting();
    await routing.setService(true);
    expect(routing.needsCertificate.value).toBe(true);
    await routing.repairCertificate();
    expect(routing.needsCertificate.value).toBe(false);
  });
});
