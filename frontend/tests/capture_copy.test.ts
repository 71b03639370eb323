import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { flushPromises, mount } from "@vue/test-utils";
import CaptureDetailPanel from "../src/components/network/CaptureDetailPanel.vue";
import { useAppStore } from "../src/stores/app";
import { captureDetail } from "./support/capture_detail";
import { FakeBridge } from "./support/fake_bridge";

// The web view's clipboard: a page may write it only during the click that asks (its user
// activation); an item whose text is a promise is written when the promise settles.
class WebViewClipboard {
  isClickActive = false;
  text: string | null = null;
  writeText = async (text: string): Promise<void> => {
    if (!this.isClickActive) throw new DOMException("no user activation", "NotAllowedError");
    this.text = text;
  };
  write = async (items: FakeClipboardItem[]): Promise<void> => {
    if (!this.isClickActive) throw new DOMException("no user activation", "NotAllowedError");
    const blob = await items[0].getType("text/plain");
    this.text = await new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.readAsText(blob);
    });
  };
}
class FakeClipboardItem {
  constructor(private readonly items: Record<string, Promise<Blob> | Blob>) {}
  async getType(type: string): Promise<Blob> {
    return this.items[type];
  }
}

const CURL = "curl 'https://shop.vuru.test/'";
const DETAIL_TEXT = "GET https://shop.vuru.test/\n200";
const FAILURE = { category: "CAPTURE", code: "CAPTURE_NOT_FOUND", message: "请求调试记录不存在或已被内存缓冲区淘汰", status: 404, details: null, retryable: false };

let bridge: FakeBridge;
let clipboard: WebViewClipboard;
beforeEach(() => {
  setActivePinia(createPinia());
  bridge = new FakeBridge();
  clipboard = new WebViewClipboard();
  Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
  vi.stubGlobal("ClipboardItem", FakeClipboardItem);
});
afterEach(() => {
  vi.unstubAllGlobals();
  bridge.remove();
  document.body.innerHTML = "";
});

// Mounting the component library the first time takes long on a busy machine.
describe("copies of a capture that the program writes", { timeout: 30_000 }, () => {
  const buttons = [
    { button: "copy-detail", command: "capture_copy_detail", answer: { text: DETAIL_TEXT, mode: "safe", redaction_count: 2 }, copied: DETAIL_TEXT, banner: "请求详情已复制（已隐去 2 处敏感信息）" },
    { button: "export-curl", command: "capture_export_curl", answer: { command: CURL, shell: "posix", mode: "safe", warnings: ["请求体已省略"] }, copied: CURL, banner: "cURL 命令已复制；请求体已省略" },
  ];

  it.each(buttons)("$button copies the text the program answers with after the click", async ({ button, command, answer, copied, banner }) => {
    let give!: (value: unknown) => void;
    bridge.answer(command, () => new Promise((r) => (give = r)));
    const wrapper = mount(CaptureDetailPanel, { props: { detail: captureDetail() }, attachTo: document.body });
    clipboard.text = "before";
    clipboard.isClickActive = true;
    await wrapper.get(`[data-test=${button}]`).trigger("click");
    clipboard.isClickActive = false;
    // The answer comes long after the click.
    await flushPromises();
    give(answer);
    await vi.waitFor(() => expect(useAppStore().banner).not.toBeNull());
    expect(clipboard.text).toBe(copied);
    expect(useAppStore().banner).toMatchObject({ level: "success", message: banner });
    expect(bridge.calls.find((c) => c.command === command)?.args).toEqual({ captureId: "c1", mode: "safe" });
    wrapper.unmount();
  });

  it.each([
    ...buttons.map((b) => ({ ...b, why: "a refusal", fail: true, empty: false, level: "error", shown: FAILURE.message })),
    ...buttons.map((b) => ({ ...b, why: "an empty text", fail: false, empty: true, level: "warning", shown: "当前没有可复制的内容。" })),
  ])("$button leaves the clipboard as it was after $why", async ({ button, command, answer, fail, empty, level, shown }) => {
    if (fail) bridge.failOnce(command, FAILURE);
    else bridge.answer(command, () => (empty ? { ...answer, text: "", command: "" } : answer));
    const wrapper = mount(CaptureDetailPanel, { props: { detail: captureDetail() }, attachTo: document.body });
    clipboard.text = "before";
    clipboard.isClickActive = true;
    await wrapper.get(`[data-test=${button}]`).trigger("click");
    clipboard.isClickActive = false;
    await vi.waitFor(() => expect(useAppStore().banner).not.toBeNull());
    expect(clipboard.text).toBe("before");
    expect(useAppStore().banner).toMatchObject({ level, message: shown });
    wrapper.unmount();
  });
});
