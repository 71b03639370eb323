import { describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import CredentialNotice from "../src/frame/CredentialNotice.vue";
import { useAppStore } from "../src/stores/app";
import { snapshot } from "./support/fake_bridge";
import { freshPageEachTest } from "./support/fresh_page";

const warning = "登录已成功，但安全凭证未能保存；程序退出后需要重新登录：安全凭证存储失败：No space left on device";
const fresh = freshPageEachTest();

// A start whose refresh credential could not be saved: online, with the save's warning.
function unsavedSnapshot() {
  const state = snapshot("online");
  state.auth.session = { ...state.auth.session!, credential_persisted: false, persistence_warning: warning };
  return state;
}

async function started(state = unsavedSnapshot()) {
  fresh.bridge.answer("app_get_state", () => state).answer("project_tree_get", () => ({ projects: [], devices: [] }));
  const app = useAppStore();
  await app.initialize();
  const wrapper = mount(CredentialNotice, { attachTo: document.body });
  await flushPromises();
  return { app, wrapper, state };
}

describe("the unsaved-credential notice", { timeout: 30_000 }, () => {
  it("says the session lasts for this run only and goes once the credential is saved", async () => {
    const { wrapper, state } = await started();
    const notice = wrapper.get('[data-test="credential-notice"]');
    expect(notice.attributes("role")).toBe("alert");
    expect(wrapper.get('[data-test="credential-notice-warning"]').text()).toBe(warning);
    expect(notice.text()).toContain("本次退出");
    expect(notice.text()).toContain("腾出磁盘空间");

    const saved = { ...state.auth, session: { ...state.auth.session!, credential_persisted: true, persistence_warning: null } };
    fresh.bridge.emit("vexlin://auth-state", saved);
    await flushPromises();
    expect(wrapper.find('[data-test="credential-notice"]').exists()).toBe(false);
  });

  it.each([
    ["a saved credential", { credential_persisted: true, persistence_warning: null }],
    ["nobody signed in", null],
  ])("shows nothing with %s", async (_case, session) => {
    const state = snapshot("online");
    state.auth.session = session === null ? null : { ...state.auth.session!, ...session };
    const { wrapper } = await started(state);
    expect(wrapper.find('[data-test="credential-notice"]').exists()).toBe(false);
  });

  it("stays closed for the warning the user closed, and comes back with another", async () => {
    const { wrapper, state } = await started();
    await wrapper.get(".n-alert__close").trigger("click");
    await flushPromises();
    expect(wrapper.find('[data-test="credential-notice"]').exists()).toBe(false);

    const other = "登录已成功，但安全凭证未能保存；程序退出后需要重新登录：安全凭证存储失败：keyring locked";
    fresh.bridge.emit("vexlin://auth-state", { ...state.auth, session: { ...state.auth.session!, persistence_warning: other } });
    await flushPromises();
    expect(wrapper.get('[data-test="credential-notice-warning"]').text()).toBe(other);
  });
});
