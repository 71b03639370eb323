import { afterEach, describe, expect, it } from "vitest";
import { invoke, listen } from "../src/ipc/bridge";
import { StoreSubscriptions, Topic } from "../src/ipc/events";

type Handler = (e: { event: string; payload: unknown }) => void;

function installBridge(reply: (command: string, args: unknown) => Promise<unknown>) {
  const listeners = new Map<number, { event: string; handler: Handler }>();
  let next = 1;
  window.__VURU_IPC__ = {
    invoke: reply,
    listen: async (event, handler) => {
      const id = next++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten: async (_event, id) => {
      listeners.delete(id);
    },
  };
  return {
    emit(event: string, payload: unknown) {
      for (const l of listeners.values()) if (l.event === event) l.handler({ event, payload });
    },
  };
}

afterEach(() => {
  delete window.__VURU_IPC__;
});

describe("invoke", () => {
  it("separates a command error object from a refusal text", async () => {
    const commandError = {
      category: "DESKTOP",
      code: "MAIN_WINDOW_NOT_FOUND",
      message: "Vexlin Vuru 主窗口不存在",
      status: null,
      details: null,
      retryable: false,
    };
    installBridge(async (command) => {
      if (command === "app_hide_main_window") throw commandError;
      throw "Command nope_command not found";
    });
    expect(await invoke("app_hide_main_window")).toEqual({
      ok: false,
      failure: { kind: "command", error: commandError },
    });
    expect(await invoke("nope_command")).toEqual({
      ok: false,
      failure: { kind: "rejected", message: "Command nope_command not found" },
    });
  });

  it.each([
    ["an exception", new Error("通道已关闭"), "通道已关闭"],
    ["an object with a message only", { message: "参数无效" }, "参数无效"],
    ["an object without one", { reason: 1 }, ""],
    ["nothing", undefined, ""],
  ])("takes the text of a rejection that is not a command error from %s", async (_name, reason, message) => {
    installBridge(async () => {
      throw reason;
    });
    expect(await invoke("anything")).toEqual({ ok: false, failure: { kind: "rejected", message } });
  });

  it("passes the arguments object and the reply through", async () => {
    const seen: unknown[] = [];
    installBridge(async (command, args) => {
      seen.push([command, args]);
      return { settings: { close_to_tray: false } };
    });
    const result = await invoke("settings_update", { request: { close_to_tray: false } });
    expect(result).toEqual({ ok: true, value: { settings: { close_to_tray: false } } });
    expect(seen).toEqual([["settings_update", { request: { close_to_tray: false } }]]);
  });

  it("reports a missing native side as a value", async () => {
    const result = await invoke("app_get_version");
    expect(result.ok).toBe(false);
  });
});

describe("listen", () => {
  it("delivers payloads until the subscription ends", async () => {
    const native = installBridge(async () => null);
    const got: unknown[] = [];
    const sub = await listen<{ code: string }>("vexlin://notification", (p) => got.push(p.code));
    if (!sub.ok) throw new Error("listen failed");
    native.emit("vexlin://notification", { code: "A" });
    native.emit("vexlin://other", { code: "B" });
    await sub.value();
    native.emit("vexlin://notification", { code: "C" });
    expect(got).toEqual(["A"]);
  });
});

describe("store subscriptions", () => {
  it("are taken once until let go, and afresh after", async () => {
    const native = installBridge(async () => null);
    const held = new StoreSubscriptions();
    const got: string[] = [];
    const first = held.open();
    if (first === null) throw new Error("nothing opened");
    // A second initialize while they are held subscribes nothing more.
    expect(held.open()).toBeNull();
    await first.add<{ code: string }>(Topic.notification, (p) => got.push(`first ${p.code}`));
    native.emit(Topic.notification, { code: "A" });
    await held.close();
    expect(held.isOpen).toBe(false);
    native.emit(Topic.notification, { code: "B" });
    const second = held.open();
    if (second === null) throw new Error("not opened again");
    await second.add<{ code: string }>(Topic.notification, (p) => got.push(`second ${p.code}`));
    native.emit(Topic.notification, { code: "C" });
    await held.close();
    await held.close();
    expect(got).toEqual(["first A", "second C"]);
  });
});
