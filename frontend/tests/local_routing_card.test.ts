import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import LocalRoutingCard from "../src/components/LocalRoutingCard.vue";
import type { LocalRoutingStatus } from "../src/ipc/types";
import { useAppStore } from "../src/stores/app";
import { freshPageEachTest } from "./support/fresh_page";

const PAC = "http://127.0.0.1:41000/pac/VGhpcyBpcyBub3QgYSByZWFsIHRva2VuIGF0IGFsbCBvaw/proxy.pac";

function status(patch: Partial<LocalRoutingStatus>): LocalRoutingStatus {
  return {
    desired_enabled: true,
    service_enabled: true,
    service_status: "ready",
    local_project_count: 1,
    eligible_project_count: 1,
    active_hostname_count: 2,
    pac_running: true,
    pac_port: 41000,
    proxy_port: 41001,
    certificate_status: "ready",
    error_code: null,
    message: null,
    pac_url: PAC,
    ...patch,
  };
}

// Mounting the component library in jsdom is slow on a busy machine.
describe("local routing card", { timeout: 30_000 }, () => {
  const fresh = freshPageEachTest();
  const writeText = vi.fn(async (_text: string) => {});

  beforeEach(() => {
    writeText.mockClear();
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  });

  async function mountCard(view: LocalRoutingStatus): Promise<VueWrapper> {
    fresh.bridge.answer("local_routing_get_state", () => view);
    const wrapper = fresh.keep(mount(LocalRoutingCard, { attachTo: document.body }));
    await flushPromises();
    return wrapper;
  }

  it.each([
    ["running", status({}), PAC, "127.0.0.1:41001"],
    ["stopped", status({ service_enabled: false, service_status: "disabled", pac_running: false, pac_port: null, proxy_port: null, pac_url: null }), null, null],
    ["refused", status({ service_status: "conflict", pac_running: false, pac_port: null, proxy_port: null, pac_url: null }), null, null],
  ])("names the PAC address and the proxy while %s", async (_name, view, pac, proxy) => {
    const w = await mountCard(view);
    const pacLine = w.find('[data-test="routing-pac-url"]');
    expect(pacLine.exists() ? pacLine.text() : null).toBe(pac);
    const proxyLine = w.find('[data-test="routing-proxy-address"]');
    expect(proxyLine.exists() ? proxyLine.text() : null).toBe(proxy);
  });

  it.each([
    ["routing-copy-pac", PAC, "已复制 PAC 地址"],
    ["routing-copy-proxy", "127.0.0.1:41001", "已复制代理地址"],
  ])("%s copies the whole address", async (button, text, message) => {
    const w = await mountCard(status({}));
    await w.find(`[data-test="${button}"]`).trigger("click");
    await flushPromises();
    expect(writeText).toHaveBeenCalledWith(text);
    expect(useAppStore().banner).toMatchObject({ code: "COPIED", message });
  });
});
