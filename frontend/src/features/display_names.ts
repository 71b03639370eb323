// The Chinese names the window shows for the values of each enum; one table per enum, used by
// every page, filter and detail that shows one. A value missing from its table is shown as given.
import type { ExecutionRoute, ExecutionStatus, RequestOrigin } from "../ipc/capture_commands";
import type { InspectorStatus } from "../ipc/inspector_commands";
import type { AgentStatus } from "../ipc/types";

export type NameTable<K extends string | number> = Readonly<Record<K, string>>;

export const EXECUTION_ROUTE_NAMES: NameTable<ExecutionRoute> = {
  VURU_PUBLIC: "经 Vuru 公网",
  LOCAL_DIRECT: "本机直连",
  LOCAL_SAME_DOMAIN: "本机同域",
};

export const REQUEST_ORIGIN_NAMES: NameTable<RequestOrigin> = {
  EXTERNAL_REQUEST: "外部请求",
  NETWORK_COMPOSER: "请求编辑器",
  NETWORK_REPLAY: "重放",
  DOCUMENT_COMPOSER: "文档调试",
  WEBHOOK_REPLAY: "Webhook 重放",
};

/** The kinds of document an import reads. */
export const IMPORT_SOURCE_NAMES: NameTable<string> = {
  open_api30: "OpenAPI",
  open_api31: "OpenAPI",
  swagger20: "Swagger",
};

export const IMPORT_FORMAT_NAMES: NameTable<string> = { json: "JSON 文件", yaml: "YAML 文件" };

/** The states of the development root certificate local routing uses. */
export const CERTIFICATE_STATUS_NAMES: NameTable<string> = { missing: "未安装", ready: "已信任", invalid: "无效" };

export const EXECUTION_STATUS_NAMES: NameTable<ExecutionStatus> = {
  in_progress: "进行中",
  completed: "已完成",
  failed: "失败",
  cancelled: "已取消",
};

export const INSPECTOR_STATUS_NAMES: NameTable<InspectorStatus> = {
  opening: "连接中",
  active: "活动",
  closed: "已关闭",
  failed: "失败",
};

/** The agent's control state on the pages (the status bar keeps its own short labels). */
export const AGENT_STATE_NAMES: NameTable<"ready" | "connecting" | "reconnecting" | "connected" | "terminated" | "stopped"> = {
  ready: "就绪",
  connecting: "连接中",
  reconnecting: "重新连接中",
  connected: "已连接",
  terminated: "已终止",
  stopped: "已停止",
};

export const DOMAIN_STATUS_NAMES: NameTable<1 | 2 | 3 | 4 | 5 | 6> = {
  1: "待验证",
  2: "可用",
  3: "已停用",
  4: "隔离中",
  5: "已封禁",
  6: "已释放",
};

export const ACTIVATION_EVENT_NAMES: NameTable<1 | 2 | 3 | 4> = { 1: "激活", 2: "接管", 3: "停止", 4: "失败" };

export const DEVICE_STATUS_NAMES: NameTable<1 | 2 | 3> = { 1: "正常", 2: "已撤销信任", 3: "已清除" };

export const DIAGNOSTIC_STATUS_NAMES: NameTable<"passed" | "warning" | "failed" | "skipped"> = {
  passed: "通过",
  warning: "警告",
  failed: "失败",
  skipped: "跳过",
};

/** The value's name in its table; a value the table does not know is shown as given, or as
 * `unknown` writes it ("" for none). */
export function displayName<K extends string | number>(
  table: NameTable<K>,
  value: K | string | number | null | undefined,
  unknown: (value: string | number) => string = String,
): string {
  if (value === null || value === undefined) return "";
  return (table as Record<string | number, string>)[value] ?? unknown(value);
}

/** Select options for every value of a table, after an "all" entry (value "") when one is named. */
export function nameOptions<K extends string>(table: NameTable<K>, all?: string): Array<{ label: string; value: K | "" }> {
  const options = (Object.keys(table) as K[]).map((value) => ({ label: table[value], value: value as K | "" }));
  return all === undefined ? options : [{ label: all, value: "" }, ...options];
}

/** The agent's state for the pages. */
export function agentStateName(agent: AgentStatus | null | undefined): string {
  const state = agent?.control_state ?? "";
  return state in AGENT_STATE_NAMES && state !== "stopped" ? AGENT_STATE_NAMES[state as keyof typeof AGENT_STATE_NAMES] : AGENT_STATE_NAMES.stopped;
}
