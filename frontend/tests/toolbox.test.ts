import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { findTool, initialOperation, initialOptions, QUICK_TOOLS, TOOL_CATEGORIES, TOOLS } from "../src/features/toolbox/catalogue";
import { buildRequest, runTool, type ToolFields } from "../src/features/toolbox/run";
import { useToolboxStore } from "../src/stores/toolbox";
import { FakeBridge } from "./support/fake_bridge";

beforeEach(() => setActivePinia(createPinia()));

describe("toolbox sessions", () => {
  it("reopens a tool's latest session and numbers a second one", () => {
    const toolbox = useToolboxStore();
    const first = toolbox.open("hash");
    const other = toolbox.open("jwt");
    const again = toolbox.open("hash");
    expect(first.ok && again.ok && other.ok).toBe(true);
    if (!first.ok || !again.ok) return;
    expect(again.session.id).toBe(first.session.id);
    expect(first.session.id).toMatch(/^hash:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(first.session.title).toBe("Hash 计算");

    const second = toolbox.open("hash", { newSession: true });
    if (!second.ok) throw new Error("open failed");
    expect(second.session.title).toBe("Hash 计算 #2");
    expect(toolbox.activeId).toBe(second.session.id);
    // The latest of several is the one reopened.
    toolbox.open("jwt");
    const latest = toolbox.open("hash");
    expect(latest.ok && latest.session.id).toBe(second.session.id);
  });

  it("refuses an unknown tool id and opens nothing", () => {
    const toolbox = useToolboxStore();
    expect(toolbox.open("nope")).toEqual({ ok: false, message: "未知工具：nope" });
    expect(toolbox.sessions).toHaveLength(0);
    expect(toolbox.recent).toEqual([]);
  });

  it("marks a seeded session changed, not one opened from the catalogue", () => {
    const toolbox = useToolboxStore();
    const plain = toolbox.open("base64");
    const seeded = toolbox.open("base64", { seed: { input: "hello", sourceLabel: "快捷工具" } });
    const emptySeed = toolbox.open("json", { seed: { input: "", secondary: "", secret: "" } });
    if (!plain.ok || !seeded.ok || !emptySeed.ok) throw new Error("open failed");
    expect(plain.session.changed).toBe(false);
    expect(seeded.session).toMatchObject({ changed: true, input: "hello", sourceLabel: "快捷工具", title: "Base64 编解码 #2" });
    expect(seeded.session.id).not.toBe(plain.session.id);
    expect(emptySeed.session.changed).toBe(false);
    toolbox.markChanged(plain.session.id);
    expect(toolbox.sessions[0].changed).toBe(true);
  });

  it("closing the active session goes to the one before it, then home", () => {
    const toolbox = useToolboxStore();
    const ids = ["hash", "jwt", "uuid"].map((id) => {
      const r = toolbox.open(id);
      if (!r.ok) throw new Error("open failed");
      return r.session.id;
    });
    // A session that is not active goes without moving the active one.
    toolbox.close(ids[0]);
    expect(toolbox.activeId).toBe(ids[2]);
    toolbox.close(ids[2]);
    expect(toolbox.activeId).toBe(ids[1]);
    toolbox.close(ids[1]);
    expect(toolbox.activeId).toBeNull();
    expect(toolbox.active).toBeNull();

    const only = toolbox.open("cron");
    if (!only.ok) throw new Error("open failed");
    toolbox.close(only.session.id);
    expect(toolbox.activeId).toBeNull();
    expect(toolbox.sessions).toHaveLength(0);
  });

  it("remembers the six most recent tool ids, newest first, without repeats", () => {
    const toolbox = useToolboxStore();
    for (const id of ["hash", "jwt", "uuid", "cron", "cidr", "regex", "diff", "jwt"]) toolbox.open(id);
    expect(toolbox.recent).toEqual(["jwt", "diff", "regex", "cidr", "cron", "uuid"]);
    toolbox.dispose();
    expect([toolbox.sessions.length, toolbox.activeId, toolbox.recent.length]).toEqual([0, null, 0]);
  });
});

describe("tool catalogue", () => {
  it("holds the four categories and the quick tools", () => {
    expect(TOOL_CATEGORIES.map((c) => c.label)).toEqual(["编码、加密与凭证", "报文和代码", "时间和网络", "文本和辅助"]);
    expect(TOOLS).toHaveLength(31);
    expect(new Set(TOOLS.map((t) => t.id)).size).toBe(31);
    expect(QUICK_TOOLS.map((t) => t.id)).toEqual(["base64", "jwt", "json", "curl", "url", "timestamp"]);
    expect(TOOLS.filter((t) => t.needsNetwork).map((t) => t.id)).toEqual(["exchange_rate"]);
  });
});

describe("tool requests", () => {
  function fields(toolId: string, patch: Partial<ToolFields> = {}): ToolFields {
    const tool = findTool(toolId)!;
    return { operation: initialOperation(tool), input: "", secondary: "", secret: "", options: initialOptions(tool), ...patch };
  }

  it.each([
    ["rsa generate sends the key size as a number and no texts", "rsa", { operation: "generate", input: "m", secret: "k" }, { operation: "generate", input: "", secret: "", options: { key_bits: 2048 } }],
    ["rsa sign sends message and key, no key size", "rsa", { operation: "sign", input: "m", secret: "k" }, { input: "m", secret: "k", options: {} }],
    ["aes decrypt reads its own input encoding", "symmetric_crypto", { operation: "decrypt" }, { options: expect.objectContaining({ input_encoding: "base64", tag_encoding: "base64" }) }],
    ["aes encrypt has no tag options", "symmetric_crypto", { operation: "encrypt" }, { options: expect.not.objectContaining({ authentication_tag: "" }) }],
    ["timestamp's date direction sends only the date", "timestamp", { operation: "date_to_timestamp", input: "1", secondary: "2026-01-01 00:00:00" }, { input: "", secondary: "2026-01-01 00:00:00", options: { timezone: "Asia/Shanghai" } }],
  ])("%s", (_name, toolId, patch, expected) => {
    expect(buildRequest(findTool(toolId)!, fields(toolId, patch))).toMatchObject({ tool_id: toolId, ...expected });
  });

  describe("failures", () => {
    let bridge: FakeBridge;
    beforeEach(() => (bridge = new FakeBridge()));
    afterEach(() => bridge.remove());

    it.each([
      ["a core tool's bare rejection", "hash", {}, "开发者工具执行失败"],
      ["an extended tool's bare rejection", "rsa", {}, "扩展工具执行失败"],
      ["a rejection with its own text", "hash", "request: missing field", "request: missing field"],
    ])("%s", async (_name, toolId, reason, message) => {
      bridge.answer("toolbox_execute", () => {
        throw reason;
      });
      expect(await runTool(findTool(toolId)!, fields(toolId))).toEqual({ ok: false, error: { code: "TOOLBOX_OPERATION_FAILED", message } });
    });

    it("passes the command's own error through", async () => {
      bridge.fail("toolbox_execute", "TOOLBOX_OPERATION_FAILED", "请输入 HMAC 密钥");
      expect(await runTool(findTool("hmac")!, fields("hmac"))).toEqual({ ok: false, error: { code: "TOOLBOX_OPERATION_FAILED", message: "请输入 HMAC 密钥" } });
    });

    it("refuses more than 8 MiB of text without calling", async () => {
      const big = "x".repeat(4 * 1024 * 1024);
      const run = await runTool(findTool("hmac")!, fields("hmac", { input: big, secret: big + "y" }));
      expect(run).toEqual({ ok: false, error: { code: "TOOLBOX_OPERATION_FAILED", message: "工具输入总大小不能超过 8 MiB" } });
      expect(bridge.called("toolbox_execute")).toBe(0);
    });
  });
});
