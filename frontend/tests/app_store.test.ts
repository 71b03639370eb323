import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { flushPromises } from "@vue/test-utils";
import { objectUrls, useAppStore } from "../src/stores/app";
import { FakeBridge, snapshot } from "./support/fake_bridge";

const tree = { projects: [{ id: "p1", name: "Shop" }], devices: [] };
let bridge: FakeBridge;

beforeEach(() => {
  setActivePinia(createPinia());
  bridge = new FakeBridge();
  vi.spyOn(objectUrls, "create").mockImplementation(() => "blob:avatar");
  vi.spyOn(objectUrls, "revoke").mockImplementation(() => undefined);
});

afterEach(() => {
  bridge.remove();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("app store start-up", () => {
  it("subscribes to its ten topics before asking for the state, and loads the tree when signed in", async () => {
    let listenersWhenAsked = -1;
    bridge
      .answer("app_get_state", () => {
        listenersWhenAsked = ["auth-state", "agent-state", "project-tree", "local-routing-state", "notification", "profile-state", "device-stability-state", "notification-center-state", "document-keyring-state", "content-workspace-state"].filter(
          (t) => bridge.listening(`vexlin://${t}`) === 1,
        ).length;
        return snapshot("online");
      })
      .answer("project_tree_get", () => tree);
    const app = useAppStore();
    await app.initialize();
    expect(listenersWhenAsked).toBe(10);
    expect(bridge.calls.find((c) => c.command === "project_tree_get")?.args).toEqual({ refresh: false });
    expect(app.projectTree).toEqual(tree);
    expect(app.initialized).toBe(true);
  });

  it("counts as initialised when the state cannot be read, keeping the error", async () => {
    const app = useAppStore();
    await app.initialize();
    expect(app.initialized).toBe(true);
    expect(app.snapshot).toBeNull();
    expect(app.error?.code).toBe("COMMAND_NOT_AVAILABLE");
  });

  it("ignores events before the snapshot exists, except the project tree and the banner", async () => {
    let release!: (s: unknown) => void;
    bridge.answer("app_get_state", () => new Promise((r) => (release = r)));
    const app = useAppStore();
    const started = app.initialize();
    await flushPromises();
    bridge.emit("vexlin://auth-state", { status: "online_authenticated", mode: "online", session: null, message: null });
    bridge.emit("vexlin://agent-state", { phase: "running" });
    bridge.emit("vexlin://project-tree", tree);
    bridge.emit("vexlin://notification", { level: "warning", code: "EVENT_STREAM_LAGGED", message: "滞后" });
    expect(app.snapshot).toBeNull();
    expect(app.projectTree).toEqual(tree);
    expect(app.banner).toEqual({ level: "warning", code: "EVENT_STREAM_LAGGED", message: "滞后" });
    release(snapshot("anonymous"));
    await started;
    expect(app.snapshot?.auth.mode).toBe("anonymous");
  });
});

describe("app store events", () => {
  async function started(mode: "online" | "anonymous") {
    bridge.answer("app_get_state", () => snapshot(mode)).answer("project_tree_get", () => tree);
    const app = useAppStore();
    await app.initialize();
    return app;
  }

  it("drops the project tree when the session leaves online mode", async () => {
    const app = await started("online");
    bridge.emit("vexlin://auth-state", { status: "online_authenticated", mode: "online", session: null, message: null });
    expect(app.projectTree).toEqual(tree);
    bridge.emit("vexlin://auth-state", { status: "anonymous", mode: "anonymous", session: null, message: null });
    expect(app.projectTree).toBeNull();
    expect(app.signedIn).toBe(false);
  });

  it("replaces the snapshot part each topic carries", async () => {
    const app = await started("online");
    const agent = { ...snapshot("online").agent, phase: "running", control_state: "ready" };
    bridge.emit("vexlin://agent-state", agent);
    bridge.emit("vexlin://local-routing-state", { ...snapshot("online").local_routing, service_status: "ready" });
    expect(app.snapshot?.agent).toEqual(agent);
    expect(app.snapshot?.local_routing.service_status).toBe("ready");
  });

  it("fetches the avatar after a profile with an address and releases it for one without", async () => {
    const app = await started("online");
    bridge.answer("account_avatar_content", () => ({ mime_type: "image/png", data_base64: "iVBORw==", etag: null, from_cache: false }));
    bridge.emit("vexlin://profile-state", { avatar_url: "https://x/avatar.png" });
    await flushPromises();
    expect(app.avatarUrl).toBe("blob:avatar");
    bridge.emit("vexlin://profile-state", { avatar_url: "" });
    expect(app.avatarUrl).toBeNull();
    expect(objectUrls.revoke).toHaveBeenCalledWith("blob:avatar");
  });

  it("releases its subscriptions when disposed", async () => {
    const app = await started("anonymous");
    expect(bridge.listening("vexlin://auth-state")).toBe(1);
    await app.dispose();
    expect(bridge.listening("vexlin://auth-state")).toBe(0);
  });
});

describe("app store actions", () => {
  it("a login replaces the snapshot, loads the tree and shows the success banner", async () => {
    bridge.answer("app_get_state", () => snapshot("anonymous"));
    bridge.answer("auth_login", () => snapshot("online")).answer("project_tree_get", () => tree);
    const app = useAppStore();
    await app.initialize();
    const failure = await app.login({ username: "alice", password: "pw", device_name: null });
    expect(failure).toBeNull();
    expect(bridge.calls.find((c) => c.command === "auth_login")?.args).toEqual({
      request: { username: "alice", password: "pw", device_name: null },
    });
    expect(app.signedIn).toBe(true);
    expect(app.projectTree).toEqual(tree);
    expect(app.banner).toEqual({ level: "success", code: "LOGIN_SUCCEEDED", message: "登录成功，正在加载工作区。" });
  });

  it("a failed login shows an error banner and hands the error to the page", async () => {
    bridge.fail("auth_login", "API_ERROR", "用户名或密码错误");
    const app = useAppStore();
    const failure = await app.login({ username: "alice", password: "bad", device_name: null });
    expect(failure?.message).toBe("用户名或密码错误");
    expect(app.banner?.level).toBe("error");
    expect(app.busy).toBe(false);
  });

  it("a refusal text without code becomes the store's error object with that text", async () => {
    bridge.answer("auth_login", () => {
      throw "invalid args `request` for command `auth_login`: missing field `password`";
    });
    const failure = await useAppStore().login({ username: "a", password: "", device_name: null });
    expect(failure).toMatchObject({
      category: "INTERNAL",
      code: "UNKNOWN_ERROR",
      message: "invalid args `request` for command `auth_login`: missing field `password`",
      retryable: false,
    });
  });

  it("a logout drops the avatar and the tree even when it fails", async () => {
    bridge.answer("app_get_state", () => snapshot("online")).answer("project_tree_get", () => tree);
    bridge.fail("auth_logout", "LOGOUT_FAILED", "失败");
    const app = useAppStore();
    await app.initialize();
    await app.logout();
    expect(app.projectTree).toBeNull();
    expect(app.snapshot?.auth.mode).toBe("online");
  });

  it.each([
    ["signed out here, the service unconfirmed", "anonymous", "warning", "已在本机退出登录，服务器未确认退出：请求的资源不存在"],
    ["still signed in", "online", "error", "退出登录失败：请求的资源不存在"],
  ] as const)("a failed logout, %s, says which happened", async (_case, modeAfter, level, message) => {
    let loggedOut = false;
    bridge.answer("app_get_state", () => snapshot(loggedOut ? modeAfter : "online")).answer("project_tree_get", () => tree);
    bridge.answer("auth_logout", () => {
      loggedOut = true;
      throw { category: "API", code: "NOT_FOUND", message: "请求的资源不存在", status: 404, details: null, retryable: false };
    });
    const app = useAppStore();
    await app.initialize();
    await app.logout();
    expect(app.banner).toEqual({ level, code: "NOT_FOUND", message });
    expect(app.snapshot?.auth.mode).toBe(modeAfter);
  });
});

describe("banner", () => {
  it("shows each start-up notice until it is closed, also after a passing banner covered it", async () => {
    vi.useFakeTimers();
    const notices = [
      { level: "warning", code: "CONTENT_WORKSPACE_POINTER_SET_ASIDE", message: "配置记录已移到 /data/content-workspace.json.corrupt-1" },
      { level: "warning", code: "CONTENT_WORKSPACE_DISK_FULL", message: "磁盘空间已满" },
    ];
    bridge.answer("app_get_state", () => snapshot("anonymous", { startup_notices: notices }));
    const app = useAppStore();
    await app.initialize();
    expect(app.banner?.code).toBe("CONTENT_WORKSPACE_POINTER_SET_ASIDE");
    vi.advanceTimersByTime(60_000);
    expect(app.banner?.code).toBe("CONTENT_WORKSPACE_POINTER_SET_ASIDE");

    app.showBanner("success", "SAVED", "ok");
    expect(app.banner?.code).toBe("SAVED");
    vi.advanceTimersByTime(2800);
    expect(app.banner?.code).toBe("CONTENT_WORKSPACE_POINTER_SET_ASIDE");

    app.clearBanner();
    expect(app.banner?.message).toBe("磁盘空间已满");
    app.clearBanner();
    expect(app.banner).toBeNull();
  });

  it.each([
    { address: "/index.html?restarted=crashed#/network", message: "页面进程意外结束，已重新加载页面。" },
    { address: "/index.html?restarted=memory#/network", message: "页面占用的内存超出上限，页面进程已结束，已重新加载页面。" },
    { address: "/index.html?restarted=other#/network", message: null },
    { address: "/index.html#/network", message: null },
  ])("after a load at $address tells of the lost page process once, before the start-up notices", async ({ address, message }) => {
    window.history.replaceState(null, "", address);
    try {
      const notices = [{ level: "warning", code: "CONTENT_WORKSPACE_DISK_FULL", message: "磁盘空间已满" }];
      bridge.answer("app_get_state", () => snapshot("online", { startup_notices: notices })).answer("project_tree_get", () => tree);
      const app = useAppStore();
      await app.initialize();
      // The route stays; the reason leaves the address, so that a reload by hand tells nothing.
      expect(window.location.pathname + window.location.search + window.location.hash).toBe("/index.html#/network");
      if (message !== null) {
        expect(app.banner).toEqual({ level: "warning", code: "PAGE_RESTARTED", message, sticky: true });
        app.clearBanner();
      }
      expect(app.banner?.code).toBe("CONTENT_WORKSPACE_DISK_FULL");
    } finally {
      window.history.replaceState(null, "", "/");
    }
  });

  it("keeps the warning that the computer's clock runs ahead until it is closed, once however often it comes", async () => {
    vi.useFakeTimers();
    const notices = [{ level: "warning", code: "CONTENT_WORKSPACE_DISK_FULL", message: "磁盘空间已满" }];
    bridge.answer("app_get_state", () => snapshot("online", { startup_notices: notices }));
    const app = useAppStore();
    await app.initialize();
    const clock = { level: "warning", code: "REALTIME_CLOCK_AHEAD", message: "本机时钟与服务端时间不一致" };
    bridge.emit("vexlin://notification", clock);
    expect(app.banner).toEqual({ ...clock, sticky: true });
    vi.advanceTimersByTime(60_000);
    expect(app.banner?.code).toBe("REALTIME_CLOCK_AHEAD");

    // A passing warning covers it for its time; another of the same kind replaces it.
    bridge.emit("vexlin://notification", { level: "warning", code: "EVENT_STREAM_LAGGED", message: "滞后" });
    expect(app.banner?.code).toBe("EVENT_STREAM_LAGGED");
    bridge.emit("vexlin://notification", clock);
    expect(app.banner?.code).toBe("REALTIME_CLOCK_AHEAD");
    vi.advanceTimersByTime(60_000);
    expect(app.banner?.code).toBe("REALTIME_CLOCK_AHEAD");

    app.clearBanner();
    expect(app.banner?.message).toBe("磁盘空间已满");
    app.clearBanner();
    expect(app.banner).toBeNull();
  });

  it("shows no banner for events lost on the way to a list that reads itself again", async () => {
    bridge.answer("app_get_state", () => snapshot("online"));
    const app = useAppStore();
    await app.initialize();
    app.showBanner("error", "NOT_FOUND", "请求的资源不存在");
    for (const [code, message] of [
      ["CAPTURE_EVENTS_LAGGED", "请求调试器事件处理滞后，请重新加载列表"],
      ["WEBSOCKET_INSPECTOR_EVENTS_LAGGED", "WebSocket Inspector事件处理滞后，请重新加载连接列表"],
    ]) {
      bridge.emit("vexlin://notification", { level: "warning", code, message });
      expect(app.banner?.code).toBe("NOT_FOUND");
    }
    // Lost events of every topic still ask the user to refresh the page.
    bridge.emit("vexlin://notification", { level: "warning", code: "EVENT_STREAM_LAGGED", message: "滞后" });
    expect(app.banner?.code).toBe("EVENT_STREAM_LAGGED");
  });

  it("disappears after 1.8 s for COPIED, 2.8 s for other successes, and restarts with a new banner", () => {
    vi.useFakeTimers();
    const app = useAppStore();
    app.showBanner("success", "COPIED", "已复制");
    vi.advanceTimersByTime(1799);
    expect(app.banner).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(app.banner).toBeNull();

    app.showBanner("success", "SAVED", "ok");
    vi.advanceTimersByTime(2000);
    app.showBanner("error", "X", "bad");
    vi.advanceTimersByTime(2000);
    expect(app.banner?.code).toBe("X");
    vi.advanceTimersByTime(6499);
    expect(app.banner?.code).toBe("X");
    vi.advanceTimersByTime(1);
    expect(app.banner).toBeNull();
  });
});
