import { describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import WebSocketInspectorPanel from "../src/components/network/WebSocketInspectorPanel.vue";
import type { InspectorDetail, InspectorSession } from "../src/ipc/inspector_commands";
import { encodeBase64Text } from "../src/features/response_view";
import { freshPageEachTest } from "./support/fresh_page";
import { ANY_STEERING, STEERING, STEERING_DRAWN, STEERING_HEADER_DRAWN } from "./support/direction_controls";

const session: InspectorSession = {
  websocket_id: "w1",
  request_id: "r1",
  project_id: "p1",
  domain_id: "d1",
  status: "closed",
  public_scheme: "wss",
  public_host: "chat.vuru.test",
  public_path_and_query: `/ws?room=${STEERING}`,
  upstream_path_and_query: "/ws",
  source_ip: "203.0.113.9",
  request_origin: "EXTERNAL_REQUEST",
  opened_at: "2030-01-01T00:00:00Z",
  closed_at: "2030-01-01T00:00:01Z",
  close_code: 1000,
  close_reason: STEERING,
  frame_count: 2,
  upstream_bytes: 10,
  downstream_bytes: 10,
  error_code: null,
};

const frame = (sequence: number, text: string | null, payload: string) => ({
  sequence,
  direction: "public_to_local" as const,
  frame_type: "text",
  occurred_at: "2030-01-01T00:00:00Z",
  payload_size: payload.length,
  payload_base64: encodeBase64Text(payload),
  text_preview: text,
  truncated: false,
});

const fresh = freshPageEachTest();

// A frame's text, the address and the close reason come from the peers of the connection.
describe("WebSocket inspector", { timeout: 30_000 }, () => {
  it("draws direction and control characters in frames, headers and the close reason instead of obeying them", async () => {
    const detail: InspectorDetail = {
      summary: session,
      request_headers: [{ name: "X-Room", value: STEERING, redacted: false }],
      response_headers: [{ name: "Sec-WebSocket-Protocol", value: `chat${STEERING}`, redacted: false }],
      frames: [frame(1, STEERING, STEERING), frame(2, null, STEERING)],
    };
    fresh.bridge
      .answer("websocket_inspector_list", () => ({ items: [session], total: 1, offset: 0, limit: 200, enabled: true, max_frame_records: 100, max_memory_bytes: 1, estimated_memory_bytes: 0 }))
      .answer("websocket_inspector_detail", () => detail);
    const wrapper = mount(WebSocketInspectorPanel, { props: { projectId: "p1" }, attachTo: document.body });
    await flushPromises();
    expect(wrapper.get('[data-test="ws-session"]').text()).toContain(`chat.vuru.test/ws?room=${STEERING_DRAWN}`);
    await wrapper.get('[data-test="ws-session"]').trigger("click");
    await flushPromises();
    expect(wrapper.findAll('[data-test="frame-payload"]').map((p) => p.text())).toEqual([STEERING_DRAWN, STEERING_DRAWN]);
    // The handshake's headers by the header rule, as in a capture's detail, each side noted.
    expect(wrapper.get('[data-test="ws-request-headers"]').text()).toBe(`X-Room: ${STEERING_HEADER_DRAWN}`);
    expect(wrapper.get('[data-test="ws-response-headers"]').text()).toBe(`Sec-WebSocket-Protocol: chat${STEERING_HEADER_DRAWN}`);
    expect(wrapper.findAll('[data-test$="headers-escaped"]').length).toBe(2);
    expect(wrapper.text()).toContain(`关闭 1000 ${STEERING_DRAWN}`);
    expect(wrapper.text()).not.toMatch(ANY_STEERING);
    wrapper.unmount();
  });
});
