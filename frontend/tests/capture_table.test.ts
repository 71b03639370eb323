import { afterEach, describe, expect, it } from "vitest";
import { mount, type VueWrapper } from "@vue/test-utils";
import CaptureTable from "../src/components/network/CaptureTable.vue";
import { fittingColumns, type CaptureColumn } from "../src/components/network/capture_column";
import type { CaptureSummary } from "../src/ipc/capture_commands";
import { captureSummary } from "./support/capture_summary";

// The Network list keeps up with traffic: a batch of changes draws again only the lines of the
// captures it changed, and only the lines in view are drawn at all.
describe("capture table", () => {
  let wrapper: VueWrapper | null = null;
  afterEach(() => {
    wrapper?.unmount();
    wrapper = null;
  });

  /** Columns that count how often a cell's text is made, per capture. */
  function countingColumns(): { columns: CaptureColumn[]; drawn: Map<string, number> } {
    const drawn = new Map<string, number>();
    const text = (row: CaptureSummary) => {
      drawn.set(row.capture_id, (drawn.get(row.capture_id) ?? 0) + 1);
      return `${row.method} ${row.status_code ?? "-"}`;
    };
    return { columns: [{ key: "method", title: "方法", width: 72, text }, { key: "display_path", title: "路径", text: (r) => r.display_path }], drawn };
  }

  const page = (n: number, from = 0) => Array.from({ length: n }, (_, i) => captureSummary(`c${from + i}`, { display_path: `/p${from + i}` }));

  function opened(rows: CaptureSummary[], columns: CaptureColumn[], selectedId: string | null = null) {
    wrapper = mount(CaptureTable, { props: { rows, columns, selectedId, maxHeight: 480 }, attachTo: document.body });
    return wrapper;
  }
  const lines = (w: VueWrapper) => w.findAll("[data-capture]").map((r) => r.attributes("data-capture"));

  it("draws a batch's new and changed captures only, keeping the other lines and the open one", async () => {
    const { columns, drawn } = countingColumns();
    const rows = page(200);
    const w = opened(rows, columns, "c3");
    const shown = lines(w);
    // 480 px of 34 px lines and a few beyond the edge, not 200.
    expect(shown.length).toBeGreaterThanOrEqual(15);
    expect(shown.length).toBeLessThan(30);
    expect(shown.slice(0, 3)).toEqual(["c0", "c1", "c2"]);
    const kept = w.find('[data-capture="c5"]').element;
    drawn.clear();

    // One batch: two new captures on top, one updated, the last two gone off the page.
    const next = [captureSummary("n1"), captureSummary("n0"), ...rows.slice(0, 198)];
    next[2 + 4] = { ...rows[4], status_code: 500 };
    await w.setProps({ rows: next });

    expect(lines(w).slice(0, 4)).toEqual(["n1", "n0", "c0", "c1"]);
    // The lines pushed past the view's edge leave it; none of the others is drawn again.
    expect([...drawn.keys()].sort()).toEqual(["c4", "n0", "n1"]);
    expect(lines(w)).toHaveLength(shown.length);
    expect(w.find('[data-capture="c4"] td').text()).toBe("GET 500");
    // The unchanged line is the same element, moved, and the open capture stays marked.
    expect(w.find('[data-capture="c5"]').element).toBe(kept);
    expect(w.find('[data-capture="c3"]').classes()).toContain("network__row--open");
    expect(w.findAll(".network__row--open")).toHaveLength(1);
  });

  it("marks the newly chosen line, draws the lines scrolled to, and opens a line by click or Enter", async () => {
    const { columns } = countingColumns();
    const w = opened(page(200), columns, "c1");
    await w.setProps({ selectedId: "c2" });
    expect(w.findAll(".network__row--open").map((r) => r.attributes("data-capture"))).toEqual(["c2"]);

    const scroller = w.find(".capture-table__scroll").element as HTMLElement;
    scroller.scrollTop = 150 * 34;
    await w.find(".capture-table__scroll").trigger("scroll");
    expect(lines(w)).toContain("c150");
    expect(lines(w)).not.toContain("c0");

    await w.find('[data-capture="c150"] td').trigger("click");
    await w.find('[data-capture="c151"]').trigger("keydown", { key: "Enter" });
    expect(w.emitted("open")).toEqual([["c150"], ["c151"]]);
  });

  it("says so when there is nothing to list", () => {
    const { columns } = countingColumns();
    wrapper = mount(CaptureTable, { props: { rows: [], columns, selectedId: null, maxHeight: 480 }, slots: { empty: "<p data-test='capture-empty'>none</p>" } });
    expect(wrapper.find("[data-test=capture-empty]").text()).toBe("none");
    expect(wrapper.findAll("[data-capture]")).toHaveLength(0);
  });
});

// The list never scrolls sideways: a narrower list leaves columns out, the highest drop order
// first, and keeps the order of the rest.
describe("the columns that fit the list", () => {
  const text = () => "";
  const columns: CaptureColumn[] = [
    { key: "method", title: "方法", width: 72, text },
    { key: "path", title: "地址", minWidth: 200, text },
    { key: "time", title: "时间", width: 150, dropOrder: 1, text },
    { key: "size", title: "大小", width: 96, dropOrder: 2, text },
    { key: "project", title: "项目", width: 110, dropOrder: 3, text },
  ];
  const keys = (width: number | null) => fittingColumns(columns, width).map((c) => c.key);

  it.each([
    ["wide enough for all", 628, ["method", "path", "time", "size", "project"]],
    ["one pixel short", 627, ["method", "path", "time", "size"]],
    ["narrower", 500, ["method", "path", "time"]],
    ["only the columns that always stay", 300, ["method", "path"]],
    ["narrower than those", 100, ["method", "path"]],
    ["not laid out yet", null, ["method", "path", "time", "size", "project"]],
  ] as const)("%s (%s px)", (_what, width, kept) => {
    expect(keys(width)).toEqual(kept);
  });

  it("hands back the same array while every column fits", () => {
    expect(fittingColumns(columns, 2000)).toBe(columns);
  });
});
