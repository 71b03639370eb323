import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import NotificationsView from "../src/views/NotificationsView.vue";
import { displayHeaderText, displayText } from "../src/features/display_text";
import { useNotificationsStore } from "../src/stores/notifications";
import { FakeBridge } from "./support/fake_bridge";
// The cases the core's visible_text checks too.
import fixture from "../../tests/common/visible_text_cases.json";

describe("displayText draws what the core's visible_text draws", () => {
  it.each(fixture.cases.map((c) => [c.what, c.text, c.shown]))("%s", (_what, text, shown) => {
    expect(displayText(text)).toBe(shown);
  });
});

describe("displayHeaderText draws a header's hidden characters by the core's header rule", () => {
  // What the core sends (its escapes already in place) and how the page draws it.
  it.each([
    ["the core's escape of a C1 control is kept", "a\\u{0085}b", "lower", "a\\u{0085}b", false],
    ["zero-width characters, the soft hyphen and a direction override beside it", "a\\u{0085}\u200b\u2060\u00ad\u202eb", "lower", "a\\u{0085}\\u{200b}\\u{2060}\\u{00ad}\\u{202e}b", true],
    ["in a webhook item's upper case", "\\u{001B}\ufeff\u{e0041}", "upper", "\\u{001B}\\u{FEFF}\\u{E0041}", true],
    ["controls that reach the page unescaped, by the same rule", "a\tb\r\n\u0007\u0085", "lower", "a\\tb\\r\\n\\u{0007}\\u{0085}", true],
    ["the core's byte escapes and plain text as they are", "\\xFF é 支付 \\", "lower", "\\xFF é 支付 \\", false],
  ] as const)("%s", (_what, text, hexCase, shown, escaped) => {
    expect(displayHeaderText(text, hexCase)).toEqual({ text: shown, escaped });
  });

  it("draws its own output unchanged", () => {
    const once = displayHeaderText("x\u200b\u0001\u202e", "lower").text;
    expect(displayHeaderText(once, "lower")).toEqual({ text: once, escaped: false });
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
