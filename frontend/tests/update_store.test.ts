import { afterEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { startStores } from "../src/frame/startup";
import type { UpdateState } from "../src/ipc/types";
import { useAppStore } from "../src/stores/app";
import { updateProgress, useUpdateStore } from "../src/stores/update";
import { snapshot } from "./support/fake_bridge";
import { freshPageEachTest } from "./support/fresh_page";

function state(status: string, patch: Partial<UpdateState> = {}): UpdateState {
  return {
    status,
    current_version: "1.0.4",
    available_version: null,
    notes: null,
    downloaded_bytes: 0,
    total_bytes: null,
    error_code: null,
    message: null,
    ...patch,
  };
}

const fresh = freshPageEachTest();
afterEach(() => {
  vi.useRealTimers();
});

describe("update progress", () => {
  it.each([
    [state("downloading", { downloaded_bytes: 50, total_bytes: 200 }), 25],
    [state("downloading", { downloaded_bytes: 1, total_bytes: 3 }), 33],
    [state("downloading", { downloaded_bytes: 500, total_bytes: 200 }), 100],
    [state("downloading", { downloaded_bytes: 5, total_bytes: 0 }), null],
    [state("downloading", { downloaded_bytes: 5 }), null],
  ])("%#", (s, expected) => expect(updateProgress(s)).toBe(expected));
});

describe("update dialog", () => {
  it("opens by itself for an offered release and cannot be closed while installing", async () => {
    fresh.bridge.answer("update_get_state", () => state("idle"));
    const update = useUpdateStore();
    await update.initialize();
    expect(update.dialogOpen).toBe(false);
    fresh.bridge.emit("vexlin://update-state", state("available", { available_version: "1.0.5" }));
    expect(update.dialogOpen).toBe(true);
    update.closeDialog();
    expect(update.dialogOpen).toBe(false);
    fresh.bridge.emit("vexlin://update-state", state("downloading", { downloaded_bytes: 1, total_bytes: 4 }));
    expect(update.dialogOpen).toBe(true);
    expect(update.busy).toBe(true);
    update.closeDialog();
    expect(update.dialogOpen).toBe(true);
  });
});

describe("update checks", () => {
  it("a manual check that finds nothing new says so; a failed one shows its error", async () => {
    const app = useAppStore();
    const update = useUpdateStore();
    fresh.bridge.answer("update_check", () => state("up_to_date"));
    await update.check();
    expect(app.banner).toMatchObject({ level: "success", code: "UP_TO_DATE", message: "当前已是最新版本。" });
    fresh.bridge.answer("update_check", () => {
      throw { category: "NETWORK", code: "UPDATE_CHECK_FAILED", message: "检查失败", status: null, details: null, retryable: true };
    });
    await update.check();
    expect(app.banner).toMatchObject({ level: "error", code: "UPDATE_CHECK_FAILED" });
  });

  it("a build without an update source says so, as information, not as a failed check", async () => {
    const app = useAppStore();
    const update = useUpdateStore();
    const notConfigured = state("not_configured", { message: "此版本未配置更新源，无法检查更新" });
    fresh.bridge.answer("update_check", () => notConfigured);
    await update.check(true);
    expect(app.banner).toBeNull();
    await update.check();
    expect(app.banner).toMatchObject({ level: "info", code: "UPDATE_NOT_CONFIGURED", message: "此版本未配置更新源，无法检查更新" });
    expect(update.status).toBe("not_configured");
    expect(update.error).toBeNull();
    expect(update.busy).toBe(false);
    expect(update.dialogOpen).toBe(false);
  });

  it("runs exactly one silent check 12 s after start while the state is still idle", async () => {
    vi.useFakeTimers();
    fresh.bridge
      .answer("resource_usage_get", () => snapshot("anonymous").resources)
      .answer("realtime_get_state", () => snapshot("anonymous").realtime)
      .answer("update_get_state", () => state("idle"))
      .answer("app_get_state", () => snapshot("anonymous"))
      .answer("update_check", () => state("up_to_date"));
    await startStores();
    expect(fresh.bridge.calls.map((c) => c.command)).toEqual(["resource_usage_get", "realtime_get_state", "update_get_state", "app_get_state"]);
    vi.advanceTimersByTime(11_999);
    expect(fresh.bridge.called("update_check")).toBe(0);
    vi.advanceTimersByTime(1);
    await flushPromises();
    vi.advanceTimersByTime(60_000);
    expect(fresh.bridge.called("update_check")).toBe(1);
    expect(useAppStore().banner).toBeNull();
  });

  it("skips the silent check when the state has moved on", async () => {
    vi.useFakeTimers();
    fresh.bridge.answer("update_get_state", () => state("idle"));
    await startStores();
    fresh.bridge.emit("vexlin://update-state", state("checking"));
    vi.advanceTimersByTime(12_000);
    expect(fresh.bridge.called("update_check")).toBe(0);
  });

  it("offers an install only when this copy can replace itself", async () => {
    fresh.bridge.answer("update_get_state", () => state("idle"));
    const update = useUpdateStore();
    await update.initialize();
    fresh.bridge.emit("vexlin://update-state", state("available", { available_version: "1.0.5" }));
    expect(update.installable).toBe(true);
    const managed = { available_version: "1.0.5", error_code: "UPDATE_PACKAGE_MANAGED", message: "发现新版本。请用软件包管理器更新" };
    fresh.bridge.emit("vexlin://update-state", state("available", managed));
    expect(update.installable).toBe(false);
    expect(update.dialogOpen).toBe(true);
  });
});
