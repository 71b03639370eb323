// The status bar's texts, from the agent, realtime and local-routing states.
import type { AgentStatus, IntellectualPropertyNotice, LocalRoutingStatus, RealtimeState } from "../ipc/types";
import type { Tab } from "./tabs";
import { CERTIFICATE_CONFIRMATION_REQUIRED, type LocalRoutingProjectState } from "../ipc/local_routing_commands";
import { AGENT_STATUS_BAR_NAMES, displayName, LOCAL_ROUTING_STATUS_NAMES, REALTIME_PHASE_NAMES } from "../features/display_names";

export function agentLabel(agent: AgentStatus | null | undefined): string {
  return displayName(AGENT_STATUS_BAR_NAMES, agent?.control_state ?? "", () => "Stopped");
}

function two(n: number): string {
  return n.toString().padStart(2, "0");
}

/** Time since the agent became ready as "hh:mm:ss", with "N天 " in front once a day has passed;
 * "--:--:--" unless ready. */
export function agentUptime(agent: AgentStatus | null | undefined, nowMs: number): string {
  const since = agent?.ready_since_at_ms;
  if (agent?.control_state !== "ready" || since === null || since === undefined) return "--:--:--";
  const total = Math.max(0, Math.floor((nowMs - since) / 1000));
  const days = Math.floor(total / 86400);
  const rest = total % 86400;
  const clock = `${two(Math.floor(rest / 3600))}:${two(Math.floor((rest % 3600) / 60))}:${two(rest % 60)}`;
  return days > 0 ? `${days}天 ${clock}` : clock;
}

export function realtimeLabel(state: RealtimeState | null | undefined): string {
  return displayName(REALTIME_PHASE_NAMES, state?.phase ?? "", () => "事件通道离线");
}

export function realtimeTooltip(state: RealtimeState | null | undefined): string {
  if (!state) return "平台事件通道尚未初始化";
  const message = state.message !== null && state.message !== "" ? state.message : realtimeLabel(state);
  return [
    message,
    `本地游标：${state.local_processed_event_id}`,
    `Server ACK：${state.last_server_acked_event_id}`,
    `待刷新领域：${state.pending_refresh_domains}`,
  ].join("\n");
}

export function routingLabel(routing: LocalRoutingStatus | null | undefined): string {
  // A start that waits for the user's certificate confirmation is reported as failed; it is no fault.
  if (routing?.service_status === "failed" && routing.error_code === CERTIFICATE_CONFIRMATION_REQUIRED) {
    return "本机路由 等待安装开发证书";
  }
  const state = displayName(LOCAL_ROUTING_STATUS_NAMES, routing?.service_status ?? "", () => "已关闭");
  if (routing?.service_status !== "ready") return `本机路由 ${state}`;
  const counts =
    routing.eligible_project_count === 0
      ? "没有可本机路由的项目"
      : `${routing.local_project_count}/${routing.eligible_project_count} 个项目本机路由`;
  return `本机路由 ${state} · ${counts}`;
}

/** One project's line beside its local-routing switch: a chosen project that is not routed yet
 * says what the service is doing (waiting for the certificate, a conflict...), never "未启用". */
export function projectRoutingLine(
  project: LocalRoutingProjectState | null,
  service: LocalRoutingStatus | null | undefined,
): string {
  if (project === null) return "正在读取…";
  if (project.active) return `已生效 · ${project.active_hostname_count} 个域名`;
  if (project.message !== null || project.reason_code !== null) return project.message ?? project.reason_code ?? "";
  if (project.preferred_local) return `已选择 · ${routingLabel(service)}`;
  return project.eligible ? "未启用" : "当前不满足本机直达条件";
}

/** The status bar's breadcrumb of the active tab. The toolbox's second part is its open tool
 * session's title, or 全部工具 on its home: its tab's own title would only repeat "工具箱". */
export function breadcrumb(tab: Tab | null, projectName: (id: string) => string | null, toolTitle: string | null = null): string {
  if (tab === null) return "全局工作区";
  const name = tab.project_id !== null ? projectName(tab.project_id) : null;
  switch (tab.kind) {
    case "dashboard":
      return "控制台 / 全局";
    case "network":
      return name !== null ? `Network / ${name}` : "Network / 全部项目";
    case "browser":
      return "浏览器 / V2 能力预览";
    case "ai_collaboration":
      return "AI 协作 / V2 能力预览";
    case "documents":
      return name !== null ? `文档 / ${name}` : "文档 / 全部项目";
    case "project":
      return `项目 / ${name ?? tab.title}`;
    case "toolbox":
      return `工具箱 / ${toolTitle ?? "全部工具"}`;
    default:
      return tab.title;
  }
}

/** The compliance button's tooltip: "title：number" per configured entry. */
export function complianceTooltip(entries: IntellectualPropertyNotice[] | undefined): string {
  const lines = (entries ?? [])
    .filter((e) => e.status !== "unconfigured" && e.number.trim() !== "")
    .map((e) => `${e.title}：${e.number}`);
  return lines.length > 0 ? lines.join("\n") : "查看知识产权与合规信息";
}
