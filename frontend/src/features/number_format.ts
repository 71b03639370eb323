// The one way the window writes a count: zh-CN grouping ("7,274,492"), whatever locale the web
// view was started under (under the POSIX "C" locale its own default writes no grouping at all).

const zhCN = new Intl.NumberFormat("zh-CN", { maximumFractionDigits: 0 });

/** A whole number as the window writes it; anything else as given. */
export function formatCount(value: number): string {
  return Number.isFinite(value) ? zhCN.format(value) : String(value);
}
