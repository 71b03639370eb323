// Typed wrappers of the local-routing commands the pages use.
import { invoke } from "./bridge";
import type { LocalRoutingStatus } from "./types";

export interface LocalRoutingProjectState {
  project_id: string;
  preferred_local: boolean;
  eligible: boolean;
  active: boolean;
  active_hostname_count: number;
  reason_code: string | null;
  message: string | null;
}

/** The status codes that ask the user before anything else is tried. */
export const PROXY_CONFLICT = "SYSTEM_PROXY_CONFLICT";
export const CERTIFICATE_CONFIRMATION_REQUIRED = "LOCAL_CERTIFICATE_CONFIRMATION_REQUIRED";

export const getLocalRoutingState = () => invoke<LocalRoutingStatus>("local_routing_get_state");
export const setLocalRoutingService = (enabled: boolean, allowProxyOverride: boolean) =>
  invoke<LocalRoutingStatus>("local_routing_set_service", {
    request: { enabled, allow_proxy_override: allowProxyOverride },
  });
export const setLocalRoutingProject = (projectId: string, enabled: boolean, allowProxyOverride: boolean) =>
  invoke<LocalRoutingProjectState>("local_routing_set_project", {
    request: { project_id: projectId, enabled, allow_proxy_override: allowProxyOverride },
  });
export const localRoutingProjectState = (projectId: string) =>
  invoke<LocalRoutingProjectState>("local_routing_project_state", { projectId });
export const repairLocalCertificate = () => invoke<LocalRoutingStatus>("local_routing_repair_certificate");
