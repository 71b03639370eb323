// Typed wrappers of the device-management commands: the full device list, lifecycle actions,
// purges with their SMS elevation, and the account's security events.
import { invoke } from "./bridge";

/** A device of the account, as both the device list and the device page read it. */
export interface DeviceInfo {
  id: string;
  name: string;
  platform: string;
  os_version: string | null;
  client_version: string;
  status: number;
  online: boolean;
  is_current: boolean;
  last_login_ip?: string | null;
  last_seen_ip?: string | null;
  last_seen_at?: string | null;
  revoked_reason?: string | null;
  [key: string]: unknown;
}

export interface DeviceList {
  config_revision: number;
  devices: DeviceInfo[];
}

export interface PurgePreflightItem {
  device_id: string;
  name: string;
  platform: string;
  status: number;
  idle_days: number | null;
  eligible: boolean;
  reason_code: string | null;
  active_session_count: number;
  device_config_count: number;
  active_project_count: number;
}

export interface PurgePreflight {
  idle_days: number;
  eligible_count: number;
  ineligible_count: number;
  items: PurgePreflightItem[];
}

export interface ElevationState {
  available: boolean;
  scope: string | null;
  expires_at: string | null;
  remaining_operations: number;
}

export interface LifecycleEvent {
  id: number;
  device_name: string | null;
  platform: string | null;
  event_type: number;
  status_before?: number | null;
  status_after?: number | null;
  reason_code: string | null;
  occurred_at?: string;
  [key: string]: unknown;
}

export interface SecurityEvent {
  id: string;
  event_type: string;
  risk_level: number;
  source_ip: string | null;
  location_summary: string | null;
  reason_code: string;
  status: number;
  occurred_at?: string;
  [key: string]: unknown;
}

/** The message with which a destructive device command asks for the SMS elevation first: the
 * native side's kElevationRequired (core/devices/device_lifecycle_manager.hpp), the same text. */
export const ELEVATION_REQUIRED = "请先完成设备安全短信验证";

export const listDevicesFull = (includeRevoked = true) => invoke<DeviceList>("device_list_full", { includeRevoked });
export const lifecycleEvents = (cursor: string | null, limit: number) =>
  invoke<{ items: LifecycleEvent[]; next_cursor: string | null }>("device_lifecycle_events", { cursor, limit });
export const elevationState = () => invoke<ElevationState>("device_elevation_state");
export interface ElevationSmsChallenge {
  challenge_id: string;
  masked_phone?: string;
  expires_at?: string;
  [key: string]: unknown;
}

export const createElevationSms = () => invoke<ElevationSmsChallenge>("device_elevation_sms_create");
export const issueElevation = (smsChallengeId: string, code: string) =>
  invoke<ElevationState>("device_elevation_issue", { request: { sms_challenge_id: smsChallengeId, code } });
export const forceLogout = (deviceId: string) => invoke<unknown>("device_force_logout", { deviceId });
export const revokeTrust = (deviceId: string) => invoke<unknown>("device_revoke_trust", { deviceId });
export const purgeOther = (deviceId: string) => invoke<unknown>("device_purge_other", { deviceId });
export const purgeCurrent = () => invoke<unknown>("device_purge_current");
export const purgePreflight = (deviceIds: string[] | null, idleDays: number | null) =>
  invoke<PurgePreflight>("device_purge_preflight", { request: { device_ids: deviceIds, idle_days: idleDays } });
export const batchPurge = (deviceIds: string[], idleDays: number | null, idempotencyKey: string) =>
  invoke<unknown>("device_batch_purge", {
    request: { device_ids: deviceIds, idle_days: idleDays, idempotency_key: idempotencyKey },
  });
export const securityEvents = (beforeId: string | null, limit: number) =>
  invoke<{ items: SecurityEvent[]; [key: string]: unknown }>("account_security_events", { beforeId, limit });
export const markSecurityEventRead = (eventId: string) => invoke<unknown>("account_security_event_mark_read", { eventId });
