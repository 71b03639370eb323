import { describe, expect, it } from "vitest";
import { readBucket } from "../src/features/usage_buckets";

describe("a usage series read against the bucket asked for", () => {
  it.each([
    ["day", "day", { shown: "day", missing: null, notice: null }],
    ["hour", "day", { shown: "day", missing: "hour", notice: "服务未提供按小时的用量，图中是按天的数据" }],
    ["month", "day", { shown: "day", missing: "month", notice: "服务未提供按月的用量，图中是按天的数据" }],
    // A bucket the page does not know, or none, is taken as the one asked for.
    ["hour", "week", { shown: "hour", missing: null, notice: null }],
    ["hour", undefined, { shown: "hour", missing: null, notice: null }],
  ] as const)("asked %s, answered %s", (asked, answered, reading) => expect(readBucket(asked, answered)).toEqual(reading));
});
