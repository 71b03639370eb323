import { describe, expect, it } from "vitest";
import { emptyNotificationCenter, mergeNotifications, useNotificationsStore } from "../src/stores/notifications";
import { freshPageEachTest } from "./support/fresh_page";

const fresh = freshPageEachTest();

describe("notification paging", () => {
  it("merges a page by id: listed ids keep their place with the newer copy, new ids are appended", () => {
    const merged = mergeNotifications(
      [{ id: "a", title: "A" }, { id: "b", title: "B" }],
      [{ id: "b", title: "B2" }, { id: "c", title: "C" }, { id: "c", title: "C2" }],
    );
    expect(merged).toEqual([{ id: "a", title: "A" }, { id: "b", title: "B2" }, { id: "c", title: "C2" }]);
  });

  it("loads more only with a cursor and more to come, one load at a time", async () => {
    let release!: (v: unknown) => void;
    fresh.bridge.answer("notification_page_get", () => new Promise((r) => (release = r)));
    const store = useNotificationsStore();
    await store.initialize({ ...emptyNotificationCenter(), notifications: [{ id: "a" }], has_more: true, next_before_id: "a" }, false);
    const first = store.loadMore();
    await store.loadMore();
    expect(fresh.bridge.called("notification_page_get")).toBe(1);
    expect(fresh.bridge.calls[0].args).toEqual({ beforeId: "a", limit: 50, includeArchived: false });
    release({ notifications: [{ id: "a" }, { id: "z" }], next_before_id: null, has_more: false });
    await first;
    expect(store.center.notifications.map((n) => n.id)).toEqual(["a", "z"]);
    await store.loadMore();
    expect(fresh.bridge.called("notification_page_get")).toBe(1);
  });

  it("shows only announcements that were not dismissed", async () => {
    const store = useNotificationsStore();
    await store.initialize(
      { ...emptyNotificationCenter(), announcements: [{ id: "x", dismissed_at: "2024-01-01T00:00:00Z" }, { id: "y", dismissed_at: null }] },
      false,
    );
    expect(store.announcements.map((a) => a.id)).toEqual(["y"]);
  });
});
