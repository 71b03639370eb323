import { describe, expect, it } from "vitest";
import { formatByteSize } from "../src/features/byte_size";

describe("byte sizes", () => {
  it.each([
    [0, "0.0 KiB"],
    [1536, "1.5 KiB"],
    [1023 * 1024, "1023.0 KiB"],
    [1024 * 1024, "1.0 MiB"],
    [12.5 * 1024 * 1024, "12.5 MiB"],
  ])("writes %i bytes as %s", (bytes, text) => {
    expect(formatByteSize(bytes)).toBe(text);
  });
});
