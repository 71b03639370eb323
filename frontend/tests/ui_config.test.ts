import { afterEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { defineComponent, h } from "vue";
import { NAlert, NButton, NConfigProvider, NDataTable, NInput, NSwitch, NTabPane, NTabs } from "naive-ui";
import { uiConfig } from "../src/frame/ui_config";

afterEach(() => {
  document.body.innerHTML = "";
});

// The components the busiest pages draw, under the window's config provider.
const Page = defineComponent(() => () =>
  h(NConfigProvider, uiConfig, () => [
    h(NTabs, { value: "a" }, () => [
      h(NTabPane, { name: "a", tab: "请求" }, () => [
        h(NSwitch, { value: true }),
        h(NInput, { value: "GET" }),
        h(NButton, { type: "primary" }, () => "筛选"),
        h(NDataTable, { columns: [{ title: "方法", key: "method" }], data: [{ method: "GET" }], size: "small" }),
      ]),
    ]),
    h(NAlert, { type: "error", title: "标题" }, () => "消息"),
  ]),
);

describe("the component library's theme", () => {
  it("reaches the elements through shared classes, not a style attribute of variables on each element", async () => {
    const wrapper = mount(Page, { attachTo: document.body });
    await flushPromises();
    expect(wrapper.find(".n-data-table").exists()).toBe(true);
    const withVariables = Array.from((wrapper.element as HTMLElement).querySelectorAll<HTMLElement>("[style]"))
      .filter((element) => (element.getAttribute("style") ?? "").includes("--n-"))
      .map((element) => element.className);
    expect(withVariables).toEqual([]);
    // The window's own primary colour still reaches the button, through a generated rule.
    const themed = Array.from(document.head.querySelectorAll("style"))
      .map((style) => style.textContent ?? "")
      .filter((text) => text.includes("--n-") && text.includes("#2563eb"));
    expect(themed.length).toBeGreaterThan(0);
    wrapper.unmount();
  });
});
