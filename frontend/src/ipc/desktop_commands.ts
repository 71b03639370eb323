// Typed wrappers of the desktop-service commands: update, realtime, resource usage, notification
// center, settings and release history.
import { invoke, type IpcResult } from "./bridge";
import type {
  ClientReleaseHistoryPage,
  DesktopSettingsSnapshot,
  NotificationCenterSnapshot,
  NotificationPage,
  RealtimeState,
  ResourceUsage,
  SettingsUpdateRequest,
  UpdateState,
} from "./types";

export const getUpdateState = () => invoke<UpdateState>("update_get_state");
export const checkForUpdate = () => invoke<UpdateState>("update_check");
export const downloadAndInstallUpdate = () => invoke<UpdateState>("update_download_and_install");

export const getRealtimeState = () => invoke<RealtimeState>("realtime_get_state");
export const reconcileRealtime = () => invoke<RealtimeState>("realtime_reconcile");
export const reconnectRealtime = () => invoke<RealtimeState>("realtime_reconnect");

export const getResourceUsage = () => invoke<ResourceUsage>("resource_usage_get");
export const refreshResourceUsage = () => invoke<ResourceUsage>("resource_usage_refresh");

export const getNotificationCenter = () => invoke<NotificationCenterSnapshot>("notification_center_get");
/** A page of notifications older than `beforeId` (from the newest when null); archived ones only
 * listed when `includeArchived`. */
export function getNotificationPage(beforeId: string | null, limit: number, includeArchived = false): Promise<IpcResult<NotificationPage>> {
  return invoke<NotificationPage>("notification_page_get", { ...(beforeId === null ? {} : { beforeId }), limit, includeArchived });
}
export const markNotificationRead = (notificationId: string) =>
  invoke<NotificationCenterSnapshot>("notification_mark_read", { notificationId });
export const markAllNotificationsRead = () => invoke<NotificationCenterSnapshot>("notification_mark_all_read");
export const archiveNotification = (notificationId: string) =>
  invoke<NotificationCenterSnapshot>("notification_archive", { notificationId });
export const markAnnouncementRead = (announcementId: string) =>
  invoke<NotificationCenterSnapshot>("announcement_mark_read", { announcementId });
export const dismissAnnouncement = (announcementId: string) =>
  invoke<NotificationCenterSnapshot>("announcement_dismiss", { announcementId });

export const getSettings = () => invoke<DesktopSettingsSnapshot>("settings_get");
export function updateSettings(request: SettingsUpdateRequest): Promise<IpcResult<DesktopSettingsSnapshot>> {
  return invoke<DesktopSettingsSnapshot>("settings_update", { request });
}
export function setAutostart(enabled: boolean): Promise<IpcResult<DesktopSettingsSnapshot>> {
  return invoke<DesktopSettingsSnapshot>("autostart_set", { enabled });
}
export const testNotification = () => invoke<null>("notification_test");

export function listClientReleases(limit: number, offset: number): Promise<IpcResult<ClientReleaseHistoryPage>> {
  return invoke<ClientReleaseHistoryPage>("client_releases_list", { limit, offset });
}

export interface UsageTimeseriesRequest {
  bucket: "hour" | "day" | "month";
  protocol: "all" | "http" | "websocket" | "webhook_inbox" | "document_portal";
  start_at?: string | null;
  end_at?: string | null;
}

export interface UsageTimeseriesPoint {
  bucket_start: string;
  bucket_end: string;
  metrics: Record<string, unknown>;
}

export interface UsageTimeseries {
  bucket: string;
  protocol: string;
  start_at: string;
  end_at: string;
  points: UsageTimeseriesPoint[];
  [key: string]: unknown;
}

export function accountUsageTimeseries(request: UsageTimeseriesRequest): Promise<IpcResult<UsageTimeseries>> {
  return invoke<UsageTimeseries>("usage_account_timeseries", { request });
}

export function projectUsageTimeseries(projectId: string, request: UsageTimeseriesRequest): Promise<IpcResult<UsageTimeseries>> {
  return invoke<UsageTimeseries>("usage_project_timeseries", { projectId, request });
}
