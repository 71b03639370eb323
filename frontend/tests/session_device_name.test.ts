import { describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { createMemoryHistory, createRouter } from "vue-router";
import StatusBar from "../src/frame/StatusBar.vue";
import MyView from "../src/views/MyView.vue";
import { useAppStore } from "../src/stores/app";
import { snapshot } from "./support/fake_bridge";
import { freshPageEachTest } from "./support/fresh_page";

const fresh = freshPageEachTest();

function tree(devices: Array<{ id: string; name: string; is_current: boolean }>) {
  return { config_revision: 3, project_host_suffix: "vuru.test", groups: [], projects: [], devices };
}

// The session names the device as it was at sign-in ("desk"); the project tree, which every
// write and the rename's refresh replace, names it as it is now.
describe("this device's name in the status bar and on 我的", { timeout: 30_000 }, () => {
  it("follows a rename of this device, and no other device's", async () => {
    fresh.bridge.answer("app_get_state", () => snapshot("online")).answer("project_tree_get", () => tree([]));
    const app = useAppStore();
    await app.initialize();
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: "/:any(.*)", component: MyView }] });
    await router.push("/me");
    const wrapper = mount(
      { components: { StatusBar, MyView }, template: '<div><StatusBar :now="0" /><MyView /></div>' },
      { global: { plugins: [router] }, attachTo: document.body },
    );
    const shown = () => [wrapper.get('[data-test="status-session"]').text(), wrapper.get('[data-test="me-session"]').text()];
    // No device in the tree yet: the session's name.
    expect(shown()).toEqual(["alice · desk", "alice · desk"]);

    fresh.bridge.emit("vexlin://project-tree", tree([{ id: "d2", name: "laptop", is_current: false }, { id: "d1", name: "工作站", is_current: true }]));
    await flushPromises();
    expect(shown()).toEqual(["alice · 工作站", "alice · 工作站"]);

    // Renaming the other device changes nothing here; a name that would steer the text is drawn.
    fresh.bridge.emit("vexlin://project-tree", tree([{ id: "d2", name: "笔记本", is_current: false }, { id: "d1", name: "工作\u202e站", is_current: true }]));
    await flushPromises();
    expect(shown()).toEqual(["alice · 工作\ufffd站", "alice · 工作\ufffd站"]);
    wrapper.unmount();
  });
});
