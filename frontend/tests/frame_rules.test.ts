import { describe, expect, it } from "vitest";
import { contextMenuEntries } from "../src/frame/context_menu";
import { devtoolsKey, frameShortcut, type KeyLike } from "../src/frame/keyboard";
import { agentLabel, agentUptime, breadcrumb, complianceTooltip, projectRoutingLine, realtimeLabel, routingLabel } from "../src/frame/status";
import { guardRedirect } from "../src/router";
import type { AgentStatus } from "../src/ipc/types";

function key(k: string, mods: Partial<KeyLike> = {}): KeyLike {
  return { key: k, code: k.length === 1 ? `Key${k.toUpperCase()}` : k, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, repeat: false, ...mods };
}

function agent(control_state: string, ready_since_at_ms: number | null = null): AgentStatus {
  return {
    phase: "running",
    control_state,
    connection_id: null,
    expected_config_revision: null,
    applied_config_revision: null,
    http_registered_workers: 0,
    websocket_registered_workers: 0,
    ready_since_at_ms,
    last_error: null,
  };
}

describe("route guard", () => {
  it.each([
    [{ isPublic: false, initialized: false, mode: "anonymous", status: "anonymous" }, null],
    [{ isPublic: false, initialized: true, mode: null, status: null }, null],
    [{ isPublic: false, initialized: true, mode: "anonymous", status: "initializing" }, null],
    [{ isPublic: false, initialized: true, mode: "anonymous", status: "anonymous" }, "/login"],
    [{ isPublic: false, initialized: true, mode: "expired", status: "authentication_expired" }, "/login"],
    [{ isPublic: true, initialized: true, mode: "online", status: "online_authenticated" }, "/dashboard"],
    [{ isPublic: true, initialized: true, mode: "anonymous", status: "anonymous" }, null],
    [{ isPublic: false, initialized: true, mode: "online", status: "online_authenticated" }, null],
  ])("%o -> %s", (input, expected) => expect(guardRedirect(input)).toBe(expected));
});

describe("keys", () => {
  it.each([
    [key("F12"), "open"],
    [key("I", { ctrlKey: true, shiftKey: true }), "open"],
    [key("J", { ctrlKey: true, shiftKey: true }), "swallow"],
    [key("C", { ctrlKey: true, shiftKey: true }), "swallow"],
    [key("I", { metaKey: true, altKey: true }), "open"],
    [key("J", { metaKey: true, altKey: true }), "swallow"],
    [key("I", { ctrlKey: true }), null],
    [key("c", { ctrlKey: true }), null],
  ])("%o -> %s", (event, expected) => expect(devtoolsKey(event)).toBe(expected));

  it.each([
    [key("K", { ctrlKey: true, shiftKey: true }), "quick-tools"],
    [key("H", { ctrlKey: true, shiftKey: true }), "hide-window"],
    [{ ...key(","), code: "Comma", ctrlKey: true }, "settings"],
    [key("K", { ctrlKey: true, shiftKey: true, repeat: true }), null],
    [key("K", { shiftKey: true }), null],
    [{ ...key("w"), code: "KeyW", ctrlKey: true }, "close-tab"],
    [{ ...key("W"), code: "KeyW", ctrlKey: true, shiftKey: true }, null],
    [{ ...key("w"), code: "KeyW", ctrlKey: true, repeat: true }, null],
    [{ ...key("Tab"), code: "Tab", ctrlKey: true }, "next-tab"],
    [{ ...key("Tab"), code: "Tab", ctrlKey: true, shiftKey: true }, "previous-tab"],
    // WebKitGTK names Shift+Tab (GTK's ISO_Left_Tab) by its key code only.
    [{ ...key("Unidentified"), code: "Tab", ctrlKey: true, shiftKey: true }, "previous-tab"],
    [{ ...key("Tab"), code: "Tab" }, null],
    [{ ...key("Tab"), code: "Tab", ctrlKey: true, altKey: true }, null],
  ])("%o -> %s", (event, expected) => expect(frameShortcut(event)).toBe(expected));
});

