// Typed wrappers of the application, session and agent commands the frame uses.
import { invoke, type IpcResult } from "./bridge";
import type { AgentStatus, AppSnapshot, ExternalLinkTarget, ProjectTree } from "./types";

export interface LoginRequest {
  username: string;
  password: string;
  device_name: string | null;
}

export interface AvatarContent {
  mime_type: string;
  data_base64: string;
  etag: string | null;
  from_cache: boolean;
}

/** The client version, for example "1.0.4". */
export function getVersion(): Promise<IpcResult<string>> {
  return invoke<string>("app_get_version");
}

export function getState(): Promise<IpcResult<AppSnapshot>> {
  return invoke<AppSnapshot>("app_get_state");
}

export function login(request: LoginRequest): Promise<IpcResult<AppSnapshot>> {
  return invoke<AppSnapshot>("auth_login", { request });
}

export function logout(): Promise<IpcResult<AppSnapshot>> {
  return invoke<AppSnapshot>("auth_logout");
}

export function startAgent(): Promise<IpcResult<AgentStatus>> {
  return invoke<AgentStatus>("agent_start");
}

export function stopAgent(): Promise<IpcResult<AgentStatus>> {
  return invoke<AgentStatus>("agent_stop");
}

export function getProjectTree(refresh: boolean): Promise<IpcResult<ProjectTree>> {
  return invoke<ProjectTree>("project_tree_get", { refresh });
}

export function getAvatarContent(): Promise<IpcResult<AvatarContent>> {
  return invoke<AvatarContent>("account_avatar_content");
}

export function hideMainWindow(): Promise<IpcResult<null>> {
  return invoke<null>("app_hide_main_window");
}

export function openDevtools(): Promise<IpcResult<null>> {
  return invoke<null>("internal_devtools_open");
}

/** Opens one page of the fixed link table in the system browser. */
export function openExternal(target: ExternalLinkTarget): Promise<IpcResult<null>> {
  return invoke<null>("app_open_external", { target });
}
