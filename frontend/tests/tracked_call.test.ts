import { describe, expect, it } from "vitest";
import { ref, shallowRef } from "vue";
import type { CommandError, IpcResult } from "../src/ipc/bridge";
import { SETTINGS_ERROR } from "../src/ipc/errors";
import { trackedCall } from "../src/features/tracked_call";

describe("a tracked command", () => {
  it("is busy while it runs, forgets the last failure when it starts, and keeps its own in the owner's words", async () => {
    const marks = { busy: ref(false), error: shallowRef<CommandError | null>(null) };
    let answer: (result: IpcResult<string>) => void = () => {};
    const running = trackedCall(marks, () => new Promise<IpcResult<string>>((settle) => (answer = settle)));
    expect(marks.busy.value).toBe(true);
    answer({ ok: false, failure: { kind: "rejected", message: "" } });
    const failed = await running;
    expect(marks.busy.value).toBe(false);
    expect(failed).toEqual({ ok: false, error: marks.error.value });
    expect(marks.error.value).toMatchObject({ code: "UNKNOWN_ERROR", message: "客户端发生未知错误" });

    const again = trackedCall(marks, async () => ({ ok: false, failure: { kind: "rejected", message: "桌面服务未响应" } }), SETTINGS_ERROR);
    expect(marks.error.value).toBeNull();
    expect(await again).toMatchObject({ ok: false, error: { message: "桌面服务未响应" } });

    expect(await trackedCall(marks, async () => ({ ok: true, value: "done" }))).toEqual({ ok: true, value: "done" });
    expect(marks.error.value).toBeNull();
  });
});
