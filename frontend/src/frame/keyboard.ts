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

export type FrameShortcut = "quick-tools" | "hide-window" | "settings" | "close-tab" | "next-tab" | "previous-tab";

/** Ctrl+Shift+K, Ctrl+Shift+H, Ctrl+, and the tab keys Ctrl+W, Ctrl+Tab and Ctrl+Shift+Tab (not
 * auto-repeated, so a held key closes one tab). */
export function frameShortcut(event: KeyLike): FrameShortcut | null {
  if (!event.ctrlKey || event.altKey || event.metaKey || event.repeat) return null;
  // WebKitGTK gives Shift+Tab (GTK's ISO_Left_Tab) the key "Unidentified": the code names it.
  if (event.key === "Tab" || event.code === "Tab") return event.shiftKey ? "previous-tab" : "next-tab";
  if (event.key === "," && !event.shiftKey) return "settings";
  const l = letter(event);
  if (l === "W" && !event.shiftKey) return "close-tab";
  if (!event.shiftKey) return null;
  if (l === "K") return "quick-tools";
  if (l === "H") return "hide-window";
  return null;
}

/** The parts of a key event the page's own Enter handling reads. */
export interface EnterLike extends KeyLike {
  isComposing?: boolean;
  target: EventTarget | null;
  currentTarget?: EventTarget | null;
}

function isElement(target: EventTarget | null): target is Element {
  return typeof Element !== "undefined" && target instanceof Element;
}

/** Whether a key press is a plain Enter that submits the dialog or field group around it: not
 * while an input method composes (Enter then confirms the Chinese text), not in a multi-line
 * field, and not on a button, link or select, which act on Enter themselves. */
export function isSubmitEnter(event: EnterLike): boolean {
  if (event.key !== "Enter" || event.isComposing || event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return false;
  const target = event.target;
  if (!isElement(target)) return true;
  if (target.closest("textarea, button, a[href], [role='button'], [contenteditable='true'], .n-base-selection") !== null) return false;
  return true;
}

/** A keydown handler that runs `submit` on a plain Enter (see isSubmitEnter). */
export function submitOnEnter(submit: () => unknown): (event: KeyboardEvent) => void {
  return (event) => {
    if (!isSubmitEnter(event)) return;
    event.preventDefault();
    void submit();
  };
}

/** Attributes that make a clickable row or list entry reachable with Tab and open it with Enter
 * or Space, as a button would; keys pressed on controls inside the row are left to them. */
export function openOnKey(open: () => unknown): { tabindex: number; onKeydown: (event: KeyboardEvent) => void } {
  return {
    tabindex: 0,
    onKeydown: (event) => {
      if (event.target !== event.currentTarget || event.isComposing) return;
      if (event.key !== "Enter" && event.key !== " ") return;
      if (event.ctrlKey || event.altKey || event.metaKey || event.repeat) return;
      event.preventDefault();
      void open();
    },
  };
}
