import { afterEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { defineComponent, h, nextTick, ref } from "vue";
import { NSelect } from "naive-ui";
import { keepSelectsUntitled } from "../src/frame/select_titles";

afterEach(() => {
  document.body.innerHTML = "";
});

describe("select tooltips", () => {
  it("takes the title off a select's shown value, also after the value changes, and leaves other titles", async () => {
    const value = ref("a");
    const wrapper = mount(
      defineComponent(() => () =>
        h("div", [
          h(NSelect, { value: value.value, options: [{ label: "第一项", value: "a" }, { label: "第二项", value: "b" }] }),
          h("button", { title: "关闭" }, "×"),
        ]),
      ),
      { attachTo: document.body },
    );
    const stop = keepSelectsUntitled(document.body);
    await flushPromises();
    const titled = () => Array.from(document.querySelectorAll(".n-base-selection [title], .n-base-selection[title]"));
    expect(document.querySelector(".n-base-selection")).not.toBeNull();
    expect(titled()).toEqual([]);
    value.value = "b";
    await nextTick();
    await flushPromises();
    expect(titled()).toEqual([]);
    expect(document.querySelector("button")?.getAttribute("title")).toBe("关闭");
    stop();
    wrapper.unmount();
  });
});
