import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import WebSocketInspectorPanel from "../src/components/network/WebSocketInspectorPanel.vue";
import type { InspectorSession } from "../src/ipc/inspector_commands";
import { freshPageEachTest } from "./support/fresh_page";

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
  const fresh = freshPageEachTest();
  beforeEach(() => {
    fresh.bridge.answer("websocket_inspector_list", () => ({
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

  it("tells two sessions of the same address apart by when and where they came from", async () => {
    const wrapper = fresh.keep(mount(WebSocketInspectorPanel, { props: { projectId: null } }));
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
    fresh.keep(mount(WebSocketInspectorPanel, { props: { projectId: null } }));
    await flushPromises();
    const lists = () => fresh.bridge.calls.filter((c) => c.command === "websocket_inspector_list").length;
    const before = lists();
    fresh.bridge.emit("vexlin://notification", { level: "warning", code, message: "x" });
    await flushPromises();
    expect(lists() - before).toBe(reads);
  });

  it("reads a busy session's detail and the list a few times a second, the last read after the last frame", async () => {
    vi.useFakeTimers();
    try {
      let frames = 0;
      const seen: number[] = [];
      fresh.bridge.answer("websocket_inspector_detail", (args) => (seen.push(frames), {
        summary: { ...session(args.websocketId as string, "2026-12-01T08:00:05Z", "203.0.113.9"), frame_count: frames },
        request_headers: [],
        frames: [],
      }));
      const wrapper = fresh.keep(mount(WebSocketInspectorPanel, { props: { projectId: null } }));
      await flushPromises();
      await wrapper.findAll('[data-test="ws-session"]')[0].trigger("click");
      await flushPromises();
      const reads = (command: string) => fresh.bridge.called(command);
      const detailsBefore = reads("websocket_inspector_detail");
      const listsBefore = reads("websocket_inspector_list");
      // 100 frames a second for 2 seconds, each sending a change of the selected session.
      for (let i = 0; i < 200; i++) {
        frames += 1;
        fresh.bridge.emit("vexlin://websocket-inspector", { type: "changed", websocket_id: "w2", project_id: "p1" });
        await vi.advanceTimersByTimeAsync(10);
      }
      await vi.advanceTimersByTimeAsync(1000);
      const details = reads("websocket_inspector_detail") - detailsBefore;
      const lists = reads("websocket_inspector_list") - listsBefore;
      expect(details).toBeGreaterThanOrEqual(2);
      expect(details).toBeLessThanOrEqual(6);
      expect(lists).toBeLessThanOrEqual(6);
      // The last read saw the last frame.
      expect(seen[seen.length - 1]).toBe(200);
      expect(wrapper.find('[data-test="ws-detail"]').text()).toContain("orders.vuru.test");
      // Changes of another session read no detail.
      const settled = reads("websocket_inspector_detail");
      fresh.bridge.emit("vexlin://websocket-inspector", { type: "changed", websocket_id: "w1", project_id: "p1" });
      await vi.advanceTimersByTimeAsync(1000);
      expect(reads("websocket_inspector_detail")).toBe(settled);
    } finally {
      vi.useRealTimers();
    }
  });
});
