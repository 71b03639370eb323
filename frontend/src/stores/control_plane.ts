// The `control-plane` store: projects, groups, domains, device targets and devices. The project
// tree itself lives in the `app` store (the native side's events keep it current); this store
// writes against it, always with the revision of the newest tree it has seen, and adopts the tree
// each write returns.
import { defineStore } from "pinia";
import { computed, ref, shallowRef } from "vue";
import type { CommandError, IpcResult } from "../ipc/bridge";
import * as commands from "../ipc/control_plane_commands";
import type { FullProjectTree, ProjectTreeSync, SyncedResult } from "../ipc/control_plane_commands";
import type { DeviceInfo, DeviceList } from "../ipc/device_commands";
import { CONTROL_PLANE_ERROR, toCommandError, type Outcome } from "../ipc/errors";
import type { ProjectTree } from "../ipc/types";
import { useAppStore } from "./app";

/** The category of the service's answer to a write against an older revision. */
export const REVISION_CONFLICT = "REVISION_CONFLICT";

/** Whether a write was refused because the tree moved on since it was read. */
export function isRevisionConflict(error: CommandError): boolean {
  return error.category === REVISION_CONFLICT || error.code === REVISION_CONFLICT || error.code === "CONFIG_REVISION_CONFLICT";
}

export const useControlPlaneStore = defineStore("control-plane", () => {
  const app = useAppStore();
  const domains = ref<Record<string, commands.ProjectDomain[]>>({});
  const devices = shallowRef<DeviceInfo[]>([]);
  const pending = ref(0);
  const error = shallowRef<CommandError | null>(null);
  /** Set when a write succeeded but the tree could not be fetched again. */
  const syncWarning = ref<string | null>(null);

  const tree = computed(() => app.projectTree as unknown as FullProjectTree | null);
  const busy = computed(() => pending.value > 0);
  const projects = computed(() => tree.value?.projects ?? []);
  const groups = computed(() => tree.value?.groups ?? []);
  const currentDevice = computed(() => tree.value?.devices?.find((d) => d.is_current) ?? null);
  /** The revision every write sends: that of the newest tree. */
  const revision = computed(() => tree.value?.config_revision ?? app.session?.user.config_revision ?? 0);

  function project(id: string): commands.Project | null {
    return projects.value.find((p) => p.id === id) ?? null;
  }

  /** Takes a tree unless an equal or newer one is already held. */
  function adoptTree(next: FullProjectTree | null): void {
    if (next === null) return;
    const held = tree.value;
    if (held !== null && typeof held.config_revision === "number" && held.config_revision > next.config_revision) return;
    app.projectTree = next as unknown as ProjectTree;
  }

  function adoptSync(sync: ProjectTreeSync | undefined): void {
    if (sync === undefined) return;
    if (sync.status === "failed") syncWarning.value = sync.message ?? "操作已经成功，但刷新本地项目树失败";
    else syncWarning.value = null;
    adoptTree(sync.project_tree);
  }

  function fail(failure: Parameters<typeof toCommandError>[0]): CommandError {
    const mapped = toCommandError(failure, CONTROL_PLANE_ERROR);
    error.value = mapped;
    // A conflict means the tree moved on: show it and fetch the newer tree. The write is not
    // repeated against that tree, which would overwrite the concurrent change.
    if (isRevisionConflict(mapped)) void app.refreshProjectTree(true);
    return mapped;
  }

  async function read<T>(call: () => Promise<IpcResult<T>>): Promise<Outcome<T>> {
    pending.value++;
    error.value = null;
    try {
      const result = await call();
      if (!result.ok) return { ok: false, error: fail(result.failure) };
      return { ok: true, value: result.value };
    } finally {
      pending.value--;
    }
  }

  async function write<T>(call: (revision: number) => Promise<IpcResult<SyncedResult<T>>>): Promise<Outcome<T | null>> {
    pending.value++;
    error.value = null;
    try {
      const result = await call(revision.value);
      if (!result.ok) return { ok: false, error: fail(result.failure) };
      adoptSync(result.value.project_tree_sync);
      return { ok: true, value: result.value.value };
    } finally {
      pending.value--;
    }
  }

  async function loadDomains(projectId: string): Promise<Outcome<commands.DomainList>> {
    const outcome = await read(() => commands.listDomains(projectId));
    if (outcome.ok) domains.value = { ...domains.value, [projectId]: outcome.value.domains };
    return outcome;
  }

  async function loadDevices(): Promise<Outcome<DeviceList>> {
    const outcome = await read(commands.listDevices);
    if (outcome.ok) devices.value = outcome.value.devices;
    return outcome;
  }

  return {
    tree,
    projects,
    groups,
    domains,
    devices,
    currentDevice,
    revision,
    busy,
    error,
    syncWarning,
    project,
    adoptTree,
    refreshTree: () => app.refreshProjectTree(true),
    getProject: (projectId: string) => read(() => commands.getProject(projectId)),
    createProject: (request: Omit<commands.ProjectCreateRequest, "expected_config_revision">) =>
      write((r) => commands.createProject({ ...request, expected_config_revision: r })),
    updateProject: (projectId: string, request: Omit<commands.ProjectUpdateRequest, "expected_config_revision">) =>
      write((r) => commands.updateProject(projectId, { ...request, expected_config_revision: r })),
    deleteProject: (projectId: string) => write((r) => commands.deleteProject(projectId, r)),
    activateProject: (projectId: string) => write((r) => commands.activateProject(projectId, r)),
    stopProject: (projectId: string) => write((r) => commands.stopProject(projectId, r)),
    upsertTarget: (projectId: string, request: Omit<commands.TargetUpsertRequest, "expected_config_revision">) =>
      write((r) => commands.upsertTarget(projectId, { ...request, expected_config_revision: r })),
    deleteTarget: (projectId: string) => write((r) => commands.deleteTarget(projectId, r)),
    createGroup: (request: Omit<commands.GroupCreateRequest, "expected_config_revision">) =>
      write((r) => commands.createGroup({ ...request, expected_config_revision: r })),
    updateGroup: (groupId: string, request: Omit<commands.GroupUpdateRequest, "expected_config_revision">) =>
      write((r) => commands.updateGroup(groupId, { ...request, expected_config_revision: r })),
    deleteGroup: (groupId: string) => write((r) => commands.deleteGroup(groupId, r)),
    loadDomains,
    createDomain: (projectId: string, request: Omit<commands.DomainCreateRequest, "expected_config_revision">) =>
      write((r) => commands.createDomain(projectId, { ...request, expected_config_revision: r })),
    updateDomainRouting: (
      projectId: string,
      domainId: string,
      request: Omit<commands.DomainRoutingUpdateRequest, "expected_config_revision">,
    ) => write((r) => commands.updateDomainRouting(projectId, domainId, { ...request, expected_config_revision: r })),
    deleteDomain: (projectId: string, domainId: string) => write((r) => commands.deleteDomain(projectId, domainId, r)),
    loadDevices,
    renameDevice: (deviceId: string, name: string) => write(() => commands.renameDevice(deviceId, name)),
    probeTarget: (request: commands.TargetProbeRequest) => read(() => commands.probeTarget(request)),
    activationEvents: (projectId: string, cursor: string | null, limit = 20) =>
      read(() => commands.activationEvents(projectId, cursor, limit)),
    deviceHistory: (projectId: string, cursor: string | null, limit = 20) =>
      read(() => commands.deviceHistory(projectId, cursor, limit)),
  };
});
