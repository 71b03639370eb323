import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import WebSocketInspectorPanel from "../src/components/network/WebSocketInspectorPanel.vue";
import type { InspectorSession } from "../src/ipc/inspector_commands";
import { FakeBridge } from "./support/fake_bridge";

const session = (id: string, opened_at: string, source_ip: string): InspectorSession => ({
  websocket_id: id,
  request_id: `r-${id}`,
  project_id: "p1",
  domain_id: "d1",
  status: "active",
  public_scheme: "wss",
  public_host: "orders.vuru.test",
  public_path_and_query: "/ws",
  upstream_path_and_query: "/ws",
  source_ip,
  request_origin: "EXTERNAL_REQUEST",
  opened_at,
  closed_at: null,
  close_code: null,
  close_reason: null,
  frame_count: 0,
  upstream_bytes: 0,
  downstream_bytes: 0,
  error_code: null,
});

// Mounting the component library in jsdom is slow on a busy machine.
describe("the WebSocket session list", { timeout: 30_000 }, () => {
  let bridge: FakeBridge;
  let wrapper: VueWrapper | null = null;
  beforeEach(() => {
    setActivePinia(createPinia());
    bridge = new FakeBridge().answer("websocket_inspector_list", () => ({
      items: [session("w2", "2026-12-01T08:00:05Z", "203.0.113.9"), session("w1", "2026-12-01T08:00:01Z", "203.0.113.7")],
      total: 2,
      offset: 0,
      limit: 200,
      enabled: true,
      max_frame_records: 100,
      max_memory_bytes: 1,
      estimated_memory_bytes: 0,
    }));
  });
  afterEach(() => {
    wrapper?.unmount();
    wrapper = null;
    bridge.remove();
  });

  it("tells two sessions of the same address apart by when and where they came from", async () => {
    wrapper = mount(WebSocketInspectorPanel, { props: { projectId: null } });
    await flushPromises();
    const lines = wrapper.findAll('[data-test="ws-session"]').map((s) => s.text());
    expect(lines).toHaveLength(2);
    expect(lines[0]).not.toBe(lines[1]);
    const opened = wrapper.findAll('[data-test="ws-session-opened"]').map((s) => s.text());
    expect(opened[0]).toContain("203.0.113.9");
    expect(opened[1]).toContain("203.0.113.7");
    expect(opened[0]).toMatch(/\d{2}:\d{2}:05/);
  });

  it.each([
    ["WEBSOCKET_INSPECTOR_EVENTS_LAGGED", 1],
    ["EVENT_STREAM_LAGGED", 1],
    ["CONTROL_EVENTS_LAGGED", 0],
  ])("reads the list again after %s", async (code, reads) => {
    wrapper = mount(WebSocketInspectorPanel, { props: { projectId: null } });
    await flushPromises();
    const lists = () => bridge.calls.filter((c) => c.command === "websocket_inspector_list").length;
    const before = lists();
    bridge.emit("vexlin://notification", { level: "warning", code, message: "x" });
    await flushPromises();
    expect(lists() - before).toBe(reads);
  });
});
