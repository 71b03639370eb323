import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import NotificationsView from "../src/views/NotificationsView.vue";
import { displayText } from "../src/features/display_text";
import { useNotificationsStore } from "../src/stores/notifications";
import { FakeBridge } from "./support/fake_bridge";
// The cases the core's visible_text checks too.
import fixture from "../../tests/common/visible_text_cases.json";

describe("displayText draws what the core's visible_text draws", () => {
  it.each(fixture.cases.map((c) => [c.what, c.text, c.shown]))("%s", (_what, text, shown) => {
    expect(displayText(text)).toBe(shown);
  });
});

describe("the notification centre draws the service's texts by that rule", () => {
  beforeEach(() => {
    setActivePinia(createPinia());
    new FakeBridge();
  });
  afterEach(() => {
    delete window.__VURU_IPC__;
  });

  it("shows C1 controls and characters that draw nothing in every text of an entry", async () => {
    // A title that would read as "支付成功" with its hidden characters obeyed.
    const hidden = "支\u200b付\u0085成\u2060功\ufeff\u00ad\u3164\u2028\u{e0041}";
    const shown = "支\ufffd付\ufffd成\ufffd功\ufffd\ufffd\ufffd\ufffd\ufffd";
    const store = useNotificationsStore();
    await store.initialize(
      {
        unread_count: 1,
        notifications: [{ id: "n1", title: hidden, summary: hidden, level: 1, status: 1, read_at: null, archived_at: null, created_at: "2026-12-01T08:00:00Z" }],
        next_before_id: null,
        has_more: false,
        announcements: [{ id: "a1", title: hidden, summary: hidden, body_markdown: hidden, severity: 1, read_at: null, dismissed_at: null, published_at: "2026-12-01T08:00:00Z" }],
        synchronized_at: "1",
      },
      false,
    );
    const page = mount(NotificationsView);
    await flushPromises();
    for (const entry of ['[data-test="notification"]', '[data-test="announcement"]']) {
      const text = page.find(entry).text();
      expect(text).not.toMatch(/[\u0085\u200b\u2060\ufeff\u00ad\u3164\u2028]|\u{e0041}/u);
      expect(text.split(shown).length - 1, entry).toBe(entry.includes("announcement") ? 3 : 2);
    }
  });
});
