// The `notifications` store: the notification center, paged by notification id.
import { defineStore } from "pinia";
import { computed, ref, shallowRef } from "vue";
import type { CommandError, IpcResult } from "../ipc/bridge";
import * as commands from "../ipc/desktop_commands";
import { toCommandError, UNKNOWN_ERROR } from "../ipc/errors";
import { trackedCall } from "../features/tracked_call";
import { StoreSubscriptions, Topic } from "../ipc/events";
import type { NotificationCenterSnapshot, NotificationItem } from "../ipc/types";

export const NOTIFICATION_PAGE_LIMIT = 50;

export function emptyNotificationCenter(): NotificationCenterSnapshot {
  return {
    unread_count: 0,
    notifications: [],
    next_before_id: null,
    has_more: false,
    announcements: [],
    synchronized_at: null,
  };
}

/** Merges a page into the list by id: listed entries keep their place and take the newer copy,
 * new ids are appended in page order. */
export function mergeNotifications(current: NotificationItem[], page: NotificationItem[]): NotificationItem[] {
  const merged = current.slice();
  const index = new Map(merged.map((n, i) => [n.id, i]));
  for (const item of page) {
    const at = index.get(item.id);
    if (at !== undefined) merged[at] = item;
    else {
      index.set(item.id, merged.length);
      merged.push(item);
    }
  }
  return merged;
}

export const useNotificationsStore = defineStore("notifications", () => {
  const center = shallowRef<NotificationCenterSnapshot>(emptyNotificationCenter());
  const loadingMore = ref(false);
  const busy = ref(false);
  const error = shallowRef<CommandError | null>(null);
  /** Whether the centre shown is one the service answered (or all there is while offline). */
  const loaded = ref(false);
  const subscriptions = new StoreSubscriptions();

  const announcements = computed(() => center.value.announcements.filter((a) => !a.dismissed_at));
  // The archived notifications, listed on request: pages that include archived ones, kept to those.
  const archived = shallowRef<NotificationItem[]>([]);
  const archivedShown = ref(false);
  const archivedLoading = ref(false);
  const archivedNext = ref<string | null>(null);
  const archivedHasMore = ref(false);

  async function initialize(initial: NotificationCenterSnapshot | null | undefined, online: boolean): Promise<void> {
    const subs = subscriptions.open();
    if (subs === null) return;
    center.value = initial ?? emptyNotificationCenter();
    loaded.value = !online || center.value.synchronized_at != null;
    await subs.add<NotificationCenterSnapshot>(Topic.notificationCenterState, (payload) => {
      center.value = payload;
      loaded.value = true;
    });
    if (!online) return;
    const result = await commands.getNotificationCenter();
    if (result.ok) {
      center.value = result.value;
      loaded.value = true;
    } else error.value = toCommandError(result.failure, UNKNOWN_ERROR);
  }

  async function dispose(): Promise<void> {
    await subscriptions.close();
  }

  async function loadMore(): Promise<void> {
    const beforeId = center.value.next_before_id;
    if (!center.value.has_more || beforeId === null || loadingMore.value) return;
    loadingMore.value = true;
    error.value = null;
    const result = await commands.getNotificationPage(beforeId, NOTIFICATION_PAGE_LIMIT);
    loadingMore.value = false;
    if (!result.ok) {
      error.value = toCommandError(result.failure, UNKNOWN_ERROR);
      return;
    }
    center.value = {
      ...center.value,
      notifications: mergeNotifications(center.value.notifications, result.value.notifications),
      next_before_id: result.value.next_before_id,
      has_more: result.value.has_more,
    };
  }

  /** Lists the archived notifications from the newest, or their next page when `more`. */
  async function loadArchived(more = false): Promise<void> {
    if (archivedLoading.value || (more && (!archivedHasMore.value || archivedNext.value === null))) return;
    archivedLoading.value = true;
    error.value = null;
    const result = await commands.getNotificationPage(more ? archivedNext.value : null, NOTIFICATION_PAGE_LIMIT, true);
    archivedLoading.value = false;
    if (!result.ok) {
      error.value = toCommandError(result.failure, UNKNOWN_ERROR);
      return;
    }
    const page = result.value.notifications.filter((n) => n.archived_at);
    archived.value = mergeNotifications(more ? archived.value : [], page);
    archivedNext.value = result.value.next_before_id;
    archivedHasMore.value = result.value.has_more;
    archivedShown.value = true;
  }

  async function archive(id: string): Promise<void> {
    await replaceWith(commands.archiveNotification(id));
    if (archivedShown.value) await loadArchived();
  }

  /** Marks every notification read, then each unread announcement. */
  async function markAllRead(): Promise<void> {
    await replaceWith(commands.markAllNotificationsRead());
    if (error.value !== null) return;
    for (const a of announcements.value.filter((x) => !x.read_at)) {
      await replaceWith(commands.markAnnouncementRead(a.id));
      if (error.value !== null) return;
    }
  }

  async function replaceWith(call: Promise<IpcResult<NotificationCenterSnapshot>>): Promise<void> {
    const result = await trackedCall({ busy, error }, () => call);
    if (result.ok) center.value = result.value;
  }

  return {
    center,
    announcements,
    loadingMore,
    busy,
    error,
    loaded,
    initialize,
    dispose,
    loadMore,
    markRead: (id: string) => replaceWith(commands.markNotificationRead(id)),
    markAllRead,
    archive,
    archived,
    archivedShown,
    archivedLoading,
    archivedHasMore,
    loadArchived,
    markAnnouncementRead: (id: string) => replaceWith(commands.markAnnouncementRead(id)),
    dismissAnnouncement: (id: string) => replaceWith(commands.dismissAnnouncement(id)),
  };
});
