import { afterEach, describe, expect, it, vi } from "vitest";
import { reactive } from "vue";
import type { Router } from "vue-router";
import type { GuardState } from "../src/router";

// Which page modules the router has loaded.
const loaded = vi.hoisted(() => new Set<string>());
vi.mock("../src/frame/AppFrame.vue", () => {
  loaded.add("frame");
  return { default: { render: () => null } };
});
vi.mock("../src/views/DashboardView.vue", () => {
  loaded.add("dashboard");
  return { default: { render: () => null } };
});
vi.mock("../src/views/LoginView.vue", () => {
  loaded.add("login");
  return { default: { render: () => null } };
});

function session() {
  return reactive({ initialized: false, mode: null as string | null, status: null as string | null });
}

let router: Router | null = null;

afterEach(() => {
  loaded.clear();
  window.location.hash = "";
});

// A fresh module graph each time, so that every test sees which pages its own router loads.
async function start(state: ReturnType<typeof session>): Promise<{ navigation: Promise<unknown> }> {
  vi.resetModules();
  const { createAppRouter } = await import("../src/router");
  const view: GuardState = () => ({ initialized: state.initialized, mode: state.mode, status: state.status });
  router = createAppRouter(view);
  return { navigation: router.push("/") };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the start-up navigation", () => {
  it.each([
    ["a signed-out start", "anonymous", "anonymous", "/login", ["login"]],
    ["a signed-in start", "online", "online_authenticated", "/dashboard", ["frame", "dashboard"]],
  ])("waits for the first snapshot, then loads only the page it ends at: %s", async (_, mode, status, path, modules) => {
    const state = session();
    const { navigation } = await start(state);
    await settled();
    expect(router!.currentRoute.value.matched).toHaveLength(0);
    expect([...loaded]).toEqual([]);

    Object.assign(state, { initialized: true, mode, status });
    await navigation;
    expect(router!.currentRoute.value.path).toBe(path);
    expect([...loaded].sort()).toEqual([...modules].sort());
  });

  it("does not wait once the session is initialised", async () => {
    const state = session();
    Object.assign(state, { initialized: true, mode: "anonymous", status: "anonymous" });
    await (await start(state)).navigation;
    expect(router!.currentRoute.value.path).toBe("/login");
    expect(loaded.has("frame")).toBe(false);
  });
});
