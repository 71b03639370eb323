import { describe, expect, it } from "vitest";
import { activeOn, projectNameProblem, projectSlugProblem, projectsByGroup, projectsRunningOn, runningOn, targetProblem, emptyTarget } from "../src/features/project_rules";
import type { Project, ProjectGroup, TreeDevice } from "../src/ipc/control_plane_commands";

const BAD = "项目标识须为 2–24 位小写字母、数字或“-”，且以字母或数字开头和结尾";

describe("project form checks", () => {
  it.each([
    ["", "请输入项目名称"],
    ["   ", "请输入项目名称"],
    ["商城", null],
    ["a".repeat(100), null],
    ["a".repeat(101), "项目名称不能超过 100 个字符"],
    // Counted by characters: 100 characters outside the basic plane are fine.
    ["😀".repeat(100), null],
  ])("name %j", (name, problem) => expect(projectNameProblem(name)).toBe(problem));

  it.each([
    ["", "请输入项目标识"],
    ["a", BAD],
    ["ab", null],
    ["shop-2", null],
    ["a".repeat(24), null],
    ["a".repeat(25), BAD],
    ["Shop", BAD],
    ["shop_1", BAD],
    [" shop", BAD],
    ["-shop", BAD],
    ["shop-", BAD],
  ])("slug %j", (slug, problem) => expect(projectSlugProblem(slug)).toBe(problem));

  it.each([
    [{ host: "", port: 80 }, "请输入本地目标主机"],
    [{ host: "localhost/x", port: 80 }, "本地目标主机不能包含空格、路径或凭据"],
    [{ host: "127.0.0.1", port: null }, "本地目标端口须为 1–65535"],
    [{ host: "127.0.0.1", port: 70000 }, "本地目标端口须为 1–65535"],
    [{ host: "127.0.0.1", port: 8080 }, null],
  ])("target %j", (patch, problem) => expect(targetProblem({ ...emptyTarget(), ...patch })).toBe(problem));
});

describe("projects by group", () => {
  const group = (id: string, name: string, parent_id: string | null, sort_order = 0) =>
    ({ id, name, parent_id, sort_order, depth: 1 }) as ProjectGroup;
  const project = (id: string, group_id: string | null, sort_order = 0) => ({ id, name: id, group_id, sort_order }) as Project;

  it("orders groups, names nested ones by their path and keeps ungrouped and orphaned projects last", () => {
    const sections = projectsByGroup(
      [group("g2", "后端", "g1", 1), group("g1", "公司", null, 0)],
      [project("a", "g2"), project("b", null), project("c", "gone"), project("d", "g1")],
    );
    expect(sections.map((s) => [s.label, s.projects.map((p) => p.id)])).toEqual([
      ["公司", ["d"]],
      ["公司 / 后端", ["a"]],
      ["未分组", ["b", "c"]],
    ]);
  });
});

describe("projects running on this device", () => {
  const device = { id: "d1", name: "desk", is_current: true } as unknown as TreeDevice;
  const running = (id: string, status: number, deviceId: string | null) =>
    ({ id, activation: { status, device_id: deviceId } }) as unknown as Project;

  it("counts what each project's own page calls running here: status 2 on this device only", () => {
    const projects = [
      running("starting-here", 1, "d1"),
      running("active-here", 2, "d1"),
      running("stopped-here", 3, "d1"),
      running("active-elsewhere", 2, "d2"),
      running("unassigned", 2, null),
    ];
    expect(projectsRunningOn(projects, device)).toBe(projects.filter((p) => runningOn(p, device)).length);
    expect(projectsRunningOn(projects, device)).toBe(1);
    // Status 1 holds the run right here (so the page offers 停止, not 激活) without running.
    expect(activeOn(projects[0], device)).toBe(true);
    expect(runningOn(projects[0], device)).toBe(false);
    expect(projectsRunningOn(projects, null)).toBe(0);
  });
});
