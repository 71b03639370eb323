// One rule for 检查更新 wherever it is offered: a build without an update source (the update state
// "not_configured") disables it and says why, as 关于 does.
import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import ChangelogView from "../src/views/ChangelogView.vue";
import type { UpdateState } from "../src/ipc/types";
import { NOT_CONFIGURED_TEXT, useUpdateStore } from "../src/stores/update";
import { freshPageEachTest } from "./support/fresh_page";

const sources = import.meta.glob<string>("../src/**/*.vue", { query: "?raw", import: "default", eager: true });

function updateState(status: string, message: string | null = null): UpdateState {
  return { status, current_version: "1.0.4", available_version: null, notes: null, downloaded_bytes: 0, total_bytes: null, error_code: null, message };
}

describe("the 检查更新 buttons", () => {
  it("every one is disabled by the store's one rule", () => {
    const offenders: string[] = [];
    let buttons = 0;
    for (const [file, text] of Object.entries(sources)) {
      for (const match of text.matchAll(/<NButton\b[^>]*>\s*检查更新\s*<\/NButton>/g)) {
        buttons += 1;
        if (!match[0].includes(':disabled="!update.checkable"')) offenders.push(file);
      }
    }
    expect(offenders).toEqual([]);
    expect(buttons).toBeGreaterThanOrEqual(3);
  });
});

// Mounting the component library in jsdom is slow on a busy machine.
describe("the changelog page", { timeout: 30_000 }, () => {
  const fresh = freshPageEachTest();

  beforeEach(() => {
    fresh.bridge.answer("client_releases_list", () => ({ total: 0, limit: 20, offset: 0, items: [] }));
  });

  it.each([
    ["without an update source", updateState("not_configured", "此版本未配置更新源"), true, "此版本未配置更新源"],
    ["without an update source or its message", updateState("not_configured"), true, NOT_CONFIGURED_TEXT],
    ["with one", updateState("up_to_date"), false, null],
  ])("offers the check %s as 关于 does", async (_name, state, disabled, hint) => {
    useUpdateStore().apply(state);
    const wrapper = fresh.keep(mount(ChangelogView, { attachTo: document.body }));
    await flushPromises();
    const button = wrapper.find('[data-test="update-check"]');
    expect(button.attributes("disabled") !== undefined).toBe(disabled);
    const shown = wrapper.find('[data-test="update-not-configured"]');
    expect(shown.exists() ? shown.text() : null).toBe(hint);
  });

  it("draws a release's notes as a list, not as Markdown source", async () => {
    const release = { id: "r1", version: "1.0.5", published_at: "2026-12-01", forced: false, recommended: true, summary: null };
    fresh.bridge.answer("client_releases_list", () => ({
      total: 1,
      limit: 20,
      offset: 0,
      items: [{ ...release, notes_markdown: "- 修复登录\n- **更快** 的列表" }],
    }));
    const wrapper = fresh.keep(mount(ChangelogView, { attachTo: document.body }));
    await flushPromises();
    const notes = wrapper.get('[data-test="changelog-notes"]');
    expect(notes.findAll("li").map((li) => li.text())).toEqual(["修复登录", "更快 的列表"]);
    expect(notes.text()).not.toContain("- ");
    expect(notes.text()).not.toContain("**");
  });
});
