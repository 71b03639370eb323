import { describe, expect, it } from "vitest";
import { formatBodySize, formatByteSize } from "../src/features/byte_size";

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

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KiB"],
    [2129925, "2.0 MiB"],
  ])("writes a body of %i bytes as %s", (bytes, text) => {
    expect(formatBodySize(bytes)).toBe(text);
  });
});
