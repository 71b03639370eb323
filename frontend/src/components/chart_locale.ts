// uPlot builds its number format from the page's language when it loads. A window started under
// the POSIX "C" locale reports "C", which is no language tag, and the format would throw; the
// charts then use Chinese formatting instead.
function isLanguageTag(tag: string): boolean {
  try {
    new Intl.NumberFormat(tag);
    return true;
  } catch {
    return false;
  }
}

if (typeof navigator !== "undefined" && !isLanguageTag(navigator.language)) {
  Object.defineProperty(navigator, "language", { configurable: true, get: () => "zh-CN" });
}
