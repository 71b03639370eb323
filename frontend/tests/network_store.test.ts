import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { watch } from "vue";
import { createPinia, setActivePinia } from "pinia";
import { flushPromises } from "@vue/test-utils";
import { CHANGE_BATCH_MS, DEFAULT_PAGE_SIZE, RECONCILE_MS, useNetworkStore } from "../src/stores/network";
import type { CaptureSummary } from "../src/ipc/capture_commands";
import { captureSummary } from "./support/capture_summary";
import { FakeBridge } from "./support/fake_bridge";

function summary(id: string, project = "p1", patch: Partial<CaptureSummary> = {}): CaptureSummary {
  return captureSummary(id, { project_id: project, ...patch });
}

let bridge: FakeBridge;
let page: CaptureSummary[];
let release: Array<() => void>;
/** When set, capture_list waits until the test lets it answer. */
let holdLists = false;

beforeEach(() => {
  setActivePinia(createPinia());
  page = [summary("c1"), summary("c2", "p2"), summary("c3")];
  release = [];
  holdLists = false;
  bridge = new FakeBridge()
    .answer("capture_control_state", () => ({ paused: false, disabled_project_ids: [] }))
    .answer("capture_list", async (args) => {
      if (holdLists) await new Promise<void>((r) => release.push(r));
      const request = args.request as { limit: number; offset: number };
      return { items: page.slice(0, request.limit), total: page.length, offset: request.offset, limit: request.limit };
    })
    .answer("capture_detail", (args) => ({ record: { capture_id: args.captureId, project_id: "p1" } }));
});

afterEach(() => bridge.remove());

/** A capture change as the native side sends it, applied as its batch would be. */
function change(store: ReturnType<typeof useNetworkStore>, payload: unknown): void {
  bridge.emit("vexlin://capture", payload);
  store.flushChanges();
}

async function started() {
  const store = useNetworkStore();
  await store.initialize();
  return store;
}

