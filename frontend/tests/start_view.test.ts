import { afterEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { createPinia } from "pinia";
import StartView from "../src/views/StartView.vue";

afterEach(() => {
  delete window.__VURU_IPC__;
});

function bridgeAnswering(answer: (command: string) => Promise<unknown>) {
  window.__VURU_IPC__ = {
    invoke: (command) => answer(command),
    listen: async () => 1,
    unlisten: async () => undefined,
  };
}

describe("StartView", () => {
  it("shows the version the native side replies", async () => {
    bridgeAnswering(async (command) => (command === "app_get_version" ? "1.0.4" : null));
    const view = mount(StartView, { global: { plugins: [createPinia()] } });
    await flushPromises();
    expect(view.get('[data-test="version"]').text()).toBe("版本 1.0.4");
  });

  it("shows the refusal text when the call fails", async () => {
    bridgeAnswering(async () => {
      throw "Command app_get_version not allowed by ACL";
    });
    const view = mount(StartView, { global: { plugins: [createPinia()] } });
    await flushPromises();
    expect(view.get('[data-test="error"]').text()).toBe("Command app_get_version not allowed by ACL");
  });
});
