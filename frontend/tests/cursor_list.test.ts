import { describe, expect, it } from "vitest";
import { useCursorList } from "../src/composables/useCursorList";
import type { CommandError } from "../src/ipc/bridge";
import type { CursorPage } from "../src/ipc/control_plane_commands";
import type { Outcome } from "../src/stores/control_plane";

const refused: CommandError = { category: "API", code: "SERVICE_UNAVAILABLE", message: "服务当前暂不可用", status: 503, details: null, retryable: true };

/** A read that answers each call from `answers` in turn and records the cursors it was asked for. */
function scripted(answers: Outcome<CursorPage<string>>[]) {
  const cursors: (string | null)[] = [];
  const read = async (cursor: string | null) => {
    cursors.push(cursor);
    return answers.shift()!;
  };
  return { cursors, read };
}
const page = (items: string[], next: string | null): Outcome<CursorPage<string>> => ({ ok: true, value: { items, next_cursor: next } });

describe("cursor list", () => {
  it("reads the first page, appends the next by its cursor, and starts over on reset", async () => {
    const { cursors, read } = scripted([page(["a", "b"], "b"), page(["c"], null), page(["z"], "z")]);
    const { list, more } = useCursorList(read);
    await more(true);
    expect([list.items, list.next, list.loaded]).toEqual([["a", "b"], "b", true]);
    await more();
    expect([list.items, list.next]).toEqual([["a", "b", "c"], null]);
    await more(true);
    expect(list.items).toEqual(["z"]);
    expect(cursors).toEqual([null, "b", null]);
  });

  it("keeps what was listed when a read fails, and its retry repeats the same read", async () => {
    const { cursors, read } = scripted([page(["a"], "a"), { ok: false, error: refused }, page(["b"], null)]);
    const { list, more } = useCursorList(read);
    await more(true);
    await more();
    expect([list.items, list.next, list.error, list.retryReset]).toEqual([["a"], "a", refused, false]);
    await more(list.retryReset);
    expect([list.items, list.error]).toEqual([["a", "b"], null]);
    expect(cursors).toEqual([null, "a", "a"]);
  });

  it("ignores a second read while one runs", async () => {
    const { cursors, read } = scripted([page(["a"], null)]);
    const { list, more } = useCursorList(read);
    await Promise.all([more(true), more(true)]);
    expect([list.items, list.busy]).toEqual([["a"], false]);
    expect(cursors).toEqual([null]);
  });
});
