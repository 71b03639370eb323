import { describe, expect, it } from "vitest";
import { nextTick, ref } from "vue";
import { pageSlice, useDrawnPages } from "../src/features/paging";
import { sectionPage, type GroupSection } from "../src/features/project_rules";
import type { Project, ProjectGroup } from "../src/ipc/control_plane_commands";

describe("lists drawn a page at a time", () => {
  const many = Array.from({ length: 20_000 }, (_, i) => i);

  it.each([
    ["the first page", 1, 0, 50],
    ["a middle page", 3, 100, 50],
    ["the last, short page", 400, 19_950, 50],
    ["a page past the end is the last", 9_999, 19_950, 50],
    ["a page before the start is the first", 0, 0, 50],
  ])("%s", (_name, page, first, length) => {
    const slice = pageSlice(many, page);
    expect(slice[0]).toBe(first);
    expect(slice).toHaveLength(length);
  });

  it("keeps a shown page inside a list that shrinks", async () => {
    const items = ref(many);
    const { page, pageCount, shown } = useDrawnPages(() => items.value);
    expect(pageCount.value).toBe(400);
    page.value = 400;
    items.value = many.slice(0, 120);
    await nextTick();
    expect(page.value).toBe(3);
    expect(shown.value).toEqual(many.slice(100, 120));
  });
});

describe("project sections drawn a page at a time", () => {
  const group = (id: string) => ({ id, name: id, parent_id: null, sort_order: 0 }) as unknown as ProjectGroup;
  const projects = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}` }) as unknown as Project);
  const sections: GroupSection[] = [
    { group: group("a"), label: "a", projects: projects("a", 3) },
    { group: group("empty"), label: "empty", projects: [] },
    { group: group("b"), label: "b", projects: projects("b", 4) },
    { group: null, label: "未分组", projects: projects("n", 2) },
  ];
  const ids = (page: number) => sectionPage(sections, page, 4).sections.map((s) => `${s.label}:${s.projects.map((p) => p.id).join(",")}`);

  it("cuts across sections in their order and keeps each empty group where it stands", () => {
    expect(sectionPage(sections, 1, 4).pageCount).toBe(3);
    expect(ids(1)).toEqual(["a:a0,a1,a2", "empty:", "b:b0"]);
    expect(ids(2)).toEqual(["b:b1,b2,b3", "未分组:n0"]);
    expect(ids(3)).toEqual(["未分组:n1"]);
  });

  it("shows empty groups when there are no projects at all", () => {
    const none: GroupSection[] = [{ group: group("g"), label: "g", projects: [] }, { group: null, label: "未分组", projects: [] }];
    expect(sectionPage(none, 1, 50).sections.map((s) => s.label)).toEqual(["g"]);
  });
});
