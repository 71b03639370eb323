// The page as the program loads it again after its web process ended: the address says why
// ("?restarted=crashed" or "?restarted=memory"), and the user is told once.

export const PAGE_RESTARTED = "PAGE_RESTARTED";

const MESSAGES: Record<string, string> = {
  crashed: "页面进程意外结束，已重新加载页面。",
  memory: "页面占用的内存超出上限，页面进程已结束，已重新加载页面。",
};

/** What this load tells of a restart, once: the reason leaves the address, so that a reload by
 * hand tells nothing. Null on an ordinary load. */
export function takeRestartNotice(): { code: string; message: string } | null {
  const why = new URLSearchParams(window.location.search).get("restarted");
  if (why === null) return null;
  window.history.replaceState(window.history.state, "", window.location.pathname + window.location.hash);
  const message = MESSAGES[why];
  return message === undefined ? null : { code: PAGE_RESTARTED, message };
}
