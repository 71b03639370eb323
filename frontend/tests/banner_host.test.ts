import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { flushPromises, mount } from "@vue/test-utils";
import BannerHost from "../src/frame/BannerHost.vue";
import InlineError from "../src/components/InlineError.vue";
import { useAppStore } from "../src/stores/app";

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => {
  useAppStore().clearBanner();
  document.body.innerHTML = "";
});

describe("the banner", { timeout: 30_000 }, () => {
  it("reads as its message, with the code as a separate, selectable line", async () => {
    const wrapper = mount(BannerHost, { attachTo: document.body });
    useAppStore().showBanner("error", "INVALID_CREDENTIALS", "用户名或密码错误");
    await flushPromises();
    expect(wrapper.get('[data-test="banner-message"]').text()).toBe("用户名或密码错误");
    const code = wrapper.get('[data-test="banner-code"]');
    expect(code.text()).toBe("INVALID_CREDENTIALS");
    // The code is no longer the alert's heading.
    expect(wrapper.find(".n-alert__header").exists() && wrapper.get(".n-alert__header").text().includes("INVALID_CREDENTIALS")).toBe(false);
  });

  it.each([
    ["SAVED", "项目已创建。"],
    ["COPIED", "已复制"],
    ["LOGIN_SUCCEEDED", "登录成功，正在加载工作区。"],
  ])("shows a success (%s) as its message alone", async (code, message) => {
    const wrapper = mount(BannerHost, { attachTo: document.body });
    useAppStore().showBanner("success", code, message);
    await flushPromises();
    expect(wrapper.get('[data-test="banner"]').text()).toBe(message);
    expect(wrapper.find('[data-test="banner-code"]').exists()).toBe(false);
  });
});

describe("a failure shown in place", () => {
  const failure = { code: "INVALID_CREDENTIALS", message: "用户名或密码错误" };

  it.each([
    ["hidden while the same failure is in the banner", { error: failure }, ["error", failure.code, failure.message], false],
    ["hidden while the same text is in the banner", { text: failure.message }, ["error", "OTHER", failure.message], false],
    ["shown while another failure is in the banner", { error: failure }, ["error", "NOT_FOUND", "请求的资源不存在"], true],
    ["shown while the banner has the text under another code", { error: failure }, ["error", "OTHER", failure.message], true],
    ["shown without a banner", { error: failure }, null, true],
  ] as [string, { error?: typeof failure; text?: string }, ["error", string, string] | null, boolean][])("%s", async (_case, props, banner, shown) => {
    const app = useAppStore();
    if (banner !== null) app.showBanner(banner[0], banner[1], banner[2]);
    const wrapper = mount(InlineError, { props });
    await flushPromises();
    expect(wrapper.find(".form-error").exists()).toBe(shown);
  });

  it("appears once the banner that carried it is gone", async () => {
    const app = useAppStore();
    app.showBanner("error", failure.code, failure.message);
    const wrapper = mount(InlineError, { props: { error: failure } });
    await flushPromises();
    expect(wrapper.find(".form-error").exists()).toBe(false);
    app.clearBanner();
    await flushPromises();
    expect(wrapper.get(".form-error").text()).toBe(failure.message);
  });

  it("shows nothing without an error or text", () => {
    expect(mount(InlineError, { props: { error: null, text: "" } }).find(".form-error").exists()).toBe(false);
  });
});