describe("status bar", () => {
  it.each([
    ["ready", "Ready"],
    ["connecting", "Connecting"],
    ["terminated", "Terminated"],
    ["Ready", "Stopped"],
    ["", "Stopped"],
    ["constructor", "Stopped"],
  ])("agent %s -> %s", (s, label) => expect(agentLabel(agent(s))).toBe(label));

  it("shows the uptime while ready, with days once a day has passed", () => {
    const start = 1_000_000;
    expect(agentUptime(agent("ready", start), start + 3_723_000)).toBe("01:02:03");
    expect(agentUptime(agent("ready", start), start + 90_061_000)).toBe("1天 01:01:01");
    expect(agentUptime(agent("connected", start), start + 5000)).toBe("--:--:--");
    expect(agentUptime(agent("ready", null), start)).toBe("--:--:--");
  });

  const project = (over: Record<string, unknown>) =>
    ({ project_id: "p1", preferred_local: false, eligible: true, active: false, active_hostname_count: 0, reason_code: null, message: null, ...over }) as never;
  const waiting = { service_status: "failed", error_code: "LOCAL_CERTIFICATE_CONFIRMATION_REQUIRED" } as never;
  it.each([
    ["not read yet", null, null, "正在读取…"],
    ["routed", project({ preferred_local: true, active: true, active_hostname_count: 2 }), null, "已生效 · 2 个域名"],
    ["not eligible", project({ eligible: false, reason_code: "ACTIVE_DOMAIN_REQUIRED", message: "项目没有可用的平台域名" }), null, "项目没有可用的平台域名"],
    // Switched on while the service waits for the certificate: the row says so, not "未启用".
    ["chosen, the service waiting for the certificate", project({ preferred_local: true }), waiting, "已选择 · 本机路由 等待安装开发证书"],
    ["chosen, the service off", project({ preferred_local: true }), null, "已选择 · 本机路由 已关闭"],
    ["not chosen while the service waits", project({}), waiting, "未启用"],
    ["not chosen, not eligible without a reason", project({ eligible: false }), null, "当前不满足本机直达条件"],
  ])("a project's routing line: %s", (_name, state, service, line) => {
    expect(projectRoutingLine(state, service)).toBe(line);
  });

  it("names the realtime phase and the routing status", () => {
    expect(realtimeLabel(null)).toBe("事件通道离线");
    expect(realtimeLabel({ phase: "requesting_ticket" } as never)).toBe("事件通道连接中");
    expect(routingLabel({ service_status: "ready", local_project_count: 2, eligible_project_count: 5 } as never)).toBe("本机路由 已启用 · 2/5 个项目本机路由");
    expect(routingLabel({ service_status: "ready", local_project_count: 0, eligible_project_count: 0 } as never)).toBe("本机路由 已启用 · 没有可本机路由的项目");
    // Waiting for the user to install the certificate is reported as failed by the native side.
    expect(routingLabel({ service_status: "failed", error_code: "LOCAL_CERTIFICATE_CONFIRMATION_REQUIRED" } as never)).toBe("本机路由 等待安装开发证书");
    expect(routingLabel({ service_status: "failed", error_code: "LOCAL_ROUTING_START_FAILED" } as never)).toBe("本机路由 服务异常");
    expect(routingLabel(null)).toBe("本机路由 已关闭");
    expect(routingLabel({ service_status: "blocked_by_policy", local_project_count: 2, eligible_project_count: 5 } as never)).toBe("本机路由 组织策略阻止");
    // A state named like an object's own members is still an unknown state.
    expect(routingLabel({ service_status: "toString" } as never)).toBe("本机路由 已关闭");
    expect(realtimeLabel({ phase: "constructor" } as never)).toBe("事件通道离线");
  });

  it("builds the breadcrumb by tab kind", () => {
    const name = (id: string) => (id === "p1" ? "Shop" : null);
    const tab = (kind: string, project_id: string | null = null, title = "T") => ({ id: "x", title, route: "/", kind, closable: true, project_id });
    expect(breadcrumb(null, name)).toBe("全局工作区");
    expect(breadcrumb(tab("network", "p1"), name)).toBe("Network / Shop");
    expect(breadcrumb(tab("network"), name)).toBe("Network / 全部项目");
    // The toolbox's second part names the open tool session, or the toolbox's home.
    expect(breadcrumb(tab("toolbox", null, "工具箱"), name)).toBe("工具箱 / 全部工具");
    expect(breadcrumb(tab("toolbox", null, "工具箱"), name, "Base64 编解码 #2")).toBe("工具箱 / Base64 编解码 #2");
    expect(breadcrumb(tab("settings", null, "设置"), name)).toBe("设置");
  });

  it("lists only configured compliance entries", () => {
    const entry = (title: string, status: string, number: string) => ({ id: title, kind: "k", display_name: "", description: "", title, short_label: "", status, number });
    expect(complianceTooltip([entry("软著", "registered", "2024SR1"), entry("商标", "unconfigured", "1"), entry("专利", "pending", " ")])).toBe("软著：2024SR1");
    expect(complianceTooltip([])).toBe("查看知识产权与合规信息");
  });
});

describe("context menu", () => {
  const base = { editable: false, hasSelection: false, signedIn: true, onPublicPage: false, activeClosable: false, otherClosable: false, anyClosable: false };

  it("offers editing in fields, copy for a selection and the tab actions elsewhere", () => {
    const editing = contextMenuEntries({ ...base, editable: true });
    expect(editing.map((e) => e.label)).toEqual(["撤销", "重做", "剪切", "复制", "粘贴", "全选"]);
    expect(editing.filter((e) => e.disabled).map((e) => e.key)).toEqual(["cut", "copy"]);
    expect(contextMenuEntries({ ...base, hasSelection: true }).map((e) => e.label)).toEqual(["复制"]);
    const tabs = contextMenuEntries({ ...base, otherClosable: true, anyClosable: true });
    expect(tabs.map((e) => [e.label, e.disabled ?? false])).toEqual([
      ["刷新当前选项卡", false],
      ["关闭当前选项卡", true],
      ["关闭其他选项卡", false],
      ["关闭所有选项卡", false],
      ["打开开发者工具", false],
    ]);
    expect(contextMenuEntries({ ...base, signedIn: false })).toEqual([]);
    expect(contextMenuEntries({ ...base, onPublicPage: true })).toEqual([]);
  });
});
