import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import type { Router } from "vue-router";
import { createAppRouter } from "../src/router";
import type { DesktopSettingsSnapshot } from "../src/ipc/types";
import { freshPageEachTest } from "./support/fresh_page";

// Mounting the component library in jsdom is slow on a busy machine.
describe("the computer's settings while signed out", { timeout: 30_000 }, () => {
  const fresh = freshPageEachTest();
  let router: Router;
  let stored: DesktopSettingsSnapshot;
  const signedOut = () => ({ initialized: true, mode: "anonymous", status: "anonymous" });
  const sent = (command: string) => fresh.bridge.calls.filter((c) => c.command === command).map((c) => c.args);
  const toggle = async (test: string) => {
    (document.body.querySelector(`[data-test="${test}"]`) as HTMLElement).click();
    await flushPromises();
  };

  beforeEach(() => {
    stored = {
      settings: { close_to_tray: true, auto_start_agent_after_restore: true, native_notifications: true, local_routing_desired_enabled: false },
      autostart_enabled: true,
    };
    fresh.bridge
      .answer("settings_get", () => stored)
      .answer("settings_update", (args) => {
        stored = { ...stored, settings: { ...stored.settings, ...(args.request as object) } };
        return stored;
      })
      .answer("autostart_set", (args) => {
        stored = { ...stored, autostart_enabled: args.enabled as boolean };
        return stored;
      });
    router = createAppRouter(signedOut);
  });
  afterEach(() => {
    window.location.hash = "";
  });

  it("are reached from the login page, and the signed-in pages stay closed", async () => {
    await router.push("/login/settings");
    expect(router.currentRoute.value.name).toBe("desktop-settings");
    await router.push("/settings");
    expect(router.currentRoute.value.path).toBe("/login");
  });

  it("turn off close-to-tray and the start with the system", async () => {
    await router.push("/login/settings");
    const page = router.currentRoute.value.matched[0]!.components!.default;
    fresh.keep(mount(page as never, { global: { plugins: [router] }, attachTo: document.body }));
    await flushPromises();
    expect(sent("settings_get")).toHaveLength(1);

    await toggle("setting-close_to_tray");
    expect(sent("settings_update")).toEqual([{ request: { close_to_tray: false } }]);
    await toggle("setting-autostart");
    expect(sent("autostart_set")).toEqual([{ enabled: false }]);
    const off = (test: string) => document.body.querySelector(`[data-test="${test}"]`)!.classList.contains("n-switch--active");
    expect(off("setting-close_to_tray")).toBe(false);
    expect(off("setting-autostart")).toBe(false);
    expect(off("setting-native_notifications")).toBe(true);
  });

  it("show the settings in force after a refused save", async () => {
    await router.push("/login/settings");
    const page = router.currentRoute.value.matched[0]!.components!.default;
    fresh.keep(mount(page as never, { global: { plugins: [router] }, attachTo: document.body }));
    await flushPromises();
    // Changed meanwhile elsewhere (the tray), then a save the disk refuses.
    stored = { ...stored, settings: { ...stored.settings, native_notifications: false } };
    fresh.bridge.failOnce("settings_update", {
      category: "DESKTOP",
      code: "LOCAL_IO_ERROR",
      message: "客户端本地 I/O 操作失败：磁盘空间已满（/data/settings.json）",
      status: null,
      details: null,
      retryable: true,
    });

    await toggle("setting-close_to_tray");
    const on = (test: string) => document.body.querySelector(`[data-test="${test}"]`)!.classList.contains("n-switch--active");
    expect(on("setting-close_to_tray")).toBe(true);
    expect(on("setting-native_notifications")).toBe(false);
    expect(document.body.textContent).toContain("磁盘空间已满");
  });
});
