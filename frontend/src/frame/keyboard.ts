// Keys the frame handles itself. The web view's developer-tools keys never reach the page's own
// handlers; three of them open the client's developer tools instead.

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  repeat: boolean;
}

function letter(event: KeyLike): string {
  if (event.code?.startsWith("Key")) return event.code.slice(3).toUpperCase();
  return event.key.length === 1 ? event.key.toUpperCase() : event.key;
}

/** "swallow" for the developer-tools keys, "open" for those of them that open the tools. */
export function devtoolsKey(event: KeyLike): "open" | "swallow" | null {
  if (event.key === "F12") return "open";
  const l = letter(event);
  if (event.ctrlKey && event.shiftKey && !event.metaKey && ["I", "J", "C"].includes(l)) return l === "I" ? "open" : "swallow";
  if (event.metaKey && event.altKey && ["I", "J", "C"].includes(l)) return l === "I" ? "open" : "swallow";
  return null;
}

export type FrameShortcut = "quick-tools" | "hide-window" | "settings";

/** Ctrl+Shift+K, Ctrl+Shift+H and Ctrl+, (not auto-repeated). */
export function frameShortcut(event: KeyLike): FrameShortcut | null {
  if (!event.ctrlKey || event.repeat) return null;
  if (event.key === "," && !event.shiftKey) return "settings";
  if (!event.shiftKey) return null;
  const l = letter(event);
  if (l === "K") return "quick-tools";
  if (l === "H") return "hide-window";
  return null;
}
