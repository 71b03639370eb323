import { describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import CaptureDetailPanel from "../src/components/network/CaptureDetailPanel.vue";
import HttpResponseViewer from "../src/components/HttpResponseViewer.vue";
import type { BodyView, CaptureDetail } from "../src/ipc/capture_commands";
import { encodeBase64Text, formattedJson } from "../src/features/response_view";
import { captureDetail } from "./support/capture_detail";
import { freshPageEachTest } from "./support/fresh_page";
import { ANY_STEERING, STEERING, STEERING_DRAWN, STEERING_HEADER_DRAWN } from "./support/direction_controls";

const HOSTILE_BODY = '<img src=x onerror="window.__ran=1">';
const HOSTILE_HEADER = "<script>window.__ran=2</script>";

function body(kind: BodyView["kind"], content: string): BodyView {
  return { kind, content_type: "text/html", content, fields: [], total_size: content.length, preview_size: content.length, truncated: false, formatted: false, raw_content: "" };
}

function detail(): CaptureDetail {
  return captureDetail(
    { method: "POST", public_path_and_query: "/a?q=<b>x</b>", upstream_path_and_query: "/a?q=<b>x</b>" },
    {
      query_string: "q=<b>x</b>",
      query_parameters: [{ name: "q", value: "<b>x</b>" }],
      request_headers: [{ name: "X-Note", value: HOSTILE_HEADER, escaped: false }],
      request_headers_text: `X-Note: ${HOSTILE_HEADER}`,
      request_body: body("html", HOSTILE_BODY),
      response_headers: [{ name: "Content-Type", value: "text/html", escaped: false }],
      response_headers_text: "Content-Type: text/html",
      response_body: body("xml", "<svg onload=alert(1)/>"),
    },
  );
}

freshPageEachTest();

// Mounting the component library the first time takes long on a busy machine.
describe("captured content", { timeout: 30_000 }, () => {
  it("shows bodies, headers and query values as their literal text and creates no element from them", () => {
    const wrapper = mount(CaptureDetailPanel, { props: { detail: detail() }, attachTo: document.body });
    const text = wrapper.text();
    for (const literal of [HOSTILE_BODY, HOSTILE_HEADER, "<svg onload=alert(1)/>", "<b>x</b>"]) expect(text).toContain(literal);
    expect(wrapper.findAll("img, script, svg b, b").length).toBe(0);
    expect(document.querySelectorAll("script, img[src='x']").length).toBe(0);
    wrapper.unmount();
  });

  it("renders a response body of markup as text in every mode", async () => {
    const wrapper = mount(HttpResponseViewer, {
      props: { result: { status_code: 200, headers: [{ name: "X-A", value: HOSTILE_HEADER }], body_base64: encodeBase64Text(HOSTILE_BODY) } },
      attachTo: document.body,
    });
    expect(wrapper.get('[data-test="response-body"]').text()).toBe(HOSTILE_BODY);
    expect(wrapper.get('[data-test="response-headers"]').text()).toBe(`X-A: ${HOSTILE_HEADER}`);
    expect(wrapper.findAll("img, script").length).toBe(0);
    wrapper.unmount();
  });
});

// 原始内容 shows the bytes as they came; the readable form may indent but keeps what was sent.
describe("raw and readable bodies", { timeout: 30_000 }, () => {
  const sent = '{"item":"键盘","amount":"99.00","n":1.50}';
  function jsonDetail(): CaptureDetail {
    const d = detail();
    d.request_body = {
      kind: "json",
      content_type: "application/json",
      content: '{\n  "item": "键盘",\n  "amount": "99.00",\n  "n": 1.50\n}',
      fields: [],
      total_size: 43,
      preview_size: 43,
      truncated: false,
      formatted: true,
      raw_content: sent,
    };
    return d;
  }

  it("shows the stored bytes when 原始内容 is chosen and the readable form otherwise", async () => {
    const wrapper = mount(CaptureDetailPanel, { props: { detail: jsonDetail() }, attachTo: document.body });
    const requestBody = () => wrapper.findAll('[data-test="capture-body"]')[0].text();
    expect(requestBody()).toBe('{\n  "item": "键盘",\n  "amount": "99.00",\n  "n": 1.50\n}');
    const raw = wrapper.findAll('[data-test="export-mode"] input').find((i) => (i.element as HTMLInputElement).value === "raw");
    expect(raw).toBeDefined();
    await raw!.setValue(true);
    expect(requestBody()).toBe(sent);
    wrapper.unmount();
  });

  it.each([
    ['{"b":1,"a":2}', '{\n  "b": 1,\n  "a": 2\n}'],
    ['{"amount":1.50,"big":12345678901234567890123,"e":1e3,"z":-0}', '{\n  "amount": 1.50,\n  "big": 12345678901234567890123,\n  "e": 1e3,\n  "z": -0\n}'],
    ['{"2":"x","1":"y"}', '{\n  "2": "x",\n  "1": "y"\n}'],
    [' [ 1 , { } , [ ] , "a, b: {c}" , "q\\"\\\\" ] ', '[\n  1,\n  {},\n  [],\n  "a, b: {c}",\n  "q\\"\\\\"\n]'],
    ['{"s":"\\u00e9"}', '{\n  "s": "\\u00e9"\n}'],
  ])("indents %s keeping member order and each value's text", (text, indented) => {
    expect(formattedJson(text)).toBe(indented);
  });

  it("gives none for text that is not JSON", () => {
    for (const text of ["", "  ", "{", "[1,]", "1.", "{'a':1}"]) expect(formattedJson(text)).toBeNull();
  });
});

// A captured text that would reverse or hide what follows it is drawn with those characters
// visible, in the readable and the raw view alike, and in the replayed response.
describe("direction and control characters in captured content", { timeout: 30_000 }, () => {
  function steeringDetail(): CaptureDetail {
    const d = detail();
    d.record.public_path_and_query = `/pay?note=${STEERING}`;
    d.record.error_message = STEERING;
    d.query_parameters = [{ name: "note", value: STEERING }];
    d.request_headers = [{ name: "X-Note", value: STEERING, escaped: false }];
    d.request_body = { ...body("json", STEERING), raw_content: STEERING };
    return d;
  }

  it("draws them in the detail's address, parameters, headers, bodies and error", async () => {
    const wrapper = mount(CaptureDetailPanel, { props: { detail: steeringDetail() }, attachTo: document.body });
    expect(wrapper.get('[data-test="capture-url"]').text()).toBe(`https://shop.vuru.test/pay?note=${STEERING_DRAWN}`);
    // Headers by the header rule: each of them as its escape, under the note that says so.
    expect(wrapper.get('[data-test="request-headers"]').text()).toBe(`X-Note: ${STEERING_HEADER_DRAWN}`);
    expect(wrapper.find('[data-test="request-headers-escaped"]').exists()).toBe(true);
    const requestBody = () => wrapper.findAll('[data-test="capture-body"]')[0].text();
    expect(requestBody()).toBe(STEERING_DRAWN);
    expect(wrapper.text()).toContain(STEERING_DRAWN);
    expect(wrapper.text()).not.toMatch(ANY_STEERING);
    const raw = wrapper.findAll('[data-test="export-mode"] input').find((i) => (i.element as HTMLInputElement).value === "raw");
    await raw!.setValue(true);
    expect(requestBody()).toBe(STEERING_DRAWN);
    wrapper.unmount();
  });

  // The core escapes a header's controls and leaves the characters that draw nothing: one value
  // holds both, and is drawn in one notation.
  it.each([
    ["with hidden characters beside the core's escape", "a\\u{0085}\u200b\u00ad\u202eb", true, "a\\u{0085}\\u{200b}\\u{00ad}\\u{202e}b", true],
    ["with hidden characters the core did not escape", "a\u200bb", false, "a\\u{200b}b", true],
    ["when it holds none", "text/plain", false, "text/plain", false],
  ])("a header value %s: drawn by one rule, noted when anything is escaped", (_what, value, coreEscaped, shown, noted) => {
    const d = detail();
    d.request_headers = [{ name: "X-Note", value, escaped: coreEscaped }];
    const wrapper = mount(CaptureDetailPanel, { props: { detail: d }, attachTo: document.body });
    expect(wrapper.get('[data-test="request-headers"]').text()).toBe(`X-Note: ${shown}`);
    expect(wrapper.find('[data-test="request-headers-escaped"]').exists()).toBe(noted);
    wrapper.unmount();
  });

  it("draws them in a response's headers, body and error", () => {
    const wrapper = mount(HttpResponseViewer, {
      props: { result: { status_code: 200, headers: [{ name: "X-A", value: STEERING }], body_base64: encodeBase64Text(STEERING), error_message: STEERING } },
      attachTo: document.body,
    });
    expect(wrapper.get('[data-test="response-body"]').text()).toBe(STEERING_DRAWN);
    // Headers by the header rule, as in the capture's detail.
    expect(wrapper.get('[data-test="response-headers"]').text()).toBe(`X-A: ${STEERING_HEADER_DRAWN}`);
    expect(wrapper.find('[data-test="response-headers-escaped"]').exists()).toBe(true);
    expect(wrapper.text()).not.toMatch(ANY_STEERING);
    wrapper.unmount();
  });

  // A sent request's answer comes as text the core did not escape; the name is drawn by the rule
  // too, and the note shows only when something was escaped.
  it.each([
    ["a hidden character in a name", { name: "X-\u200bA", value: "1" }, "X-\\u{200b}A: 1", true],
    ["a line break in a value", { name: "X-A", value: "a\r\nb" }, "X-A: a\\r\\nb", true],
    ["nothing hidden", { name: "Content-Type", value: "text/plain" }, "Content-Type: text/plain", false],
  ])("a response header with %s is drawn by the header rule", (_what, header, shown, noted) => {
    const wrapper = mount(HttpResponseViewer, { props: { result: { status_code: 200, headers: [header], body_base64: "" } }, attachTo: document.body });
    expect(wrapper.get('[data-test="response-headers"]').text()).toBe(shown);
    expect(wrapper.find('[data-test="response-headers-escaped"]').exists()).toBe(noted);
    wrapper.unmount();
  });
});
