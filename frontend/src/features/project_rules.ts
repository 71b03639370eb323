// The checks the project forms make before anything is sent, and small readings of project
// records the project pages share.
import type { Project, ProjectGroup, TreeDevice } from "../ipc/control_plane_commands";

export const PROJECT_NAME_MAX_CHARS = 100;
// Lower-case letters, digits and "-", not at either end.
const SLUG_PATTERN = /^[a-z0-9][a-z0-9-]{0,22}[a-z0-9]$/;
export const SLUG_RULE = "须为 2–24 位小写字母、数字或“-”，且以字母或数字开头和结尾";

/** The problem with a project name, or null. Counted in characters, not UTF-16 units. */
export function projectNameProblem(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === "") return "请输入项目名称";
  if (Array.from(trimmed).length > PROJECT_NAME_MAX_CHARS) return "项目名称不能超过 100 个字符";
  return null;
}

export function slugProblem(label: string, slug: string): string | null {
  if (slug === "") return `请输入${label}`;
  if (!SLUG_PATTERN.test(slug)) return `${label}${SLUG_RULE}`;
  return null;
}

export function projectSlugProblem(slug: string): string | null {
  return slugProblem("项目标识", slug);
}

export interface TargetDraft {
  scheme: "http" | "https";
  host: string;
  port: number | null;
  tls_verify: boolean;
}

export function emptyTarget(): TargetDraft {
  return { scheme: "http", host: "127.0.0.1", port: null, tls_verify: true };
}

export function targetProblem(target: TargetDraft): string | null {
  const host = target.host.trim();
  if (host === "") return "请输入本地目标主机";
  if (/[\s/?#@]/.test(host)) return "本地目标主机不能包含空格、路径或凭据";
  if (target.port === null || !Number.isInteger(target.port) || target.port < 1 || target.port > 65535) {
    return "本地目标端口须为 1–65535";
  }
  return null;
}

/** Activation status codes 1 and 2 hold the run right. */
export function isActive(project: Project): boolean {
  const status = project.activation?.status;
  return status === 1 || status === 2;
}

/** The device holds the project's run right (activation status 1 or 2 there). */
export function activeOn(project: Project, device: TreeDevice | null): boolean {
  return device !== null && isActive(project) && project.activation.device_id === device.id;
}

/**
 * The project runs on the device: activation status 2 there. The tray's count, local routing and
 * the project pages all use this one rule; status 1 holds the run right but is not running yet.
 */
export function runningOn(project: Project, device: TreeDevice | null): boolean {
  return device !== null && project.activation?.status === 2 && project.activation.device_id === device.id;
}

/** How many of the projects run on the device, by the same rule as each project's own state. */
export function projectsRunningOn(projects: Project[], device: TreeDevice | null): number {
  return projects.filter((p) => runningOn(p, device)).length;
}

/** The device holding the project's run right elsewhere, by name, or null. */
export function heldElsewhere(project: Project, devices: TreeDevice[], current: TreeDevice | null): string | null {
  if (!isActive(project) || project.activation.device_id === null) return null;
  if (current !== null && project.activation.device_id === current.id) return null;
  return devices.find((d) => d.id === project.activation.device_id)?.name ?? "其他设备";
}

export interface GroupSection {
  group: ProjectGroup | null;
  label: string;
  projects: Project[];
}

/** Projects by group in the groups' order (nested names joined with " / "), ungrouped last. */
export function projectsByGroup(groups: ProjectGroup[], projects: Project[]): GroupSection[] {
  const byId = new Map(groups.map((g) => [g.id, g]));
  const label = (g: ProjectGroup): string => {
    const names = [g.name];
    let parent = g.parent_id === null ? undefined : byId.get(g.parent_id);
    for (let depth = 0; parent !== undefined && depth < 3; depth++) {
      names.unshift(parent.name);
      parent = parent.parent_id === null ? undefined : byId.get(parent.parent_id);
    }
    return names.join(" / ");
  };
  const order = (a: { sort_order: number; name: string }, b: { sort_order: number; name: string }) =>
    a.sort_order - b.sort_order || a.name.localeCompare(b.name);
  const sections: GroupSection[] = groups
    .slice()
    .sort(order)
    .map((g) => ({ group: g, label: label(g), projects: projects.filter((p) => p.group_id === g.id).sort(order) }));
  const loose = projects.filter((p) => p.group_id === null || !byId.has(p.group_id)).sort(order);
  sections.push({ group: null, label: "未分组", projects: loose });
  return sections;
}

/**
 * Page `page` (from 1) of the sections when `size` projects are drawn at a time, in the order the
 * sections list them: each section keeps the projects of the page that belong to it, and a section
 * with none of them is left out, except an empty group, shown on the page where it stands.
 */
export function sectionPage(sections: GroupSection[], page: number, size: number): { sections: GroupSection[]; pageCount: number } {
  const total = sections.reduce((n, s) => n + s.projects.length, 0);
  const pageCount = Math.max(1, Math.ceil(total / size));
  const at = Math.min(Math.max(1, Math.floor(page)), pageCount);
  const from = (at - 1) * size;
  const to = at * size;
  const shown: GroupSection[] = [];
  let before = 0;
  for (const section of sections) {
    const count = section.projects.length;
    if (count === 0) {
      const standsOn = Math.min(Math.floor(before / size) + 1, pageCount);
      if (section.group !== null && standsOn === at) shown.push(section);
    } else if (before + count > from && before < to) {
      shown.push({ ...section, projects: section.projects.slice(Math.max(0, from - before), to - before) });
    }
    before += count;
  }
  return { sections: shown, pageCount };
}

export function targetRequest(draft: TargetDraft, enabled = true) {
  return {
    target_scheme: draft.scheme === "https" ? 2 : 1,
    target_host: draft.host.trim(),
    target_port: draft.port ?? 0,
    tls_verify: draft.scheme === "https" ? draft.tls_verify : false,
    enabled,
  };
}

export function draftFromProject(project: Project): TargetDraft {
  const config = project.device_config;
  if (config === null || config === undefined) return emptyTarget();
  return {
    scheme: config.target_scheme === 2 ? "https" : "http",
    host: config.target_host,
    port: config.target_port,
    tls_verify: config.tls_verify,
  };
}
