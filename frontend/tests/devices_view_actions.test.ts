import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import DevicesView from "../src/views/DevicesView.vue";
import { freshPageEachTest } from "./support/fresh_page";

const device = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  name: `设备 ${id}`,
  platform: "linux",
  os_version: null,
  client_version: "1.0.0",
  status: 1,
  online: true,
  is_current: false,
  ...over,
});

// Mounting the component library in jsdom is slow on a busy machine.
describe("the devices page's actions", { timeout: 30_000 }, () => {
  const fresh = freshPageEachTest();
  let wrapper: VueWrapper | null = null;
  let release: (() => void) | null = null;
  let lists = 0;

  beforeEach(() => {
    lists = 0;
    fresh.bridge
      .answer("device_list_full", async () => {
        lists += 1;
        // The list read after an action is slow, as for an account of many devices.
        if (lists > 1) await new Promise<void>((r) => (release = r));
        return { config_revision: 1, devices: [device("here", { is_current: true }), device("d2"), device("d3")] };
      })
      .answer("device_lifecycle_events", () => ({ items: [], next_cursor: null }))
      .answer("device_security_events", () => ({ items: [], next_cursor: null }))
      .answer("device_revoke_trust", () => null)
      .answer("device_force_logout", () => null)
      .answer("device_purge_other", () => null);
  });
  afterEach(() => {
    release?.();
  });

  async function act(button: string, deviceId: string): Promise<VueWrapper> {
    wrapper = fresh.keep(mount(DevicesView, { attachTo: document.body }));
    await flushPromises();
    await wrapper.find(`[data-device="${deviceId}"] [data-test="${button}"]`).trigger("click");
    await flushPromises();
    const confirm = document.body.querySelector('[data-test="device-confirm"] .n-button--primary-type, [data-test="device-confirm"] button:last-child') as HTMLButtonElement | null;
    confirm?.click();
    await flushPromises();
    return wrapper;
  }

  it.each([
    ["device-revoke", ["离线", "已撤销信任"]],
    ["device-logout", ["离线", "正常"]],
  ])("%s shows its effect before the list is read again", async (button, shown) => {
    const w = await act(button, "d2");
    expect(lists).toBe(2);
    const card = w.find('[data-device="d2"]').text();
    for (const text of shown) expect(card).toContain(text);
    expect(card).not.toContain("在线");
  });

  it("a purged device leaves the list before it is read again", async () => {
    const w = await act("device-purge", "d3");
    expect(lists).toBe(2);
    expect(w.find('[data-device="d3"]').exists()).toBe(false);
  });
});
