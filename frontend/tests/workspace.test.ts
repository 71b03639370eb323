import { beforeEach, describe, expect, it } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { tabForRoute, WheelSteps, type RouteLike, type WheelLike } from "../src/frame/tabs";
import { useWorkspaceStore } from "../src/stores/workspace";

const names: Record<string, string> = { p1: "Shop", p2: "Blog" };
const projectName = (id: string) => names[id] ?? null;

function route(name: string, fullPath: string, params: RouteLike["params"] = {}): RouteLike {
  return { name, fullPath, params };
}

beforeEach(() => setActivePinia(createPinia()));

describe("tab derivation", () => {
  it.each([
    [route("network", "/network"), { id: "network", title: "Network", kind: "network", project_id: null }],
    [route("network", "/network/p1", { projectId: "p1" }), { id: "network:p1", title: "Shop · Network", project_id: "p1" }],
    [route("network", "/network/zz", { projectId: " zz " }), { id: "network:zz", title: "项目 · Network" }],
    [route("network", "/network/", { projectId: "  " }), { id: "network", title: "Network" }],
    [route("documents", "/documents"), { id: "documents", title: "文档", kind: "documents", project_id: null }],
    [route("documents", "/documents/p2", { projectId: "p2" }), { id: "document:p2", title: "Blog · 文档", kind: "documents" }],
    [route("project-detail", "/projects/p9", { projectId: "p9" }), { id: "project:p9", title: "项目详情", kind: "project" }],
    [route("project-create", "/projects/new"), { id: "project-create", title: "新建项目", kind: "create_project" }],
    [route("ai-collaboration", "/ai-collaboration"), { id: "ai-collaboration", title: "AI 协作", kind: "ai_collaboration" }],
    [route("dashboard", "/dashboard"), { id: "dashboard", title: "控制台", closable: false }],
  ])("%o", (r, expected) => {
    expect(tabForRoute(r, projectName)).toMatchObject(expected);
  });

  it("gives the public pages no tab", () => {
    expect(tabForRoute(route("login", "/login"), projectName)).toBeNull();
  });
});

describe("workspace tabs", () => {
  function open(...routes: RouteLike[]) {
    const ws = useWorkspaceStore();
    for (const r of routes) ws.synchronize(tabForRoute(r, projectName));
    return ws;
  }

  it("opens one network tab per project and a single one without project", () => {
    const ws = open(
      route("network", "/network/p1", { projectId: "p1" }),
      route("network", "/network/p2", { projectId: "p2" }),
      route("network", "/network"),
      route("network", "/network?filter=x"),
    );
    expect(ws.tabs.map((t) => t.id)).toEqual(["dashboard", "network:p1", "network:p2", "network"]);
    expect(ws.activeTab?.route).toBe("/network?filter=x");
  });

  it("never closes the dashboard tab; closing all leaves exactly it", () => {
    const visited: string[] = [];
    const ws = open(route("settings", "/settings"), route("about", "/about"));
    ws.close("dashboard", (r) => visited.push(r));
    expect(ws.tabs).toHaveLength(3);
    ws.closeAll((r) => visited.push(r));
    expect(ws.tabs.map((t) => t.id)).toEqual(["dashboard"]);
    expect(ws.activeId).toBe("dashboard");
    expect(visited).toEqual(["/dashboard"]);
  });

  it("closing the active tab activates the one before it", () => {
    const visited: string[] = [];
    const ws = open(route("settings", "/settings"), route("about", "/about"), route("changelog", "/changelog"));
    ws.activate(ws.tabs[2], () => undefined);
    ws.close("about", (r) => visited.push(r));
    expect(ws.activeId).toBe("settings");
    expect(visited).toEqual(["/settings"]);
    // An inactive tab closes without navigating.
    ws.close("changelog", (r) => visited.push(r));
    expect(visited).toEqual(["/settings"]);
  });

  it("closing the other tabs keeps the given one and the dashboard", () => {
    const ws = open(route("settings", "/settings"), route("about", "/about"), route("toolbox", "/toolbox"));
    ws.closeOthers("about", () => undefined);
    expect(ws.tabs.map((t) => t.id)).toEqual(["dashboard", "about"]);
    expect(ws.activeId).toBe("about");
  });

  it("closing a deleted project's tabs activates projects when open, else the first tab", () => {
    const visited: string[] = [];
    let ws = open(
      route("projects", "/projects"),
      route("network", "/network/p1", { projectId: "p1" }),
      route("documents", "/documents/p1", { projectId: "p1" }),
      route("project-detail", "/projects/p1", { projectId: "p1" }),
    );
    ws.closeProject("p1", (r) => visited.push(r));
    expect(ws.tabs.map((t) => t.id)).toEqual(["dashboard", "projects"]);
    expect(ws.activeId).toBe("projects");

    setActivePinia(createPinia());
    ws = open(route("settings", "/settings"), route("project-detail", "/projects/p1", { projectId: "p1" }));
    ws.closeProject("p1", (r) => visited.push(r));
    expect(ws.activeId).toBe("dashboard");
    expect(visited).toEqual(["/projects", "/dashboard"]);
  });

  it("a refresh goes to the tab and raises its counter", () => {
    const visited: string[] = [];
    const ws = open(route("settings", "/settings"), route("about", "/about"));
    ws.refresh("settings", (r) => visited.push(r));
    expect(ws.activeId).toBe("settings");
    expect(ws.counter("settings")).toBe(1);
    expect(visited).toEqual(["/settings"]);
  });

  it("a project tab takes the project's name once the tree knows it", () => {
    const ws = open(route("project-detail", "/projects/p7", { projectId: "p7" }));
    expect(ws.activeTab?.title).toBe("项目详情");
    ws.synchronize(tabForRoute(route("project-detail", "/projects/p7", { projectId: "p7" }), () => "Late"));
    expect(ws.tabs.filter((t) => t.id === "project:p7")).toHaveLength(1);
    expect(ws.activeTab?.title).toBe("Late");
  });
});

