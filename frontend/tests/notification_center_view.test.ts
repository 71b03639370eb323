import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { createMemoryHistory, createRouter } from "vue-router";
import SideNav from "../src/frame/SideNav.vue";
import NotificationsView from "../src/views/NotificationsView.vue";
import { displayText } from "../src/features/display_text";
import { useNotificationsStore } from "../src/stores/notifications";
import type { NotificationCenterSnapshot } from "../src/ipc/types";
import { FakeBridge } from "./support/fake_bridge";

const notification = (id: string, read: boolean, title = `通知 ${id}`) => ({
  id,
  notification_type: "DEVICE_NEW_LOGIN",
  level: 1,
  title,
  summary: "摘要",
  status: read ? 2 : 1,
  occurred_at: "2026-12-01T08:00:00Z",
  read_at: read ? "2026-12-01T09:00:00Z" : null,
  archived_at: null,
  created_at: "2026-12-01T08:00:00Z",
  updated_at: "2026-12-01T08:00:00Z",
});
const announcement = (id: string) => ({
  id,
  announcement_code: "MAINTENANCE",
  title: "计划维护",
  summary: "今晚维护",
  body_markdown: "# 维护\n服务将暂停 10 分钟",
  severity: 2,
  published_at: "2026-12-01T08:00:00Z",
  read_at: null,
  dismissed_at: null,
});
const center = (over: Partial<NotificationCenterSnapshot> = {}): NotificationCenterSnapshot => ({
  unread_count: 1,
  notifications: [notification("n1", false), notification("n2", true)],
  next_before_id: null,
  has_more: false,
  announcements: [announcement("a1")],
  synchronized_at: "1",
  ...over,
});

