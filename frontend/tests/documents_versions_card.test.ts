import { describe, expect, it } from "vitest";
import type { VueWrapper } from "@vue/test-utils";
import { freshPageEachTest } from "./support/fresh_page";
import { openDocumentsPage, serverRecord as server, workspaceRecord as workspace } from "./support/document_records";

const version = (id: string, created_at: string, change_summary: string | null) => ({
  version_id: id,
  display_label: `v-${id}`,
  change_summary,
  operation_count: 1,
  local_revision: 1,
  created_at,
});

// Mounting the component library in jsdom is slow on a busy machine.
describe("the documents page's checkpoint card", { timeout: 30_000 }, () => {
  const fresh = freshPageEachTest();

  function page(
    withWorkspace: boolean,
    versions: unknown[] = [],
    published: { local: string | null; server: string | null; available?: boolean } = { local: null, server: null },
  ): Promise<VueWrapper> {
    return openDocumentsPage(fresh, {
      server: { ...server, available: published.available ?? true, published_version_id: published.server },
      workspace: withWorkspace ? workspace : null,
      local_versions: versions,
      local_head_version_id: null,
      local_published_version_id: published.local,
      cross_device_key_protocol_ready: true,
    });
  }

  it.each([
    [true, true],
    // Without a workspace an upload would push an empty document to the account: the import is offered.
    [false, false],
  ])("with a workspace %s the checkpoint is offered: %s", async (withWorkspace, offered) => {
    const w = await page(withWorkspace);
    const card = w.find('[data-test="doc-versions"]');
    expect(card.exists()).toBe(true);
    expect(card.find('[data-test="doc-checkpoint"]').exists()).toBe(offered);
    expect(card.find('[data-test="doc-checkpoint-no-workspace"]').exists()).toBe(!offered);
  });

  // The service says which version its portal serves: a version this device published once, that
  // the service no longer names (another device published since, or a new record), offers 发布.
  it.each([
    [{ local: "a", server: "a" }, "a"],
    [{ local: "a", server: null }, null],
    [{ local: "a", server: "b" }, "b"],
    [{ local: null, server: "b" }, "b"],
    [{ local: "a", server: null, available: false }, "a"],
  ])("with the published versions %o the tag stands at %s", async (published, tagged) => {
    const w = await page(true, [version("a", "2026-12-01T08:00:00Z", null), version("b", "2026-12-02T08:00:00Z", null)], published);
    for (const li of w.findAll('[data-test="doc-version-list"] li')) {
      const isTagged = li.attributes("data-version") === tagged;
      expect(li.text().includes("已发布")).toBe(isTagged);
      expect(li.find('[data-test="doc-publish"]').exists()).toBe(!isTagged);
    }
  });

  it("lists the checkpoints newest first with their change notes", async () => {
    const w = await page(true, [
      version("a", "2026-12-01T08:00:00Z", null),
      version("c", "2026-12-03T08:00:00Z", "加了订单接口"),
      version("b", "2026-12-02T08:00:00Z", null),
    ]);
    const items = w.findAll('[data-test="doc-version-list"] li');
    expect(items.map((li) => li.attributes("data-version"))).toEqual(["c", "b", "a"]);
    expect(items[0].find('[data-test="doc-version-summary"]').text()).toContain("加了订单接口");
  });
});
