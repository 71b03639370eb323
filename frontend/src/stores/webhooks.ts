// The `webhooks` store: the account's webhook inboxes, the items of the chosen inbox and the
// deliveries of the chosen item. Ingestion secrets from a create or rotation stay in memory only.
import { defineStore } from "pinia";
import { ref, shallowRef } from "vue";
import type { CommandError, IpcResult } from "../ipc/bridge";
import { trackedCall } from "../features/tracked_call";
import * as commands from "../ipc/webhook_commands";
import type {
  WebhookDelivery,
  WebhookInbox,
  WebhookInboxCreateRequest,
  WebhookInboxSecret,
  WebhookItemSummary,
  WebhookReplayResult,
} from "../ipc/webhook_commands";

/** The shown list with the entries of the next page that it does not hold yet, in the page's order. */
function withNextPage<T extends { id: string }>(shown: T[], page: T[]): T[] {
  const held = new Set(shown.map((entry) => entry.id));
  return [...shown, ...page.filter((entry) => !held.has(entry.id))];
}

export const useWebhooksStore = defineStore("webhooks", () => {
  const inboxes = shallowRef<WebhookInbox[]>([]);
  const selectedInboxId = ref<string | null>(null);
  const items = shallowRef<WebhookItemSummary[]>([]);
  const selectedItemId = ref<string | null>(null);
  const deliveries = shallowRef<WebhookDelivery[]>([]);
  // The cursors of the next pages, null when the last page is shown.
  const itemsCursor = ref<string | null>(null);
  const deliveriesCursor = ref<string | null>(null);
  const lastSecret = shallowRef<WebhookInboxSecret | null>(null);
  // Whether each list has had its answer since it was last emptied: until then it is loading.
  const inboxesLoaded = ref(false);
  const itemsLoaded = ref(false);
  const deliveriesLoaded = ref(false);
  const busy = ref(false);
  const error = shallowRef<CommandError | null>(null);

  /** When the last error came from a load: what could not be loaded and how to load it again. */
  const failedLoad = shallowRef<{ what: string; retry: () => Promise<void> } | null>(null);

  async function run<T>(call: () => Promise<IpcResult<T>>, load?: { what: string; retry: () => Promise<void> }): Promise<T | null> {
    failedLoad.value = null;
    const result = await trackedCall({ busy, error }, call);
    if (result.ok) return result.value;
    failedLoad.value = load ?? null;
    return null;
  }

  async function loadInboxes(): Promise<void> {
    const page = await run(commands.listInboxes, { what: "Webhook 收件箱", retry: loadInboxes });
    if (page === null) return;
    inboxes.value = page.items;
    inboxesLoaded.value = true;
    if (selectedInboxId.value !== null && !page.items.some((i) => i.id === selectedInboxId.value)) selectInbox(null);
  }

  function selectInbox(id: string | null): Promise<void> {
    selectedInboxId.value = id;
    selectedItemId.value = null;
    items.value = [];
    deliveries.value = [];
    itemsCursor.value = null;
    deliveriesCursor.value = null;
    itemsLoaded.value = false;
    deliveriesLoaded.value = false;
    return id === null ? Promise.resolve() : loadItems();
  }

  async function loadItems(): Promise<void> {
    const inbox = selectedInboxId.value;
    if (inbox === null) return;
    const page = await run(() => commands.listItems(inbox), { what: "收到的请求", retry: loadItems });
    if (page === null || selectedInboxId.value !== inbox) return;
    items.value = page.items;
    itemsCursor.value = page.next_before_id ?? null;
    itemsLoaded.value = true;
  }

  /** Appends the next page of items; an item already shown is not repeated. */
  async function loadMoreItems(): Promise<void> {
    const inbox = selectedInboxId.value;
    const cursor = itemsCursor.value;
    if (inbox === null || cursor === null) return;
    const page = await run(() => commands.listItems(inbox, cursor), { what: "更多请求", retry: loadMoreItems });
    if (page === null || selectedInboxId.value !== inbox || itemsCursor.value !== cursor) return;
    items.value = withNextPage(items.value, page.items);
    itemsCursor.value = page.next_before_id ?? null;
  }

  async function loadDeliveries(itemId: string): Promise<void> {
    const inbox = selectedInboxId.value;
    if (inbox === null) return;
    if (selectedItemId.value !== itemId) {
      deliveries.value = [];
      deliveriesCursor.value = null;
      deliveriesLoaded.value = false;
    }
    selectedItemId.value = itemId;
    const page = await run(() => commands.listDeliveries(inbox, itemId), { what: "投递记录", retry: () => loadDeliveries(itemId) });
    if (page === null || selectedItemId.value !== itemId) return;
    deliveries.value = page.items;
    deliveriesCursor.value = page.next_before_id ?? null;
    deliveriesLoaded.value = true;
  }

  /** Appends the next page of the shown item's deliveries. */
  async function loadMoreDeliveries(): Promise<void> {
    const inbox = selectedInboxId.value;
    const itemId = selectedItemId.value;
    const cursor = deliveriesCursor.value;
    if (inbox === null || itemId === null || cursor === null) return;
    const page = await run(() => commands.listDeliveries(inbox, itemId, cursor), { what: "更多投递记录", retry: loadMoreDeliveries });
    if (page === null || selectedItemId.value !== itemId || deliveriesCursor.value !== cursor) return;
    deliveries.value = withNextPage(deliveries.value, page.items);
    deliveriesCursor.value = page.next_before_id ?? null;
  }

  async function createInbox(request: WebhookInboxCreateRequest): Promise<boolean> {
    const created = await run(() => commands.createInbox(request));
    if (created === null) return false;
    lastSecret.value = created;
    await loadInboxes();
    return true;
  }

  async function updateInbox(inbox: WebhookInbox, patch: Record<string, unknown>): Promise<boolean> {
    const updated = await run(() => commands.updateInbox(inbox.id, { expected_revision: inbox.revision, ...patch }));
    if (updated === null) return false;
    inboxes.value = inboxes.value.map((i) => (i.id === updated.id ? updated : i));
    return true;
  }

  async function rotateSecret(inbox: WebhookInbox): Promise<boolean> {
    const rotated = await run(() => commands.rotateSecret(inbox.id, inbox.revision));
    if (rotated === null) return false;
    lastSecret.value = rotated;
    inboxes.value = inboxes.value.map((i) => (i.id === rotated.inbox.id ? rotated.inbox : i));
    return true;
  }

  async function deleteItem(itemId: string): Promise<boolean> {
    const inbox = selectedInboxId.value;
    if (inbox === null) return false;
    if ((await run(() => commands.deleteItem(inbox, itemId))) === null && error.value !== null) return false;
    items.value = items.value.filter((i) => i.id !== itemId);
    if (selectedItemId.value === itemId) {
      selectedItemId.value = null;
      deliveries.value = [];
    }
    return true;
  }

  /** The last replay from this page: its delivery (naming the item it replayed) and the target's answer. */
  const lastReplay = shallowRef<WebhookReplayResult | null>(null);

  async function replay(request: commands.WebhookReplayRequest): Promise<boolean> {
    lastReplay.value = null;
    const replayed = await run(() => commands.replay(request));
    if (replayed === null) return false;
    lastReplay.value = replayed;
    await loadDeliveries(request.item_id);
    return true;
  }

  function forgetSecret(): void {
    lastSecret.value = null;
  }

  /** Reloads what is shown, after a realtime refresh that names webhooks. */
  async function refresh(): Promise<void> {
    await loadInboxes();
    await loadItems();
    if (selectedItemId.value !== null) await loadDeliveries(selectedItemId.value);
  }

  /** Forgets everything shown, when the signed-in frame goes away. */
  function reset(): void {
    inboxes.value = [];
    selectedInboxId.value = null;
    items.value = [];
    selectedItemId.value = null;
    deliveries.value = [];
    itemsCursor.value = null;
    deliveriesCursor.value = null;
    lastSecret.value = null;
    lastReplay.value = null;
    inboxesLoaded.value = itemsLoaded.value = deliveriesLoaded.value = false;
    error.value = null;
  }

  return {
    reset,
    inboxes,
    selectedInboxId,
    items,
    selectedItemId,
    deliveries,
    itemsCursor,
    deliveriesCursor,
    lastSecret,
    inboxesLoaded,
    itemsLoaded,
    deliveriesLoaded,
    busy,
    error,
    failedLoad,
    loadInboxes,
    selectInbox,
    loadItems,
    loadDeliveries,
    loadMoreItems,
    loadMoreDeliveries,
    createInbox,
    updateInbox,
    rotateSecret,
    deleteItem,
    replay,
    lastReplay,
    forgetSecret,
    refresh,
  };
});