describe("the notification centre page", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    setActivePinia(createPinia());
    bridge = new FakeBridge();
  });
  afterEach(() => {
    delete window.__VURU_IPC__;
  });

  it("lists announcements and notifications, and each action answers with the new centre", async () => {
    bridge.answer("notification_center_get", () => center());
    bridge.answer("notification_mark_read", () => center({ unread_count: 0, notifications: [notification("n1", true), notification("n2", true)] }));
    bridge.answer("announcement_dismiss", () =>
      center({ unread_count: 0, notifications: [notification("n1", true), notification("n2", true)], announcements: [] }),
    );
    const store = useNotificationsStore();
    await store.initialize(center(), true);
    const page = mount(NotificationsView);
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: "/:any(.*)*", component: { template: "<div />" } }] });
    const nav = mount(SideNav, { global: { plugins: [router] } });
    await flushPromises();
    expect(page.findAll('[data-test="announcement"]')).toHaveLength(1);
    expect(page.find('[data-test="announcement"]').text()).toContain("服务将暂停 10 分钟");
    expect(page.findAll('[data-test="notification"]')).toHaveLength(2);
    // One unread notification and one unread announcement: the page counts as the badge does,
    // the service's count of unread notifications.
    expect(page.find('[data-test="notification-unread"]').text()).toBe("1 条未读");
    expect(nav.find('[data-test="nav-unread-count"]').text()).toBe("1");

    await page.find('[data-test="notification-read"]').trigger("click");
    await flushPromises();
    expect(bridge.calls.find((c) => c.command === "notification_mark_read")?.args).toEqual({ notificationId: "n1" });
    expect(page.find('[data-test="notification-unread"]').text()).toBe("没有未读通知");
    expect(nav.find('[data-test="nav-unread-count"]').exists()).toBe(false);
    expect(page.find('[data-test="notification-read"]').attributes("disabled")).toBeDefined();

    await page.find('[data-test="announcement-dismiss"]').trigger("click");
    await flushPromises();
    expect(page.findAll('[data-test="announcement"]')).toHaveLength(0);
    expect(page.find('[data-test="notification-unread"]').text()).toBe("没有未读通知");
  });

  it("keeps every action where it was, so a double click never reaches the next entry", async () => {
    const two = center({ notifications: [notification("n1", false), notification("n2", false)], unread_count: 2 });
    bridge.answer("notification_center_get", () => two);
    bridge.answer("notification_mark_read", () => center({ notifications: [notification("n1", true), notification("n2", false)] }));
    bridge.answer("notification_archive", () => center({ notifications: [notification("n2", false)] }));
    bridge.answer("announcement_dismiss", () => center({ announcements: [announcement("a2")] }));
    const store = useNotificationsStore();
    await store.initialize({ ...two, announcements: [announcement("a1"), announcement("a2")] }, true);
    const page = mount(NotificationsView);
    await flushPromises();
    const actions = () => page.findAll('[data-test="notification-read"], [data-test="notification-archive"]').map((b) => b.element);
    const before = actions();

    // The read button stays as a disabled control: the archive button beside it does not move in.
    await page.find('[data-test="notification-read"]').trigger("click");
    await flushPromises();
    expect(actions()).toEqual(before);
    const firstCard = page.findAll(".notifications__item").find((c) => c.text().includes("通知 n1"))!;
    expect(firstCard.find('[data-test="notification-read"]').attributes("disabled")).toBeDefined();
    expect(firstCard.find(".notifications__dot").classes()).toContain("notifications__dot--read");

    // Archived, the entry stays drawn as gone with its actions off; a second click there asks nothing.
    await firstCard.find('[data-test="notification-archive"]').trigger("click");
    await flushPromises();
    const cards = page.findAll('[data-test="notification"], [data-test="notification-gone"]');
    expect(cards.map((c) => c.attributes("data-test"))).toEqual(["notification-gone", "notification"]);
    expect(cards[0].find('[data-test="notification-archive"]').attributes("disabled")).toBeDefined();
    await cards[0].find('[data-test="notification-archive"]').trigger("click");
    await flushPromises();
    expect(bridge.called("notification_archive")).toBe(1);

    // The same for an announcement that is no longer shown: the next one stays where it was.
    const firstAnnouncement = page.find('[data-test="announcement"]');
    await firstAnnouncement.find('[data-test="announcement-dismiss"]').trigger("click");
    await flushPromises();
    const shown = page.findAll('[data-test="announcement"], [data-test="announcement-gone"]');
    expect(shown.map((c) => c.attributes("data-test"))).toEqual(["announcement-gone", "announcement"]);
    expect(bridge.called("announcement_dismiss")).toBe(1);
  });

  it("全部标为已读 reads the announcements too, so the page counts nothing unread after it", async () => {
    const readAll = center({ unread_count: 0, notifications: [notification("n1", true), notification("n2", true)] });
    bridge.answer("notification_mark_all_read", () => readAll);
    bridge.answer("announcement_mark_read", () => ({ ...readAll, announcements: [{ ...announcement("a1"), read_at: "2026-12-01T10:00:00Z" }] }));
    const store = useNotificationsStore();
    await store.initialize(center(), true);
    const page = mount(NotificationsView);
    await flushPromises();
    await page.find('[data-test="notification-read-all"]').trigger("click");
    await flushPromises();
    expect(bridge.calls.find((c) => c.command === "announcement_mark_read")?.args).toEqual({ announcementId: "a1" });
    expect(page.find('[data-test="notification-unread"]').text()).toBe("没有未读通知");
    expect(page.find('[data-test="notification-read-all"]').attributes("disabled")).toBeDefined();
  });

  it("lists the archived notifications on request, a page at a time", async () => {
    const archived = (id: string) => ({ ...notification(id, true), archived_at: "2026-12-02T08:00:00Z", status: 3 });
    bridge.answer("notification_page_get", (args) =>
      args.beforeId === undefined
        ? { notifications: [notification("n1", false), archived("n0")], next_before_id: "n0", has_more: true }
        : { notifications: [archived("m9")], next_before_id: null, has_more: false },
    );
    const store = useNotificationsStore();
    await store.initialize(center(), false);
    const page = mount(NotificationsView);
    await flushPromises();
    expect(page.findAll('[data-test="notification-archived"]')).toHaveLength(0);
    await page.find('[data-test="notification-archived-show"]').trigger("click");
    await flushPromises();
    expect(bridge.calls.find((c) => c.command === "notification_page_get")?.args).toEqual({ limit: 50, includeArchived: true });
    expect(page.findAll('[data-test="notification-archived"]').map((c) => c.text())).toEqual([expect.stringContaining("通知 n0")]);
    await page.find('[data-test="notification-archived-more"]').trigger("click");
    await flushPromises();
    expect(bridge.calls.filter((c) => c.command === "notification_page_get")[1].args).toEqual({ beforeId: "n0", limit: 50, includeArchived: true });
    expect(page.findAll('[data-test="notification-archived"]')).toHaveLength(2);
    expect(page.find('[data-test="notification-archived-more"]').exists()).toBe(false);
  });

  it("follows the notification-center-state event and offers more pages only when there are", async () => {
    bridge.answer("notification_center_get", () => center({ notifications: [], unread_count: 0, announcements: [] }));
    const store = useNotificationsStore();
    await store.initialize(null, true);
    const page = mount(NotificationsView);
    await flushPromises();
    expect(page.findAll('[data-test="notification"]')).toHaveLength(0);
    expect(page.find('[data-test="notification-more"]').exists()).toBe(false);
    bridge.emit("vexlin://notification-center-state", center({ has_more: true, next_before_id: "n2" }));
    await flushPromises();
    expect(page.findAll('[data-test="notification"]')).toHaveLength(2);
    expect(page.find('[data-test="notification-more"]').exists()).toBe(true);
  });

  it("shows a notification's control and direction characters instead of obeying them", async () => {
    const hostile = "设备\u202e名称\u001b[31m\r";
    const store = useNotificationsStore();
    await store.initialize(center({ notifications: [notification("n1", false, hostile)] }), false);
    const page = mount(NotificationsView);
    await flushPromises();
    const title = page.find('[data-test="notification"]').text();
    expect(title).not.toMatch(/[\u202e\u001b\r]/);
    expect(title).toContain("设备\ufffd名称\u241b[31m\u240d");
  });
});

describe("displayText", () => {
  it.each([
    ["plain text stays", "Orders 键盘", "Orders 键盘"],
    ["tab and line feed stay", "a\tb\nc", "a\tb\nc"],
    ["NUL, escape and carriage return become pictures", "a\u0000b\u001bc\rd", "a\u2400b\u241bc\u240dd"],
    ["DEL becomes its picture", "x\u007f", "x\u2421"],
    ["overrides, isolates and marks are neutralised", "\u202eabc\u2066d\u2069\u200f", "\ufffdabc\ufffdd\ufffd\ufffd"],
    ["null and undefined give an empty text", null, ""],
  ])("%s", (_name, input, expected) => {
    expect(displayText(input as string | null)).toBe(expected);
  });
});
