// The one way the window writes times and dates: zh-CN order, 24-hour clock, local time, never the
// web view's own locale ("2026-12-17 14:31:00"; "14:31:00" for today in lists).

/** What the native side and the service hand over: ISO text, milliseconds since the epoch, or a date. */
export type TimeValue = string | number | Date | null | undefined;

const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/;

const two = (n: number) => String(n).padStart(2, "0");

function toDate(value: TimeValue): Date | null {
  if (value === null || value === undefined || value === "") return null;
  const date = value instanceof Date ? value : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

function datePart(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

function timePart(d: Date): string {
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** Text that is not a time is shown as given, so nothing the service sent is lost; a missing value is "". */
function unreadable(value: TimeValue): string {
  return typeof value === "string" ? value : "";
}

/** "2026-12-17 14:31:00"; a date without a time ("2026-12-17") stays a date. */
export function formatDateTime(value: TimeValue): string {
  if (typeof value === "string" && DATE_ONLY.test(value)) return value;
  const d = toDate(value);
  return d === null ? unreadable(value) : `${datePart(d)} ${timePart(d)}`;
}

/** "2026-12-17". */
export function formatDate(value: TimeValue): string {
  if (typeof value === "string" && DATE_ONLY.test(value)) return value;
  const d = toDate(value);
  return d === null ? unreadable(value) : datePart(d);
}

/** "14:31:00" for a time on the same local day as `now`, else the full date and time; for lists. */
export function formatRecentTime(value: TimeValue, now: Date = new Date()): string {
  if (typeof value === "string" && DATE_ONLY.test(value)) return value;
  const d = toDate(value);
  if (d === null) return unreadable(value);
  return datePart(d) === datePart(now) ? timePart(d) : `${datePart(d)} ${timePart(d)}`;
}

/** How fine a series' points lie, from their spacing (seconds since the epoch, in order): the
 * labels follow the points the series holds, not the bucket asked for, which they may not be yet. */
export function chartGrain(times: number[], asked: "hour" | "day" | "month"): "hour" | "day" | "month" {
  const steps = times.slice(1).map((t, i) => t - times[i]).filter((d) => d > 0).sort((a, b) => a - b);
  if (steps.length === 0) return asked;
  const step = steps[Math.floor(steps.length / 2)];
  if (step < 86_400) return "hour";
  if (step < 28 * 86_400) return "day";
  return "month";
}

/** Axis labels of a time chart: seconds since the epoch, written as fine as the bucket needs. */
export function formatChartTick(seconds: number, bucket: "hour" | "day" | "month"): string {
  const d = new Date(seconds * 1000);
  const month = `${d.getFullYear()}-${two(d.getMonth() + 1)}`;
  if (bucket === "month") return month;
  if (bucket === "day") return datePart(d);
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}