describe("network store changes", () => {
  it("applies each change kind to the page it holds", async () => {
    const store = await started();
    const ids = () => store.items.map((s) => s.capture_id);
    await store.open("c1");
    const listsBefore = bridge.called("capture_list");

    change(store, { type: "updated", summary: summary("c3", "p1", { status_code: 502 }) });
    expect(store.items[2].status_code).toBe(502);
    change(store, { type: "updated", summary: summary("elsewhere") });
    expect(ids()).toEqual(["c1", "c2", "c3"]);

    change(store, { type: "deleted", capture_id: "c1", project_id: "p1" });
    expect(ids()).toEqual(["c2", "c3"]);
    expect(store.total).toBe(2);
    expect(store.detail).toBeNull();

    change(store, { type: "project_cleared", project_id: "p2" });
    expect(ids()).toEqual(["c3"]);
    expect(store.total).toBe(1);

    change(store, { type: "control_changed", state: { paused: true, disabled_project_ids: ["p2"] } });
    expect(store.paused).toBe(true);
    expect(store.projectCaptureEnabled("p2")).toBe(false);

    change(store, { type: "all_cleared" });
    expect(ids()).toEqual([]);
    expect(store.total).toBe(0);
    // None of these needed the native side.
    expect(bridge.called("capture_list")).toBe(listsBefore);

    page = [summary("c9")];
    change(store, { type: "created", summary: summary("c9") });
    await flushPromises();
    expect(ids()).toEqual(["c9"]);
  });

  it("turns a burst of 1,000 created events on a filtered page into one query, and one more for what arrives during it", async () => {
    const store = await started();
    await store.setFilters({ method: "GET" });
    const before = bridge.called("capture_list");
    holdLists = true;
    for (let i = 0; i < 1000; i++) bridge.emit("vexlin://capture", { type: "created", summary: summary(`n${i}`) });
    store.flushChanges();
    await flushPromises();
    expect(bridge.called("capture_list") - before).toBe(1);
    // More arrive while the query is out: they fold into one query after it.
    for (let i = 1000; i < 1500; i++) bridge.emit("vexlin://capture", { type: "created", summary: summary(`n${i}`) });
    store.flushChanges();
    page = [summary("n1499"), ...page];
    release.shift()?.();
    await flushPromises();
    release.shift()?.();
    await flushPromises();
    expect(bridge.called("capture_list") - before).toBe(2);
    expect(store.items[0].capture_id).toBe("n1499");
    expect(store.loading).toBe(false);
  });

  it("puts a burst of new captures on top of the first page in one update, asking the native side only to reconcile", async () => {
    vi.useFakeTimers();
    try {
      const store = await started();
      const before = bridge.called("capture_list");
      let updates = 0;
      const stop = watch(() => store.items, () => updates++);
      for (let i = 0; i < 1000; i++) bridge.emit("vexlin://capture", { type: "created", summary: summary(`n${i}`) });
      bridge.emit("vexlin://capture", { type: "updated", summary: summary("n999", "p1", { status_code: 201 }) });
      expect(store.items.map((s) => s.capture_id)).toEqual(["c1", "c2", "c3"]);
      await vi.advanceTimersByTimeAsync(CHANGE_BATCH_MS);
      expect(updates).toBe(1);
      expect(store.items).toHaveLength(DEFAULT_PAGE_SIZE);
      expect(store.items[0]).toMatchObject({ capture_id: "n999", status_code: 201 });
      expect(store.items[DEFAULT_PAGE_SIZE - 1].capture_id).toBe(`n${1000 - DEFAULT_PAGE_SIZE}`);
      // The program may have evicted as many: the total counts what the page shows for sure.
      expect(store.total).toBe(DEFAULT_PAGE_SIZE);
      expect(bridge.called("capture_list")).toBe(before);
      // Evictions send no change: the page is asked for again once, a while later.
      await vi.advanceTimersByTimeAsync(RECONCILE_MS);
      expect(bridge.called("capture_list") - before).toBe(1);
      expect(store.total).toBe(3);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });

  it.each(["CAPTURE_EVENTS_LAGGED", "EVENT_STREAM_LAGGED"])("reloads once with the next batch after a burst of %s notices", async (code) => {
    vi.useFakeTimers();
    try {
      await started();
      const before = bridge.called("capture_list");
      for (let i = 0; i < 20; i++) bridge.emit("vexlin://notification", { level: "warning", code, message: "滞后" });
      bridge.emit("vexlin://notification", { level: "warning", code: "SOMETHING_ELSE", message: "x" });
      await vi.advanceTimersByTimeAsync(CHANGE_BATCH_MS);
      expect(bridge.called("capture_list") - before).toBe(1);
      // Another notice later is another query.
      bridge.emit("vexlin://notification", { level: "warning", code, message: "滞后" });
      await vi.advanceTimersByTimeAsync(CHANGE_BATCH_MS);
      expect(bridge.called("capture_list") - before).toBe(2);
      bridge.emit("vexlin://notification", { level: "warning", code: "SOMETHING_ELSE", message: "x" });
      await vi.advanceTimersByTimeAsync(CHANGE_BATCH_MS);
      expect(bridge.called("capture_list") - before).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("never counts more captures than the program holds while new ones evict the oldest", async () => {
    vi.useFakeTimers();
    try {
      // The program holds 200 captures at most; each new one evicts the oldest without a change.
      const held = 200;
      page = Array.from({ length: held }, (_, i) => summary(`old${i}`));
      const store = await started();
      expect(store.total).toBe(held);
      const totals: number[] = [];
      for (let i = 0; i < 300; i++) {
        const added = summary(`n${i}`);
        page = [added, ...page].slice(0, held);
        bridge.emit("vexlin://capture", { type: "created", summary: added });
        await vi.advanceTimersByTimeAsync(20);
        totals.push(store.total);
      }
      await vi.advanceTimersByTimeAsync(CHANGE_BATCH_MS);
      expect(Math.max(...totals)).toBe(held);
      expect(store.items[0].capture_id).toBe("n299");
      // Below the bound, the new ones count at once.
      page = [summary("a")];
      await store.reload();
      for (const id of ["b", "c"]) change(store, { type: "created", summary: summary(id) });
      expect(store.total).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps the summaries a reload answers unchanged as the objects held, so the list draws only what changed", async () => {
    const store = await started();
    const held = store.items.slice();
    page = [summary("c0"), { ...page[0] }, { ...page[1], status_code: 500 }, { ...page[2] }];
    await store.reload();
    expect(store.items.map((s) => s.capture_id)).toEqual(["c0", "c1", "c2", "c3"]);
    expect(store.items[1]).toBe(held[0]);
    expect(store.items[2]).not.toBe(held[1]);
    expect(store.items[2].status_code).toBe(500);
    expect(store.items[3]).toBe(held[2]);
  });

  it("sends the filters with blank texts as none, from the first page", async () => {
    const store = await started();
    await store.setPage(200);
    await store.setFilters({ project_id: "p1", method: "  ", search: " shop ", has_error: true });
    expect(bridge.calls[bridge.calls.length - 1]?.args.request).toEqual({
      project_id: "p1",
      method: null,
      status: null,
      status_code: null,
      has_error: true,
      source_ip: null,
      execution_route: null,
      request_origin: null,
      billable: null,
      body_truncated: null,
      search: "shop",
      offset: 0,
      limit: 200,
    });
  });

  it("maps a rejection without code to the capture default", async () => {
    bridge.answer("capture_list", () => {
      throw { reason: "gone" };
    });
    const store = await started();
    expect(store.error).toEqual({
      category: "CAPTURE",
      code: "CAPTURE_OPERATION_FAILED",
      message: "请求调试器操作失败",
      status: null,
      details: null,
      retryable: false,
    });
  });

  it("shows only the detail of the capture chosen last", async () => {
    let answer!: (v: unknown) => void;
    bridge.answer("capture_detail", (args) =>
      args.captureId === "slow" ? new Promise((r) => (answer = r)) : { record: { capture_id: args.captureId, project_id: "p1" } },
    );
    const store = await started();
    const slow = store.open("slow");
    await store.open("c2");
    answer({ record: { capture_id: "slow", project_id: "p1" } });
    await slow;
    expect(store.detail?.record.capture_id).toBe("c2");
  });

  it("keeps a detail's failure for the page, and drops an evicted record from the list", async () => {
    const gone = { category: "CAPTURE", code: "CAPTURE_NOT_FOUND", message: "请求调试记录不存在或已被内存缓冲区淘汰", status: 404, details: null, retryable: false };
    bridge.answer("capture_detail", (args) => {
      if (args.captureId === "c1") throw gone;
      return { record: { capture_id: args.captureId, project_id: "p1" } };
    });
    const store = await started();
    await store.open("c2");
    const lists = bridge.called("capture_list");
    page = page.filter((s) => s.capture_id !== "c1");
    await store.open("c1");
    await flushPromises();
    expect(store.detail).toBeNull();
    expect(store.selectedId).toBe("c1");
    expect(store.detailError).toEqual(gone);
    expect(bridge.called("capture_list")).toBe(lists + 1);
    expect(store.items.map((s) => s.capture_id)).toEqual(["c2", "c3"]);

    await store.open("c3");
    expect(store.detailError).toBeNull();
    await store.open("c1");
    store.close();
    expect(store.detailError).toBeNull();
  });
});

describe("network store with changes crossing a query", () => {
  // One case's steps, in order: "ask" asks for the page (its answer waits); "hold X" has the native
  // side hold capture X from then on; "answer" lets the answer come with what the native side holds
  // then; "created X" / "deleted X" send that change (queued for its batch); "flush" applies the
  // batch. A change sent with no "hold" stands for one made after the answered query ran.
  const cases: Array<{ name: string; steps: string[]; ids: string[] }> = [
    { name: "an answer with it, then its change", steps: ["hold n1", "ask", "answer", "created n1", "flush"], ids: ["n1", "c1", "c2"] },
    { name: "its change applied, then an answer with it", steps: ["ask", "hold n1", "created n1", "flush", "answer"], ids: ["n1", "c1", "c2"] },
    { name: "its change waiting in the batch while an answer with it comes", steps: ["ask", "hold n1", "created n1", "answer", "flush"], ids: ["n1", "c1", "c2"] },
    { name: "its change applied, then an answer made before it", steps: ["ask", "created n1", "flush", "answer"], ids: ["n1", "c1", "c2"] },
    {
      name: "an answer with the first of two, then both changes",
      steps: ["hold n1", "ask", "answer", "hold n2", "created n1", "created n2", "flush"],
      ids: ["n2", "n1", "c1", "c2"],
    },
    {
      name: "one change applied, an answer with both, the other change",
      steps: ["ask", "hold n1", "created n1", "flush", "hold n2", "answer", "created n2", "flush"],
      ids: ["n2", "n1", "c1", "c2"],
    },
    {
      name: "both changes in one batch with an answer with both",
      steps: ["ask", "hold n1", "hold n2", "created n1", "created n2", "answer", "flush"],
      ids: ["n2", "n1", "c1", "c2"],
    },
    {
      name: "created and deleted while an answer with it is out",
      steps: ["ask", "hold n1", "created n1", "flush", "deleted n1", "flush", "answer"],
      ids: ["c1", "c2"],
    },
  ];

  it.each(cases)("shows each capture once, newest first: $name", async ({ steps, ids }) => {
    page = [summary("c1"), summary("c2")];
    const store = await started();
    let asked: Promise<void> | null = null;
    for (const step of steps) {
      const [what, id] = step.split(" ");
      if (what === "ask") {
        holdLists = true;
        asked = store.reload();
        await flushPromises();
      } else if (what === "hold") {
        page = [summary(id), ...page];
      } else if (what === "answer") {
        holdLists = false;
        release.shift()?.();
        await asked;
      } else if (what === "created") {
        bridge.emit("vexlin://capture", { type: "created", summary: summary(id) });
      } else if (what === "deleted") {
        page = page.filter((s) => s.capture_id !== id);
        bridge.emit("vexlin://capture", { type: "deleted", capture_id: id, project_id: "p1" });
      } else if (what === "flush") {
        store.flushChanges();
      }
    }
    await flushPromises();
    expect(store.items.map((s) => s.capture_id)).toEqual(ids);
    expect(store.total).toBe(ids.length);
  });
});
