import { describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import WebhooksPanel from "../src/views/network/WebhooksPanel.vue";
import { useWebhooksStore } from "../src/stores/webhooks";
import { freshPageEachTest } from "./support/fresh_page";

const fresh = freshPageEachTest();
const argsOf = (command: string) => fresh.bridge.calls.filter((c) => c.command === command).map((c) => c.args);
const item = (id: string) => ({ id, inbox_id: "i1", method: "POST", received_at: "2026-01-01T00:00:00Z", content_type: null, request_body_size: 1 });
const delivery = (id: string, itemId: string) => ({ id, inbox_item_id: itemId, target_path_and_query: "/", attempt_no: 1, response_status_code: 200, error_message: null });

// Pages of a cursor-keyed list: the first page ends at "b"; the next repeats "b" and is the last.
function pages<T>(make: (id: string) => T) {
  return (args: Record<string, unknown>) =>
    args.beforeId == null ? { items: [make("a"), make("b")], next_before_id: "b" } : { items: [make("b"), make("c")], next_before_id: null };
}

describe("webhook paging", () => {
  it("appends the next pages of items and deliveries once each, and stops at the last", async () => {
    fresh.bridge
      .answer("webhook_items_list", pages(item))
      .answer("webhook_deliveries_list", (args) => pages((id) => delivery(`${String(args.itemId)}-${id}`, String(args.itemId)))(args));
    const store = useWebhooksStore();
    await store.selectInbox("i1");
    expect(store.itemsCursor).toBe("b");
    await store.loadMoreItems();
    expect(store.items.map((i) => i.id)).toEqual(["a", "b", "c"]);
    expect(store.itemsCursor).toBeNull();
    await store.loadMoreItems();
    expect(argsOf("webhook_items_list")).toEqual([
      { inboxId: "i1", beforeId: null, limit: 50 },
      { inboxId: "i1", beforeId: "b", limit: 50 },
    ]);

    await store.loadDeliveries("a");
    await store.loadMoreDeliveries();
    expect(store.deliveries.map((d) => d.id)).toEqual(["a-a", "a-b", "a-c"]);
    expect(argsOf("webhook_deliveries_list")[1]).toEqual({ inboxId: "i1", itemId: "a", beforeId: "b", limit: 50 });
    // Another item starts again at its first page.
    await store.loadDeliveries("c");
    expect(store.deliveries.map((d) => d.id)).toEqual(["c-a", "c-b"]);
    expect(store.deliveriesCursor).toBe("b");
  });

  it("drops a next page that arrives after another inbox was chosen", async () => {
    let release: (v: unknown) => void = () => undefined;
    fresh.bridge.answer("webhook_items_list", (args) =>
      args.beforeId == null ? { items: [item(`${String(args.inboxId)}-a`)], next_before_id: "x" } : new Promise((ok) => (release = ok)),
    );
    const store = useWebhooksStore();
    await store.selectInbox("i1");
    const more = store.loadMoreItems();
    await store.selectInbox("i2");
    release({ items: [item("i1-late")], next_before_id: null });
    await more;
    expect(store.items.map((i) => i.id)).toEqual(["i2-a"]);
    expect(store.itemsCursor).toBe("x");
  });
});

describe("webhook fallback route update", () => {
  it("sends the edited name, path and methods with the route's other settings, keeping its response body", async () => {
    const route = {
      id: "r1",
      project_id: "p1",
      domain_id: "d1",
      inbox_id: "i1",
      name: "Stripe",
      normalized_path: "/hooks",
      methods: ["POST"],
      provider_code: "stripe",
      enabled: false,
      revision: 4,
      response_mode: 3,
      response_status_code: 202,
      response_content_type: "text/plain",
    };
    fresh.bridge
      .answer("webhook_inboxes_list", () => ({ items: [] }))
      .answer("webhook_fallback_routes_list", () => ({ items: [route] }))
      .answer("webhook_fallback_route_update", (args) => ({ ...route, ...(args.request as object), revision: 5 }));
    const wrapper = mount(WebhooksPanel, { props: { projectId: "p1" }, attachTo: document.body });
    await flushPromises();
    await wrapper.find('[data-test="route-edit"]').trigger("click");
    const form = wrapper.find('[data-test="route-edit-form"]');
    const inputs = form.findAll("input");
    await inputs[0].setValue("Stripe live");
    await inputs[2].setValue("post put");
    await form.find('[data-test="route-save"]').trigger("click");
    await flushPromises();
    expect(argsOf("webhook_fallback_route_update")).toEqual([
      {
        projectId: "p1",
        routeId: "r1",
        request: {
          expected_revision: 4,
          domain_id: "d1",
          inbox_id: "i1",
          name: "Stripe live",
          normalized_path: "/hooks",
          methods: ["POST", "PUT"],
          provider_code: "stripe",
          enabled: false,
          response_mode: 3,
          response_status_code: 202,
          response_content_type: "text/plain",
          response_body_action: "keep",
          response_body_base64: null,
        },
      },
    ]);
    expect(wrapper.find('[data-test="route-edit-form"]').exists()).toBe(false);
    expect(wrapper.find('[data-test="fallback-route"]').text()).toContain("Stripe live");
    wrapper.unmount();
  });
});
