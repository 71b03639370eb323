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

/** A request's origin as the list names it: a replay by the way it went (本机重放, 经公网重放). */
export function requestOriginName(origin: RequestOrigin | string | null | undefined, route: ExecutionRoute | string | null | undefined): string {
  if (origin === "NETWORK_REPLAY") {
    if (route === "LOCAL_DIRECT" || route === "LOCAL_SAME_DOMAIN") return "本机重放";
    if (route === "VURU_PUBLIC") return "经公网重放";
  }
  return displayName(REQUEST_ORIGIN_NAMES, origin);
}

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

/** Account security events by the service's event code. */
export const SECURITY_EVENT_NAMES: NameTable<string> = {
  NEW_DEVICE_LOGIN: "新设备登录",
  LOGIN_SUCCEEDED: "登录成功",
  LOGIN_FAILED: "登录失败",
  PASSWORD_CHANGED: "密码已修改",
  PASSWORD_RESET: "密码已重置",
  PHONE_BOUND: "已绑定手机号",
  PHONE_CHANGED: "手机号已更换",
  SESSION_REVOKED: "会话已失效",
  DEVICE_REVOKED: "设备已撤销信任",
  DEVICE_PURGED: "设备已清除",
};

/** Why a device, security or activation event happened, by the service's reason code. */
export const EVENT_REASON_NAMES: NameTable<string> = {
  NEW_DEVICE: "新设备",
  USER_ACTION: "用户操作",
  DEVICE_REGISTERED: "设备已注册",
  DEVICE_RENAMED: "设备已改名",
  DEVICE_REVOKED: "设备已撤销信任",
  DEVICE_PURGED: "设备已清除",
  DEVICE_LOGGED_OUT: "设备已下线",
  USER_ACTIVATED: "用户激活",
  USER_STOPPED: "用户停止",
  TAKEOVER: "设备接管",
};

/** A security event's risk level. */
export const RISK_LEVEL_NAMES: NameTable<number> = { 1: "低风险", 2: "中风险", 3: "高风险" };

/** The kinds of WebSocket frame the inspector records. */
export const WS_FRAME_TYPE_NAMES: NameTable<string> = {
  TEXT: "文本帧",
  BINARY: "二进制帧",
  PING: "Ping",
  PONG: "Pong",
  UNSPECIFIED: "未知帧",
};

/** The agent's control state on the pages. */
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

/** The agent's control state in the status bar, after "Agent"; any other state is "Stopped". */
export const AGENT_STATUS_BAR_NAMES: NameTable<"ready" | "connecting" | "reconnecting" | "connected" | "terminated"> = {
  ready: "Ready",
  connecting: "Connecting",
  reconnecting: "Reconnecting",
  connected: "Connected",
  terminated: "Terminated",
};

/** The phases of the platform's event channel; any other phase is "事件通道离线". */
export const REALTIME_PHASE_NAMES: NameTable<
  "ready" | "requesting_ticket" | "connecting" | "waiting_hello" | "resuming" | "reconnect_wait" | "authentication_rejected" | "protocol_rejected"
> = {
  ready: "事件通道在线",
  requesting_ticket: "事件通道连接中",
  connecting: "事件通道连接中",
  waiting_hello: "事件通道握手中",
  resuming: "事件恢复中",
  reconnect_wait: "等待事件重连",
  authentication_rejected: "事件认证失效",
  protocol_rejected: "事件协议异常",
};

/** The local-routing service, after "本机路由"; any other state is "已关闭". */
export const LOCAL_ROUTING_STATUS_NAMES: NameTable<"ready" | "starting" | "conflict" | "blocked_by_policy" | "failed"> = {
  ready: "已启用",
  starting: "正在启动",
  conflict: "冲突",
  blocked_by_policy: "组织策略阻止",
  failed: "服务异常",
};

/** The client update's states, as the update dialog's title; any other is "客户端更新". */
export const UPDATE_STATUS_NAMES: NameTable<
  "available" | "downloading" | "ready_to_install" | "installing" | "checking" | "up_to_date" | "not_configured" | "error" | "idle"
> = {
  available: "发现新版本",
  downloading: "正在下载更新",
  ready_to_install: "更新已下载，准备安装",
  installing: "正在安装更新",
  checking: "正在检查新版本",
  up_to_date: "当前已是最新版本",
  not_configured: "未配置更新源",
  error: "更新失败",
  idle: "客户端更新",
};

/** A webhook inbox receives while its status is 1; any other status is shown as stopped. */
export const WEBHOOK_INBOX_STATUS_NAMES: NameTable<1 | 2> = { 1: "接收中", 2: "已停用" };

export const IP_ACCESS_MODE_NAMES: NameTable<1 | 2 | 3> = { 1: "不限制", 2: "仅允许名单", 3: "拒绝名单" };

/** An IP rule allows (1) or denies (2); any other type is shown as allowing. */
export const IP_RULE_TYPE_NAMES: NameTable<1 | 2> = { 1: "允许", 2: "拒绝" };

/** The usage channels, "all" for every channel together. */
export const USAGE_CHANNEL_NAMES: NameTable<"all" | "http" | "websocket" | "webhook_inbox" | "document_portal"> = {
  all: "全部通道",
  http: "HTTP",
  websocket: "WebSocket",
  webhook_inbox: "Webhook 收件箱",
  document_portal: "文档门户",
};

/** The profile's gender, 0 when not set. */
export const GENDER_NAMES: NameTable<0 | 1 | 2> = { 0: "未设置", 1: "男", 2: "女" };

/** A JWT's validity at the time it was read. */
export const JWT_STATUS_NAMES: NameTable<"active" | "expired" | "not_yet_valid"> = {
  active: "有效",
  expired: "已过期",
  not_yet_valid: "尚未生效",
};

/** Where the exchange-rate tool's rates came from. */
export const EXCHANGE_RATE_CACHE_NAMES: NameTable<"local_cache" | "server_refreshed" | "stale_local_cache"> = {
  local_cache: "本地缓存",
  server_refreshed: "已从服务刷新",
  stale_local_cache: "本地缓存（已过期）",
};

/** The value's name in its table; a value the table does not know is shown as given, or as
 * `unknown` writes it ("" for none). */
export function displayName<K extends string | number>(
  table: NameTable<K>,
  value: K | string | number | null | undefined,
  unknown: (value: string | number) => string = String,
): string {
  if (value === null || value === undefined) return "";
  return Object.prototype.hasOwnProperty.call(table, value) ? (table as Record<string | number, string>)[value] : unknown(value);
}

/** Select options for every value of a table, after an "all" entry (value "") when one is named. */
export function nameOptions<K extends string>(table: NameTable<K>, all?: string): Array<{ label: string; value: K | "" }> {
  const options = (Object.keys(table) as K[]).map((value) => ({ label: table[value], value: value as K | "" }));
  return all === undefined ? options : [{ label: all, value: "" }, ...options];
}

/** Select options for the numeric codes of a table, in ascending order. */
export function codeOptions<K extends number>(table: NameTable<K>): Array<{ label: string; value: K }> {
  return (Object.keys(table) as string[]).map((key) => ({ label: table[Number(key) as K], value: Number(key) as K }));
}

/** The agent's state for the pages. */
export function agentStateName(agent: AgentStatus | null | undefined): string {
  return displayName(AGENT_STATE_NAMES, agent?.control_state ?? "", () => AGENT_STATE_NAMES.stopped);
}