describe("tabs of a finished session", () => {
  it("reset leaves the dashboard tab alone and active, without navigating", () => {
    const workspace = useWorkspaceStore();
    for (const r of [route("network", "/network/p1", { projectId: "p1" }), route("project-create", "/projects/new"), route("settings", "/settings")]) {
      workspace.synchronize(tabForRoute(r, projectName));
    }
    workspace.reset();
    expect(workspace.tabs.map((t) => t.id)).toEqual(["dashboard"]);
    expect(workspace.activeId).toBe("dashboard");
    expect(workspace.counter("network:p1")).toBe(0);
  });

  it("discards a finished form's tab unless it is the active one", () => {
    const workspace = useWorkspaceStore();
    workspace.synchronize(tabForRoute(route("project-create", "/projects/new"), projectName));
    workspace.discard("project-create");
    expect(workspace.tabs.map((t) => t.id)).toEqual(["dashboard", "project-create"]);
    workspace.synchronize(tabForRoute(route("project-detail", "/projects/p1", { projectId: "p1" }), projectName));
    workspace.discard("project-create");
    workspace.discard("dashboard");
    expect(workspace.tabs.map((t) => t.id)).toEqual(["dashboard", "project:p1"]);
    expect(workspace.activeId).toBe("project:p1");
  });
});

describe("the tab strip's wheel", () => {
  const px = (deltaY: number, deltaX = 0): WheelLike => ({ deltaX, deltaY, deltaMode: 0 });
  const cases: { name: string; events: WheelLike[]; steps: number[] }[] = [
    { name: "a mouse notch down and up", events: [px(40), px(-40)], steps: [1, -1] },
    { name: "a notch of any size is one tab", events: [px(100), px(120), px(-53)], steps: [1, 1, -1] },
    { name: "a sideways wheel", events: [px(0, -40)], steps: [-1] },
    { name: "the larger axis counts", events: [px(5, 40), px(-40, 3)], steps: [1, -1] },
    { name: "touchpad deltas add up to a notch", events: [px(15), px(15), px(15), px(15)], steps: [0, 0, 1, 0] },
    { name: "a turn the other way drops what was gathered", events: [px(30), px(-30), px(30)], steps: [0, 0, 0] },
    { name: "lines and pages", events: [{ deltaX: 0, deltaY: 1, deltaMode: 1 }, { deltaX: 0, deltaY: -1, deltaMode: 2 }], steps: [1, -1] },
    { name: "no movement", events: [px(0)], steps: [0] },
  ];
  it.each(cases)("$name", ({ events, steps }) => {
    const wheel = new WheelSteps(() => 800);
    expect(events.map((e) => wheel.take(e))).toEqual(steps);
  });
});
