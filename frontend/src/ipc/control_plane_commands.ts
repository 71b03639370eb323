// Typed wrappers of the project, group, domain, device-target and device commands. Every write
// carries the `expected_config_revision` the caller read last; its result holds the refreshed
// tree in `project_tree_sync`.
import { invoke, type IpcResult } from "./bridge";
import type { DeviceInfo, DeviceList } from "./device_commands";

/** A field of an update request: left alone, cleared, or set. */
export type PatchField<T> = { state: "unset" } | { state: "null" } | { state: "value"; value: T };

export const unset = { state: "unset" } as const;
export const cleared = { state: "null" } as const;
export function setTo<T>(value: T): PatchField<T> {
  return { state: "value", value };
}

/** Local-target scheme codes. */
export const SCHEME_HTTP = 1;
export const SCHEME_HTTPS = 2;

/** Host policy codes of a domain. */
export const HOST_MODE_TARGET = 1;
export const HOST_MODE_PUBLIC = 2;
export const HOST_MODE_CUSTOM = 3;

export interface ProjectGroup {
  id: string;
  parent_id: string | null;
  name: string;
  sort_order: number;
  depth: number;
  created_at: string;
  updated_at: string;
}

export interface ProjectDomain {
  id: string;
  domain_type: number;
  domain_slug: string | null;
  hostname: string;
  is_primary: boolean;
  status: number;
  upstream_path_prefix: string;
  upstream_host_mode: number;
  upstream_host_value: string | null;
  verified_at: string | null;
  quarantined_at: string | null;
  reusable_at: string | null;
  blocked_reason: string | null;
  created_at: string;
  updated_at: string;
}

export interface ProjectActivationRecord {
  device_id: string | null;
  generation: number;
  status: number;
  activated_at: string | null;
  stopped_at: string | null;
  last_error_code: string | null;
  last_error_message: string | null;
}

export interface ProjectDeviceConfig {
  id: string;
  target_scheme: number;
  target_host: string;
  target_port: number;
  tls_verify: boolean;
  enabled: boolean;
  created_at: string;
  updated_at: string;
}

export interface Project {
  id: string;
  group_id: string | null;
  name: string;
  slug: string;
  enabled: boolean;
  status: number;
  restricted_reason: string | null;
  revision: number;
  sort_order: number;
  domains: ProjectDomain[];
  activation: ProjectActivationRecord;
  device_config: ProjectDeviceConfig | null;
  created_at: string;
  updated_at: string;
}

export interface TreeDevice {
  id: string;
  installation_id: string;
  name: string;
  status: number;
  online: boolean;
  is_current: boolean;
  last_seen_at: string | null;
}

export interface FullProjectTree {
  config_revision: number;
  project_host_suffix: string;
  groups: ProjectGroup[];
  projects: Project[];
  devices: TreeDevice[];
}

export interface ProjectTreeSync {
  status: "synchronized" | "skipped" | "failed";
  project_tree: FullProjectTree | null;
  message: string | null;
}

export interface SyncedResult<T> {
  value: T | null;
  project_tree_sync: ProjectTreeSync;
}

export interface DomainList {
  config_revision: number;
  domains: ProjectDomain[];
}

export interface ProjectCreateRequest {
  expected_config_revision: number;
  group_id: string | null;
  name: string;
  slug: string;
  enabled: boolean;
  sort_order: number;
}

export interface ProjectUpdateRequest {
  expected_config_revision: number;
  group_id: PatchField<string>;
  name: PatchField<string>;
  enabled: PatchField<boolean>;
  sort_order: PatchField<number>;
}

export interface GroupCreateRequest {
  expected_config_revision: number;
  parent_id: string | null;
  name: string;
  sort_order: number;
}

export interface GroupUpdateRequest {
  expected_config_revision: number;
  parent_id: PatchField<string>;
  name: PatchField<string>;
  sort_order: PatchField<number>;
}

export interface DomainCreateRequest {
  expected_config_revision: number;
  domain_slug: string;
  is_primary: boolean;
  upstream_path_prefix: string;
  upstream_host_mode: number;
  upstream_host_value: string | null;
}

export interface DomainRoutingUpdateRequest {
  expected_config_revision: number;
  upstream_path_prefix: PatchField<string>;
  upstream_host_mode: PatchField<number>;
  upstream_host_value: PatchField<string>;
  is_primary: PatchField<boolean>;
}

