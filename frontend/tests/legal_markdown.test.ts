import { describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import { inlineRuns, markdownBlocks } from "../src/features/legal/markdown";
import MarkdownText from "../src/components/MarkdownText.vue";

const TERMS = [
  "# 用户协议",
  "",
  "欢迎使用 Vexlin Vuru。本协议",
  "适用于你对本服务的使用。",
  "",
  "## 一、账号",
  "",
  "- 你应妥善保管**密码**；",
  "- 不得转让账号。",
  "",
  "1. 第一条",
  "2. 第二条，详见 [隐私政策](https://example.invalid/privacy)",
  "",
  "> 注意：*重要*条款",
  "",
  "---",
].join("\n");

describe("legal documents' Markdown", () => {
  it("reads headings, paragraphs, lists, quotes and rules", () => {
    expect(markdownBlocks(TERMS)).toEqual([
      { kind: "heading", level: 1, runs: [{ kind: "text", text: "用户协议" }] },
      { kind: "paragraph", runs: [{ kind: "text", text: "欢迎使用 Vexlin Vuru。本协议适用于你对本服务的使用。" }] },
      { kind: "heading", level: 2, runs: [{ kind: "text", text: "一、账号" }] },
      {
        kind: "list",
        ordered: false,
        start: 1,
        items: [
          [{ kind: "text", text: "你应妥善保管" }, { kind: "strong", text: "密码" }, { kind: "text", text: "；" }],
          [{ kind: "text", text: "不得转让账号。" }],
        ],
      },
      {
        kind: "list",
        ordered: true,
        start: 1,
        items: [[{ kind: "text", text: "第一条" }], [{ kind: "text", text: "第二条，详见 隐私政策（https://example.invalid/privacy）" }]],
      },
      { kind: "quote", runs: [{ kind: "text", text: "注意：" }, { kind: "em", text: "重要" }, { kind: "text", text: "条款" }] },
      { kind: "rule" },
    ]);
  });

  it.each([
    ["a `x*y*z` b", [{ kind: "text", text: "a " }, { kind: "code", text: "x*y*z" }, { kind: "text", text: " b" }]],
    ["2 * 3 * 4", [{ kind: "text", text: "2 * 3 * 4" }]],
    ["__粗__", [{ kind: "strong", text: "粗" }]],
    ["window.__a=1; b.__c", [{ kind: "text", text: "window.__a=1; b.__c" }]],
    ["[同名](同名)", [{ kind: "text", text: "同名" }]],
  ])("inline %s", (text, runs) => expect(inlineRuns(text)).toEqual(runs));

  it("draws the structure, with markup in the text shown as text", () => {
    const hostile = '# 条款\n\n<img src=x onerror="window.__pwned=1"> **<b>粗</b>**';
    const view = mount(MarkdownText, { props: { source: `${TERMS}\n\n${hostile}` } });
    expect(view.findAll("h3").map((h) => h.text())).toEqual(["用户协议", "条款"]);
    expect(view.find("h4").text()).toBe("一、账号");
    expect(view.findAll("ul > li").map((li) => li.text())).toEqual(["你应妥善保管密码；", "不得转让账号。"]);
    expect(view.find("ul strong").text()).toBe("密码");
    expect(view.findAll("ol > li")).toHaveLength(2);
    expect(view.find("blockquote em").text()).toBe("重要");
    expect(view.text()).not.toContain("#");
    expect(view.find("img").exists()).toBe(false);
    expect(view.find("b").exists()).toBe(false);
    expect(view.text()).toContain('<img src=x onerror="window.__pwned=1">');
    expect(view.find("p:last-of-type strong").text()).toBe("<b>粗</b>");
  });
});
