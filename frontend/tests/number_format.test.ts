import { afterEach, describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import CaptureBody from "../src/components/network/CaptureBody.vue";
import { formatCount } from "../src/features/number_format";
import type { BodyView } from "../src/ipc/capture_commands";

describe("counts as the window writes them", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1,000"],
    [7_274_492, "7,274,492"],
    [11_284_900, "11,284,900"],
  ])("%d", (value, text) => {
    expect(formatCount(value)).toBe(text);
  });

  // The web view's own default follows the locale it started under; the window's form does not.
  it("does not follow the default locale", () => {
    const original = Number.prototype.toLocaleString;
    Number.prototype.toLocaleString = function () {
      return String(this.valueOf());
    };
    try {
      expect(formatCount(20_000)).toBe("20,000");
    } finally {
      Number.prototype.toLocaleString = original;
    }
  });
});

describe("a captured body's line", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });
  const body = (over: Partial<BodyView>) =>
    ({ kind: "empty", content_type: null, total_size: 0, preview_size: 0, truncated: false, content: "", raw_content: "", fields: [], ...over }) as BodyView;

  it.each([
    ["no type, no body", body({}), "0 字节"],
    ["a type", body({ kind: "json", content_type: "application/json", total_size: 12_345 }), "application/json · 12,345 字节"],
    ["cut, without a type", body({ kind: "text", total_size: 2_000_000, preview_size: 65_536, truncated: true }), "2,000,000 字节 · 已截断，仅保留前 65,536 字节"],
  ])("%s", (_name, view, line) => {
    const w = mount(CaptureBody, { props: { body: view, label: "请求 Body" } });
    expect(w.find(".body__bar .muted").text()).toBe(line);
  });
});
