import { describe, expect, it } from "vitest";
import {
  COPY_LIMIT_BYTES,
  RENDER_LIMIT_BYTES,
  copyableBody,
  decodeBase64,
  encodeBase64Text,
  hexDump,
  initialMode,
  renderBody,
} from "../src/features/response_view";

const utf8 = (text: string) => new TextEncoder().encode(text);

describe("response bodies", () => {
  it("round-trips text through Base64 as UTF-8, beyond one chunk of the encoder", () => {
    const text = "名字=值&" + "x".repeat(70000) + "😀";
    expect(new TextDecoder().decode(decodeBase64(encodeBase64Text(text)))).toBe(text);
    expect(encodeBase64Text("Authorization: Bearer a")).toBe(btoa("Authorization: Bearer a"));
  });

  it.each([
    ["json", '{"a":[1,2]}', '{\n  "a": [\n    1,\n    2\n  ]\n}', false],
    ["json", "<html>not json</html>", "<html>not json</html>", true],
    ["text", '{"a":1}', '{"a":1}', false],
  ] as const)("renders %s mode", (mode, body, text, notJson) => {
    expect(renderBody(utf8(body), mode)).toEqual({ text, cut: false, notJson });
  });

  it("dumps bytes sixteen a line with printable ASCII beside", () => {
    expect(hexDump(new Uint8Array([0x41, 0x00, 0xff]))).toBe(`00000000  41 00 ff${" ".repeat(39)}  A..`);
    expect(hexDump(new Uint8Array(17)).split("\n")[1].startsWith("00000010  00")).toBe(true);
  });

  it("renders only the first 256 KiB but copies the whole body up to 16 MiB", () => {
    const big = new Uint8Array(RENDER_LIMIT_BYTES + 10).fill(0x61);
    const shown = renderBody(big, "json");
    expect(shown.cut).toBe(true);
    expect(shown.text.length).toBe(RENDER_LIMIT_BYTES);
    expect(copyableBody(big, "text")?.length).toBe(RENDER_LIMIT_BYTES + 10);
    expect(copyableBody(new Uint8Array(COPY_LIMIT_BYTES + 1), "text")).toBeNull();
  });

  it.each([
    [utf8('{"a":1}'), "application/json; charset=utf-8", "json"],
    [utf8("plain"), "text/plain", "text"],
    [new Uint8Array([0x89, 0x50, 0x00, 0x47]), "image/png", "hex"],
  ] as const)("opens a body in the mode that suits it", (bytes, type, mode) => {
    expect(initialMode(bytes, type)).toBe(mode);
  });
});
