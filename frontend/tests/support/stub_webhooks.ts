// The browser stub's answers for the webhook tab: one inbox of project p1 whose items and each
// item's deliveries come in pages of two keyed by the last id shown, three of each in all. Every
// payload carries markup that would set window.__HOSTILE__ if it ran.
import type { FakeBridge } from "./fake_bridge";

const HOSTILE_BODY = '<img src=x onerror="window.__HOSTILE__=1"><script>window.__HOSTILE__=2</script>';
const HOSTILE_HEADER = "<script>window.__HOSTILE__=3</script>";
const PAGE = 2;

const inbox = {
  id: "wi1",
  project_id: "p1",
  domain_id: "dom1",
  name: "Stripe",
  public_id: "pub1",
  auth_mode: 2,
  public_url: "https://hooks.example.test/pub1",
  status: 1,
  revision: 1,
  received_count: 3,
  stored_bytes: 240,
};

const itemIds = ["it3", "it2", "it1"];
const item = (id: string, i: number) => ({
  id,
  inbox_id: inbox.id,
  method: "POST",
  received_at: `2026-01-0${3 - i}T08:00:00Z`,
  content_type: "text/html",
  request_body_size: HOSTILE_BODY.length,
});
const delivery = (itemId: string, attempt: number) => ({
  id: `${itemId}-d${attempt}`,
  inbox_item_id: itemId,
  target_path_and_query: `/hooks?attempt=${attempt}`,
  attempt_no: attempt,
  response_status_code: attempt === 3 ? 502 : 200,
  error_message: attempt === 3 ? HOSTILE_HEADER : null,
});

// The page after `beforeId` (newest first), with the cursor of its last entry while more follow.
function pageAfter<T extends { id: string }>(all: T[], beforeId: unknown, limit: unknown): { items: T[]; next_before_id: string | null } {
  const start = beforeId == null ? 0 : all.findIndex((x) => x.id === beforeId) + 1;
  const size = Math.min(PAGE, typeof limit === "number" ? limit : PAGE);
  const items = all.slice(start, start + size);
  const more = start + size < all.length;
  return { items, next_before_id: more ? items[items.length - 1].id : null };
}

export function installWebhookStubs(bridge: FakeBridge): void {
  const items = itemIds.map(item);
  bridge
    .answer("webhook_inboxes_list", () => ({ items: [inbox] }))
    .answer("webhook_fallback_routes_list", () => ({ items: [] }))
    .answer("webhook_items_list", (args) => {
      if (args.inboxId !== inbox.id) throw { category: "API", code: "WEBHOOK_INBOX_NOT_FOUND", message: "收件箱不存在", status: 404, details: null, retryable: false };
      return pageAfter(items, args.beforeId, args.limit);
    })
    .answer("webhook_item_get", (args) => {
      const found = items.find((i) => i.id === args.itemId);
      if (found === undefined) throw { category: "API", code: "WEBHOOK_ITEM_NOT_FOUND", message: "请求不存在", status: 404, details: null, retryable: false };
      return {
        ...found,
        host: "hooks.example.test",
        path: "/pub1",
        query: "",
        path_and_query: "/pub1",
        // A right-to-left override, drawn as its escape with the note that says so.
        headers: [{ name: "X-Evil", value: HOSTILE_HEADER }, { name: "X-Note", value: "order\u202e7201" }],
        body_base64: "",
        body_text: HOSTILE_BODY,
        // As long as the service's: the detail must not grow wider than its column for it.
        payload_hash_sha256: "785609d851e95ca4e2b9ab7b717f5a26d3f0a398d7b125f65d6dc58b2b6ca1f0",
      };
    })
    .answer("webhook_deliveries_list", (args) => {
      const itemId = String(args.itemId);
      const all = [1, 2, 3].map((n) => delivery(itemId, n));
      return pageAfter(all, args.beforeId, args.limit);
    });
}
