import { describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import {
  agentStateName,
  codeOptions,
  displayName,
  DOMAIN_STATUS_NAMES,
  EXECUTION_ROUTE_NAMES,
  IP_ACCESS_MODE_NAMES,
  nameOptions,
  REQUEST_ORIGIN_NAMES,
  requestOriginName,
} from "../src/features/display_names";
import CaptureDetailPanel from "../src/components/network/CaptureDetailPanel.vue";
import type { AgentStatus } from "../src/ipc/types";
import { captureDetail } from "./support/capture_detail";
import { freshPageEachTest } from "./support/fresh_page";

describe("display names", () => {
  it.each([
    ["a known value", REQUEST_ORIGIN_NAMES, "EXTERNAL_REQUEST", undefined, "外部请求"],
    ["a route", EXECUTION_ROUTE_NAMES, "VURU_PUBLIC", undefined, "经 Vuru 公网"],
    ["a numeric value", DOMAIN_STATUS_NAMES, 2, undefined, "可用"],
    ["a value the table does not know, as given", REQUEST_ORIGIN_NAMES, "SOMETHING_NEW", undefined, "SOMETHING_NEW"],
    ["an unknown number in its page's words", DOMAIN_STATUS_NAMES, 9, (v: string | number) => `状态 ${v}`, "状态 9"],
    ["nothing", REQUEST_ORIGIN_NAMES, null, undefined, ""],
    ["a value named like an object's member, as given", REQUEST_ORIGIN_NAMES, "constructor", undefined, "constructor"],
    ["a code named like an object's member, in its page's words", DOMAIN_STATUS_NAMES, "__proto__", (v: string | number) => `状态 ${v}`, "状态 __proto__"],
  ] as const)("%s", (_case, table, value, unknown, text) => {
    expect(displayName(table as Record<string | number, string>, value, unknown)).toBe(text);
  });

  it("builds a filter's options from the same table, the 'all' entry first", () => {
    expect(nameOptions(EXECUTION_ROUTE_NAMES, "全部链路")).toEqual([
      { label: "全部链路", value: "" },
      { label: "经 Vuru 公网", value: "VURU_PUBLIC" },
      { label: "本机直连", value: "LOCAL_DIRECT" },
      { label: "本机同域", value: "LOCAL_SAME_DOMAIN" },
    ]);
    expect(nameOptions(REQUEST_ORIGIN_NAMES).map((o) => o.label)).toEqual(Object.values(REQUEST_ORIGIN_NAMES));
    expect(codeOptions(IP_ACCESS_MODE_NAMES)).toEqual([
      { label: "不限制", value: 1 },
      { label: "仅允许名单", value: 2 },
      { label: "拒绝名单", value: 3 },
    ]);
  });

  it.each([
    ["ready", "就绪"],
    ["connecting", "连接中"],
    ["reconnecting", "重新连接中"],
    ["connected", "已连接"],
    ["terminated", "已终止"],
    ["idle", "已停止"],
    ["", "已停止"],
    ["constructor", "已停止"],
  ])("names the agent state %j %s on the pages", (state, text) => {
    expect(agentStateName({ control_state: state } as AgentStatus)).toBe(text);
  });
});

describe("the capture detail", { timeout: 30_000 }, () => {
  freshPageEachTest();

  it("names its route, origin and status in words, not as codes", () => {
    const detail = captureDetail({ status: "failed", status_code: null }, { query_string: "" });
    const wrapper = mount(CaptureDetailPanel, { props: { detail }, attachTo: document.body });
    const text = wrapper.text();
    expect(text).toContain("经 Vuru 公网 · 外部请求");
    expect(text).toContain("失败");
    for (const code of ["VURU_PUBLIC", "EXTERNAL_REQUEST", "failed"]) expect(text).not.toContain(code);
    wrapper.unmount();
  });
});

describe("a replay named by the way it went", () => {
  it.each([
    ["NETWORK_REPLAY", "LOCAL_DIRECT", "本机重放"],
    ["NETWORK_REPLAY", "VURU_PUBLIC", "经公网重放"],
    ["NETWORK_REPLAY", null, "重放"],
    ["EXTERNAL_REQUEST", "VURU_PUBLIC", "外部请求"],
    ["WEBHOOK_REPLAY", "LOCAL_DIRECT", "Webhook 重放"],
  ])("%s by %s", (origin, route, name) => expect(requestOriginName(origin, route)).toBe(name));
});
