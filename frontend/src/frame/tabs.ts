// Tabs derived from routes: one tab per page (and per project for the project-bound pages).

export interface Tab {
  id: string;
  title: string;
  route: string;
  kind: string;
  closable: boolean;
  project_id: string | null;
}

/** The parts of a route that decide its tab. */
export interface RouteLike {
  name: string | symbol | null | undefined;
  fullPath: string;
  params: Record<string, string | string[] | undefined>;
}

export const DASHBOARD_TAB: Tab = {
  id: "dashboard",
  title: "控制台",
  route: "/dashboard",
  kind: "dashboard",
  closable: false,
  project_id: null,
};

const SIMPLE_TABS: Record<string, { title: string; kind: string }> = {
  "project-create": { title: "新建项目", kind: "create_project" },
  projects: { title: "项目", kind: "projects" },
  browser: { title: "浏览器", kind: "browser" },
  "ai-collaboration": { title: "AI 协作", kind: "ai_collaboration" },
  devices: { title: "设备", kind: "devices" },
  "account-security": { title: "账号与安全", kind: "account_security" },
  settings: { title: "设置", kind: "settings" },
  changelog: { title: "更新日志", kind: "changelog" },
  notifications: { title: "通知", kind: "notifications" },
  about: { title: "关于", kind: "about" },
  toolbox: { title: "工具箱", kind: "toolbox" },
  me: { title: "我的", kind: "me" },
};

// The pages shown for every project, or for one: that one's tab is "<prefix>:<project id>" and is
// titled "<project> · <title>".
const PROJECT_PAGE_TABS: Record<string, { title: string; kind: string; projectPrefix: string }> = {
  network: { title: "Network", kind: "network", projectPrefix: "network" },
  documents: { title: "文档", kind: "documents", projectPrefix: "document" },
};

/** A project id from the route, trimmed; empty counts as none. */
export function routeProjectId(params: RouteLike["params"]): string | null {
  const raw = params.projectId;
  const value = Array.isArray(raw) ? raw[0] : raw;
  const trimmed = (value ?? "").trim();
  return trimmed === "" ? null : trimmed;
}

/** The tab a route shows, or null for routes without one (the public pages). `projectName`
 * looks a project's name up in the current project tree. */
export function tabForRoute(route: RouteLike, projectName: (id: string) => string | null): Tab | null {
  const name = typeof route.name === "string" ? route.name : null;
  if (name === null) return null;
  const base = { route: route.fullPath, closable: true, project_id: null as string | null };
  if (name === "dashboard") return { ...DASHBOARD_TAB, route: route.fullPath };
  const simple = SIMPLE_TABS[name];
  if (simple !== undefined) return { ...base, id: name, ...simple };
  const projectId = routeProjectId(route.params);
  const projectPage = PROJECT_PAGE_TABS[name];
  if (projectPage !== undefined) {
    const { title, kind, projectPrefix } = projectPage;
    if (projectId === null) return { ...base, id: name, title, kind };
    return {
      ...base,
      id: `${projectPrefix}:${projectId}`,
      title: `${projectName(projectId) ?? "项目"} · ${title}`,
      kind,
      project_id: projectId,
    };
  }
  if (name !== "project-detail" || projectId === null) return null;
  return {
    ...base,
    id: `project:${projectId}`,
    title: projectName(projectId) ?? "项目详情",
    kind: "project",
    project_id: projectId,
  };
}

/** One wheel notch in CSS pixels, as WebKit scrolls a line for a discrete wheel click. */
export const WHEEL_NOTCH_PX = 40;

/** A wheel event as the tab strip reads it. */
export interface WheelLike {
  deltaX: number;
  deltaY: number;
  deltaMode: number; // 0 pixels, 1 lines, 2 pages
}

/** Turns wheel events into whole-tab steps: a mouse notch is one tab whatever its size in
 * pixels (engines differ), while a touchpad's many small deltas add up to a notch before the
 * strip moves. The larger axis counts, so a vertical wheel moves the horizontal strip; a turn the
 * other way drops what was gathered. */
export class WheelSteps {
  private gathered = 0;

  constructor(private readonly pageWidth: () => number = () => 800) {}

  /** The step this event completes: 1 towards the strip's end, -1 towards its start, or 0. */
  take(event: WheelLike): -1 | 0 | 1 {
    const raw = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
    const px = event.deltaMode === 1 ? raw * WHEEL_NOTCH_PX : event.deltaMode === 2 ? raw * this.pageWidth() : raw;
    if (px === 0) return 0;
    if (Math.sign(px) !== Math.sign(this.gathered)) this.gathered = 0;
    this.gathered += px;
    if (Math.abs(this.gathered) < WHEEL_NOTCH_PX) return 0;
    this.gathered = 0;
    return px > 0 ? 1 : -1;
  }
}
