import { afterEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import ProgramWaitNotice from "../src/frame/ProgramWaitNotice.vue";
import { PROGRAM_WAITING_EVENT } from "../src/ipc/bridge";

const waiting = (now: boolean) => window.dispatchEvent(new CustomEvent(PROGRAM_WAITING_EVENT, { detail: now }));

afterEach(() => {
  document.body.innerHTML = "";
});

describe("the line that says the window waits for the program", () => {
  it("shows while the bridge waits, and goes once answers come again", async () => {
    const wrapper = mount(ProgramWaitNotice, { attachTo: document.body });
    expect(wrapper.find('[data-test="program-waiting"]').exists()).toBe(false);
    waiting(true);
    await flushPromises();
    const line = wrapper.get('[data-test="program-waiting"]');
    expect(line.text()).toBe("正在等待桌面客户端回应…");
    expect(line.attributes("role")).toBe("status");
    waiting(false);
    await flushPromises();
    expect(wrapper.find('[data-test="program-waiting"]').exists()).toBe(false);
    // A page that is gone hears nothing more.
    wrapper.unmount();
    waiting(true);
    await flushPromises();
    expect(document.querySelector('[data-test="program-waiting"]')).toBeNull();
  });
});
