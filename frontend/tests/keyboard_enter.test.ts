import { afterEach, describe, expect, it, vi } from "vitest";
import { isSubmitEnter, openOnKey, submitOnEnter } from "../src/frame/keyboard";

afterEach(() => (document.body.innerHTML = ""));

function element(html: string, selector: string): Element {
  document.body.innerHTML = html;
  return document.querySelector(selector)!;
}

function press(target: Element, init: KeyboardEventInit): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

describe("Enter in a dialog or field group", () => {
  it.each([
    ["in a single-line field", "<div><input id=t></div>", { key: "Enter" }, true],
    ["on the dialog itself", "<div id=t tabindex=0></div>", { key: "Enter" }, true],
    ["while an input method composes", "<div><input id=t></div>", { key: "Enter", isComposing: true }, false],
    ["in a multi-line field", "<div><textarea id=t></textarea></div>", { key: "Enter" }, false],
    ["on a button, which acts itself", "<div><button id=t>取消</button></div>", { key: "Enter" }, false],
    ["on a link", "<div><a id=t href='#/x'>x</a></div>", { key: "Enter" }, false],
    ["in a select", "<div class='n-base-selection'><input id=t></div>", { key: "Enter" }, false],
    ["with Ctrl", "<div><input id=t></div>", { key: "Enter", ctrlKey: true }, false],
    ["with Shift", "<div><input id=t></div>", { key: "Enter", shiftKey: true }, false],
    ["another key", "<div><input id=t></div>", { key: "a" }, false],
  ] as [string, string, KeyboardEventInit, boolean][])("%s submits: %s", (_case, html, init, submits) => {
    const target = element(html, "#t");
    const submit = vi.fn();
    target.parentElement!.addEventListener("keydown", submitOnEnter(submit));
    const event = press(target, init);
    expect(submit).toHaveBeenCalledTimes(submits ? 1 : 0);
    expect(event.defaultPrevented).toBe(submits);
    expect(isSubmitEnter({ ...init, ctrlKey: !!init.ctrlKey, shiftKey: !!init.shiftKey, altKey: false, metaKey: false, repeat: false, target } as never)).toBe(submits);
  });
});

describe("a row that opens like a button", () => {
  it("is reachable with Tab and opens with Enter or Space on itself", () => {
    const row = element("<div id=row><button id=inner>复制</button></div>", "#row") as HTMLElement;
    const open = vi.fn();
    const props = openOnKey(open);
    row.tabIndex = props.tabindex;
    row.addEventListener("keydown", props.onKeydown);
    expect(row.tabIndex).toBe(0);
    press(row, { key: "Enter" });
    press(row, { key: " " });
    expect(open).toHaveBeenCalledTimes(2);
    // Keys on the row's own controls, held keys and input-method Enter are not the row's.
    press(row.querySelector("#inner")!, { key: "Enter" });
    press(row, { key: "Enter", repeat: true });
    press(row, { key: "Enter", isComposing: true });
    press(row, { key: "ArrowDown" });
    expect(open).toHaveBeenCalledTimes(2);
  });
});
