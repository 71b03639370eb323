import { describe, expect, it } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { reactive } from "vue";
import ToolPanel, { type ToolPanelState } from "../src/components/toolbox/ToolPanel.vue";
import { findTool, initialOperation, initialOptions } from "../src/features/toolbox/catalogue";
import { freshPageEachTest } from "./support/fresh_page";

// Mounting the component library in jsdom is slow on a busy machine.
describe("a tool panel with a text of megabytes", { timeout: 30_000 }, () => {
  const fresh = freshPageEachTest();

  function panel(output: string, toolId = "base64", attached = false): { w: VueWrapper; state: ToolPanelState } {
    const tool = findTool(toolId)!;
    const state = reactive<ToolPanelState>({
      operation: initialOperation(tool),
      input: "",
      secondary: "",
      secret: "",
      options: initialOptions(tool),
      result: null,
      error: null,
    });
    fresh.bridge.answer("toolbox_execute", () => ({ tool_id: toolId, operation: state.operation, output, data: null, warnings: [], elapsed_microseconds: 10 }));
    // Attached to the document where the test looks at which element has the keyboard.
    const wrapper = fresh.keep(mount(ToolPanel, { props: { tool, state }, attachTo: attached ? document.body : undefined }));
    return { w: wrapper, state };
  }

  it("takes a pasted text into a plain text area, with no copy made to measure it", async () => {
    const { w, state } = panel("ok");
    const area = w.find('[data-test="tool-input"] textarea');
    expect(area.exists()).toBe(true);
    // NInput's autosize measures a text by copying it into a mirror element.
    expect(w.find(".n-input__textarea-mirror").exists()).toBe(false);
    const pasted = "x".repeat(2 * 1024 * 1024);
    await area.setValue(pasted);
    expect(state.input.length).toBe(pasted.length);
  });

  // A paste that the text area would lay out for seconds goes straight into the state; the field
  // names its size, the run takes all of it, and the text is there to edit on request.
  it("takes a large paste without laying it out, runs on all of it and shows it on request", async () => {
    const { w, state } = panel("ok", "base64", true);
    const area = w.find('[data-test="tool-input"] textarea');
    await area.setValue("head ");
    const element = area.element as HTMLTextAreaElement;
    element.focus();
    element.setSelectionRange(5, 5);
    const pasted = "{" + "y".repeat(1_200_000) + "}";
    const event = new Event("paste", { bubbles: true, cancelable: true }) as ClipboardEvent;
    Object.defineProperty(event, "clipboardData", { value: { getData: (type: string) => (type === "text/plain" ? pasted : "") } });
    element.dispatchEvent(event);
    await flushPromises();
    expect(event.defaultPrevented).toBe(true);
    expect(state.input).toBe("head " + pasted);
    expect(w.find('[data-test="tool-input"] textarea').exists()).toBe(false);
    expect(w.find('[data-test="tool-large-text"]').text()).toContain("1,200,007");
    // The keyboard stays in the panel: its edit button has it.
    expect(document.activeElement).toBe(w.find('[data-test="tool-large-edit"]').element);

    await w.find('[data-test="tool-run"]').trigger("click");
    await flushPromises();
    const runs = fresh.bridge.calls.filter((c) => c.command === "toolbox_execute");
    const sent = runs[runs.length - 1].args as { request: { input: string } };
    expect(sent.request.input.length).toBe(pasted.length + 5);

    await w.find('[data-test="tool-large-edit"]').trigger("click");
    await flushPromises();
    const shown = w.find('[data-test="tool-input"] textarea').element as HTMLTextAreaElement;
    expect(shown.value).toBe(state.input);
    expect(document.activeElement).toBe(shown);
    await w.find('[data-test="tool-input"] textarea').setValue("small again");
    expect(w.find('[data-test="tool-large-text"]').exists()).toBe(false);
  });

  it("leaves a small paste to the text area, and clears a large text on request", async () => {
    const { w, state } = panel("ok", "base64", true);
    const element = w.find('[data-test="tool-input"] textarea').element as HTMLTextAreaElement;
    const small = new Event("paste", { bubbles: true, cancelable: true }) as ClipboardEvent;
    Object.defineProperty(small, "clipboardData", { value: { getData: () => "a few words" } });
    element.dispatchEvent(small);
    expect(small.defaultPrevented).toBe(false);

    state.input = "z".repeat(1_000_001);
    await flushPromises();
    expect(w.find('[data-test="tool-large-text"]').exists()).toBe(true);
    await w.find('[data-test="tool-large-clear"]').trigger("click");
    await flushPromises();
    expect(state.input).toBe("");
    expect(document.activeElement).toBe(w.find('[data-test="tool-input"] textarea').element);
  });

  it("shows a long result's beginning, all of it on request, and copies all of it", async () => {
    const long = "a".repeat(300_000) + "END";
    const { w } = panel(long);
    await w.find('[data-test="tool-run"]').trigger("click");
    await flushPromises();
    expect(w.find('[data-test="tool-output"]').text().length).toBeLessThan(long.length);
    expect(w.find('[data-test="tool-output-cut"]').text()).toContain("300,003");
    await w.find('[data-test="tool-output-all"]').trigger("click");
    expect(w.find('[data-test="tool-output-cut"]').exists()).toBe(false);
    // All of it is drawn as the rows in view: a handful at the top, the end once scrolled there.
    const rows = () => w.findAll('[data-test="tool-output-row"]').map((r) => r.text());
    expect(rows().length).toBeLessThan(100);
    expect(rows()[0]).toMatch(/^a+$/);
    const box = w.find('[data-test="tool-output"]');
    (box.element as HTMLElement).scrollTop = 1_000_000;
    await box.trigger("scroll");
    expect(rows().slice(-2)).toEqual(["a".repeat(240), "END"]);
    expect(rows().join("").length).toBeLessThan(long.length);
  });

  it("shows a short result whole", async () => {
    const { w } = panel("aGVsbG8=");
    await w.find('[data-test="tool-run"]').trigger("click");
    await flushPromises();
    expect(w.find('[data-test="tool-output"]').text()).toBe("aGVsbG8=");
    expect(w.find('[data-test="tool-output-cut"]').exists()).toBe(false);
  });

  // The report points into the text the tool read; worked out again on each input it would mark
  // the same place in another text, and split a text of megabytes on every keystroke.
  it("keeps a failure's excerpt of the text the tool ran on while the text is edited", async () => {
    const { w } = panel("", "json");
    const area = w.find('[data-test="tool-input"] textarea');
    await area.setValue("[1, ]");
    fresh.bridge.failOnce("toolbox_execute", {
      category: "VALIDATION",
      code: "TOOLBOX_OPERATION_FAILED",
      message: "JSON 第 1 行，第 5 列：trailing comma at line 1 column 5",
      status: null,
      details: null,
      retryable: false,
    });
    await w.find('[data-test="tool-run"]').trigger("click");
    await flushPromises();
    const shown = () => w.find('[data-test="tool-error-line"]').text();
    expect(shown()).toBe("[1, ]");
    for (const edited of ["[7, 8]", "[9, ]"]) {
      await area.setValue(edited);
      expect(shown()).toBe("[1, ]");
    }
    expect(w.find('[data-test="tool-error"]').text()).toContain("第 3 列");
  });
});
