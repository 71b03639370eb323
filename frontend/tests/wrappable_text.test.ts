import { describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import WrappableText from "../src/components/WrappableText.vue";

describe("text that wraps after its separators", () => {
  it.each([
    ["application/x-www-form-urlencoded", ["application/", "x-", "www-", "form-", "urlencoded"]],
    ["t=1700000000,v1=5f2b", ["t=", "1700000000,", "v1=", "5f2b"]],
    ["/a?b=1&c=2", ["/", "a?", "b=", "1&", "c=", "2"]],
    ["plain", ["plain"]],
    ["", [""]],
  ])("%s", (text, pieces) => {
    const w = mount(WrappableText, { props: { text } });
    // The text itself is unchanged (a copy gives it as it is); a break is offered after each piece.
    expect(w.text()).toBe(text);
    expect(w.findAll("wbr")).toHaveLength(pieces.length - 1);
    const drawn: string[] = [""];
    for (const node of Array.from((w.element as HTMLElement).childNodes)) {
      if (node.nodeName === "WBR") drawn.push("");
      else if (node.nodeType === Node.TEXT_NODE) drawn[drawn.length - 1] += node.textContent;
    }
    expect(drawn).toEqual(pieces);
  });
});
