import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createMemoryHistory, createRouter } from "vue-router";
import NetworkView from "../src/views/NetworkView.vue";
import { useAppStore } from "../src/stores/app";
import { useNetworkStore } from "../src/stores/network";
import type { CaptureSummary } from "../src/ipc/capture_commands";
import { captureSummary } from "./support/capture_summary";
import { snapshot } from "./support/fake_bridge";
import { freshPageEachTest } from "./support/fresh_page";

// A closed Network tab leaves nothing behind: no capture subscription that re-queries the list
// on every new request, and neither the list nor the opened capture's detail held in memory.
// Mounting the component library in jsdom is slow on a busy machine.
describe("network page", { timeout: 30_000 }, () => {
  const fresh = freshPageEachTest();
  let page: CaptureSummary[];
  /** When set, capture_list waits until the test lets it answer. */
  let held: Array<() => void> | null = null;

  beforeEach(async () => {
    page = [captureSummary("c1", { project_id: "p1" }), captureSummary("c2", { project_id: "p1" })];
    held = null;
    fresh.bridge
      .answer("app_get_state", () => snapshot("online"))
      .answer("capture_control_state", () => ({ paused: false, disabled_project_ids: [] }))
      .answer("capture_list", async (args) => {
        if (held !== null) await new Promise<void>((r) => held!.push(r));
        const request = args.request as { limit: number; offset: number };
        return { items: page.slice(0, request.limit), total: page.length, offset: request.offset, limit: request.limit };
      })
      .answer("capture_detail", (args) => ({ record: { capture_id: args.captureId, project_id: "p1" } }));
    await useAppStore().initialize();
  });

  async function opened(): Promise<VueWrapper> {
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: "/network/:projectId?", component: { template: "<div />" } }] });
    await router.push("/network");
    // The table draws a virtual list jsdom cannot measure, and what the table and the detail show
    // is not in question here.
    const wrapper = fresh.keep(mount(NetworkView, { global: { plugins: [router], stubs: { DataTable: true, CaptureDetailPanel: true } }, attachTo: document.body }));
    await flushPromises();
    return wrapper;
  }

  it("lets go of the captures and stops following them once closed", async () => {
    const network = useNetworkStore();
    // The app store follows notifications too.
    const notices = fresh.bridge.listening("vexlin://notification");
    const view = await opened();
    expect(network.items.map((s) => s.capture_id)).toEqual(["c1", "c2"]);
    expect(fresh.bridge.listening("vexlin://capture")).toBe(1);
    await network.open("c1");
    expect(network.detail).not.toBeNull();

    view.unmount();
    await flushPromises();
    expect(fresh.bridge.listening("vexlin://capture")).toBe(0);
    expect(fresh.bridge.listening("vexlin://notification")).toBe(notices);
    expect(network.items).toEqual([]);
    expect(network.detail).toBeNull();
    expect(network.selectedId).toBeNull();
    const lists = fresh.bridge.called("capture_list");
    fresh.bridge.emit("vexlin://capture", { type: "created", summary: captureSummary("c3", { project_id: "p1" }) });
    await flushPromises();
    expect(fresh.bridge.called("capture_list")).toBe(lists);

    // Opened again, it follows the captures afresh.
    page = [captureSummary("c3", { project_id: "p1" }), ...page];
    await opened();
    expect(fresh.bridge.listening("vexlin://capture")).toBe(1);
    expect(network.items.map((s) => s.capture_id)).toEqual(["c3", "c1", "c2"]);
  });

  it("drops a list that answers after the page closed", async () => {
    const network = useNetworkStore();
    const view = await opened();
    held = [];
    const reload = network.reload();
    await flushPromises();
    view.unmount();
    await flushPromises();
    for (const release of held) release();
    await reload;
    await flushPromises();
    expect(network.items).toEqual([]);
  });
});
