import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { createMemoryHistory, createRouter } from "vue-router";
import DocumentsView from "../src/views/DocumentsView.vue";
import { FakeBridge } from "./support/fake_bridge";

const PROJECT = "018f0000-0000-7000-8000-0000000000p1";

// Mounting the component library in jsdom is slow on a busy machine.
describe("the documents page's key line", { timeout: 30_000 }, () => {
  let bridge: FakeBridge;
  let wrapper: VueWrapper | null = null;

  beforeEach(() => {
    setActivePinia(createPinia());
    bridge = new FakeBridge();
  });
  afterEach(() => {
    wrapper?.unmount();
    wrapper = null;
    bridge.remove();
    document.body.innerHTML = "";
  });

  // The page for a project whose overview carries `ready`.
  async function page(ready: boolean | null): Promise<VueWrapper> {
    bridge.answer("document_project_state", () => ({
      server: { available: false, project_id: PROJECT },
      workspace: null,
      local_versions: [],
      local_head_version_id: null,
      local_published_version_id: null,
      cross_device_key_protocol_ready: ready,
    }));
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: "/documents/:projectId?", component: DocumentsView }] });
    await router.push(`/documents/${PROJECT}`);
    wrapper = mount({ template: "<router-view />" }, { global: { plugins: [router] }, attachTo: document.body });
    await flushPromises();
    return wrapper;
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
