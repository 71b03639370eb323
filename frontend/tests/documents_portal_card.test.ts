import { describe, expect, it } from "vitest";
import { flushPromises, type VueWrapper } from "@vue/test-utils";
import { freshPageEachTest } from "./support/fresh_page";
import { openDocumentsPage, serverRecord as server, workspaceRecord as workspace } from "./support/document_records";

// Mounting the component library in jsdom is slow on a busy machine.
describe("the documents page's portal card", { timeout: 30_000 }, () => {
  const fresh = freshPageEachTest();

  function page(publishedVersionId: string | null): Promise<VueWrapper> {
    return openDocumentsPage(fresh, {
      server: { ...server, portal_enabled: true, published_version_id: publishedVersionId },
      workspace,
      local_versions: [],
      local_head_version_id: null,
      local_published_version_id: publishedVersionId,
      cross_device_key_protocol_ready: true,
    });
  }

  it.each([
    [null, true],
    ["018f0000-0000-7000-8000-0000000000v1", false],
  ])("with the published version %s it says the portal has nothing yet: %s", async (published, says) => {
    const card = (await page(published)).find('[data-test="doc-portal"]');
    expect(card.find('[data-test="doc-portal-unpublished"]').exists()).toBe(says);
  });

  it("says the portal was opened in the browser, and not after a failure", async () => {
    fresh.bridge.answer("document_portal_open", () => null);
    const w = await page("018f0000-0000-7000-8000-0000000000v1");
    await w.find('[data-test="doc-portal-open"]').trigger("click");
    await flushPromises();
    expect(fresh.bridge.called("document_portal_open")).toBe(1);
    expect(w.find('[data-test="doc-portal-opened"]').exists()).toBe(true);

    fresh.bridge.fail("document_portal_open", "DOCUMENT_PORTAL_OPEN_FAILED", "无法打开系统浏览器：没有浏览器");
    await w.find('[data-test="doc-portal-open"]').trigger("click");
    await flushPromises();
    expect(w.find('[data-test="doc-portal-opened"]').exists()).toBe(false);
    expect(w.find('[data-test="doc-portal"] [data-test="doc-problem"]').text()).toContain("无法打开系统浏览器");
  });
});
