import { describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { h } from "vue";
import CursorListLines from "../src/components/CursorListLines.vue";
import { useCursorList } from "../src/composables/useCursorList";
import type { CommandError } from "../src/ipc/bridge";
import type { CursorPage } from "../src/ipc/control_plane_commands";
import type { Outcome } from "../src/ipc/errors";

const refused: CommandError = { category: "API", code: "SERVICE_UNAVAILABLE", message: "服务当前暂不可用", status: 503, details: null, retryable: true };

/** A read that answers each call from `answers` in turn and records the cursors it was asked for. */
function scripted<T>(answers: Outcome<CursorPage<T>>[]) {
  const cursors: (string | null)[] = [];
  const read = async (cursor: string | null) => {
    cursors.push(cursor);
    return answers.shift()!;
  };
  return { cursors, read };
}
const page = <T>(items: T[], next: string | null): Outcome<CursorPage<T>> => ({ ok: true, value: { items, next_cursor: next } });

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

  it("shows a line per entry, 加载更多 while pages remain, the empty word once none, and the failure's retry", async () => {
    const { cursors, read } = scripted<{ id: string }>([page([], "x"), page([{ id: "a" }], null), { ok: false, error: refused }, page([], null)]);
    const paged = useCursorList(read);
    const wrapper = mount(CursorListLines<{ id: string }>, {
      props: { list: paged.list, more: paged.more, what: "激活记录", empty: "暂无激活记录", errorTest: "events-error", moreTest: "events-more" },
      slots: { default: ({ item }: { item: { id: string } }) => h("div", { "data-test": "line" }, item.id) },
    });
    await paged.more(true);
    await flushPromises();
    expect(wrapper.text()).toContain("暂无激活记录");
    await wrapper.get('[data-test="events-more"]').trigger("click");
    await flushPromises();
    expect(wrapper.findAll('[data-test="line"]').map((l) => l.text())).toEqual(["a"]);
    expect(wrapper.find('[data-test="events-more"]').exists()).toBe(false);
    expect(wrapper.text()).not.toContain("暂无激活记录");

    await paged.more(true);
    await flushPromises();
    expect(wrapper.get('[data-test="events-error"]').text()).toContain("无法加载激活记录");
    expect(wrapper.findAll('[data-test="line"]')).toHaveLength(1);
    await wrapper.get('[data-test="load-retry"]').trigger("click");
    await flushPromises();
    expect(wrapper.find('[data-test="events-error"]').exists()).toBe(false);
    expect(wrapper.text()).toContain("暂无激活记录");
    expect(cursors).toEqual([null, "x", null, null]);
  });
});
