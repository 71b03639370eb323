// The usage chart's time buckets and what to make of a series the service answered with another
// bucket than the one asked for (a service that keeps only daily points answers every bucket
// with them): the chart then shows the series as what it is and offers the asked bucket no more.
import type { UsageTimeseriesRequest } from "../ipc/desktop_commands";

export type UsageBucket = UsageTimeseriesRequest["bucket"];

export const USAGE_BUCKETS: ReadonlyArray<{ value: UsageBucket; label: string }> = [
  { value: "hour", label: "按小时" },
  { value: "day", label: "按天" },
  { value: "month", label: "按月" },
];

const labelOf = (bucket: UsageBucket) => USAGE_BUCKETS.find((b) => b.value === bucket)?.label ?? bucket;
const isBucket = (value: unknown): value is UsageBucket => USAGE_BUCKETS.some((b) => b.value === value);

export interface BucketReading {
  /** The bucket the points are in. */
  shown: UsageBucket;
  /** The asked bucket when the service does not give it, else null. */
  missing: UsageBucket | null;
  /** A sentence for the user when the asked bucket is missing, else null. */
  notice: string | null;
}

/** What a series answered to a request for `asked` holds. */
export function readBucket(asked: UsageBucket, answered: unknown): BucketReading {
  if (!isBucket(answered) || answered === asked) return { shown: asked, missing: null, notice: null };
  return { shown: answered, missing: asked, notice: `服务未提供${labelOf(asked)}的用量，图中是${labelOf(answered)}的数据` };
}