export interface TargetUpsertRequest {
  expected_config_revision: number;
  target_scheme: number;
  target_host: string;
  target_port: number;
  tls_verify: boolean;
  enabled: boolean;
}

export interface TargetProbeRequest {
  target_scheme: number;
  target_host: string;
  target_port: number;
  timeout_ms: number | null;
}

export interface TargetProbeResult {
  reachable: boolean;
  target_scheme: number;
  target_host: string;
  target_port: number;
  duration_ms: number;
  message: string;
}

export interface ActivationEvent {
  id: number;
  project_id: string;
  event_type: number;
  from_device_id: string | null;
  to_device_id: string | null;
  from_device_name: string | null;
  to_device_name: string | null;
  activation_generation: number;
  config_revision: number;
  reason_code: string | null;
  error_code: string | null;
  occurred_at: string;
}

export interface DeviceHistoryEntry {
  id: string;
  project_id: string;
  device_id: string;
  device_name: string;
  platform: string;
  first_activated_at: string;
  last_activated_at: string;
  activation_count: number;
  takeover_in_count: number;
  takeover_out_count: number;
  stop_count: number;
  last_generation: number;
  device_state: number | string;
  revoked_at: string | null;
  purged_at: string | null;
}

export interface CursorPage<T> {
  items: T[];
  next_cursor: string | null;
}

type Synced<T> = Promise<IpcResult<SyncedResult<T>>>;

export const getProject = (projectId: string) => invoke<Project>("project_get", { projectId });
export const createProject = (request: ProjectCreateRequest): Synced<Project> =>
  invoke("project_create", { request });
export const updateProject = (projectId: string, request: ProjectUpdateRequest): Synced<Project> =>
  invoke("project_update", { projectId, request });
export const deleteProject = (projectId: string, expectedConfigRevision: number): Synced<null> =>
  invoke("project_delete", { projectId, expectedConfigRevision });
export const activateProject = (projectId: string, expectedConfigRevision: number): Synced<Project> =>
  invoke("project_activate", { projectId, expectedConfigRevision });
export const stopProject = (projectId: string, expectedConfigRevision: number): Synced<Project> =>
  invoke("project_stop", { projectId, expectedConfigRevision });
export const upsertTarget = (projectId: string, request: TargetUpsertRequest): Synced<Project> =>
  invoke("project_target_upsert", { projectId, request });
export const deleteTarget = (projectId: string, expectedConfigRevision: number): Synced<null> =>
  invoke("project_target_delete", { projectId, expectedConfigRevision });
export const createGroup = (request: GroupCreateRequest): Synced<ProjectGroup> => invoke("group_create", { request });
export const updateGroup = (groupId: string, request: GroupUpdateRequest): Synced<ProjectGroup> =>
  invoke("group_update", { groupId, request });
export const deleteGroup = (groupId: string, expectedConfigRevision: number): Synced<null> =>
  invoke("group_delete", { groupId, expectedConfigRevision });
export const listDomains = (projectId: string) => invoke<DomainList>("domain_list", { projectId });
export const createDomain = (projectId: string, request: DomainCreateRequest): Synced<ProjectDomain> =>
  invoke("domain_create", { projectId, request });
export const updateDomainRouting = (
  projectId: string,
  domainId: string,
  request: DomainRoutingUpdateRequest,
): Synced<ProjectDomain> => invoke("domain_update_routing", { projectId, domainId, request });
export const deleteDomain = (projectId: string, domainId: string, expectedConfigRevision: number): Synced<null> =>
  invoke("domain_delete", { projectId, domainId, expectedConfigRevision });
export const listDevices = () => invoke<DeviceList>("device_list");
export const renameDevice = (deviceId: string, name: string): Synced<DeviceInfo> =>
  invoke("device_rename", { deviceId, request: { name } });
export const probeTarget = (request: TargetProbeRequest) => invoke<TargetProbeResult>("target_probe", { request });
export function activationEvents(projectId: string, cursor: string | null, limit: number) {
  return invoke<CursorPage<ActivationEvent>>("project_activation_events", { projectId, cursor, limit });
}
export function deviceHistory(projectId: string, cursor: string | null, limit: number) {
  return invoke<CursorPage<DeviceHistoryEntry>>("project_device_history", { projectId, cursor, limit });
}
