import { describe, expect, it } from "vitest";
import type { VueWrapper } from "@vue/test-utils";
import { freshPageEachTest } from "./support/fresh_page";
import { openDocumentsPage, PROJECT } from "./support/document_records";

// Mounting the component library in jsdom is slow on a busy machine.
describe("the documents page's key line", { timeout: 30_000 }, () => {
  const fresh = freshPageEachTest();

  // The page for a project whose overview carries `ready`.
  function page(ready: boolean | null): Promise<VueWrapper> {
    return openDocumentsPage(fresh, {
      server: { available: false, project_id: PROJECT },
      workspace: null,
      local_versions: [],
      local_head_version_id: null,
      local_published_version_id: null,
      cross_device_key_protocol_ready: ready,
    });
  }

  it.each([
    [true, [], false],
    [false, ["doc-key-missing", "doc-key-setup"], true],
    // A locked credential store: the key may be held, so no new key is offered.
    [null, ["doc-key-unknown"], true],
  ])("readiness %s shows %j", async (ready, shown, createDisabled) => {
    const w = await page(ready);
    for (const test of ["doc-key-missing", "doc-key-setup", "doc-key-unknown"]) {
      expect(w.find(`[data-test="${test}"]`).exists(), test).toBe(shown.includes(test));
    }
    expect(w.find('[data-test="doc-initialize-submit"]').attributes("disabled") !== undefined).toBe(createDisabled);
  });
});
