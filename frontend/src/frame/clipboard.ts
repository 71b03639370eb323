// Copying to the clipboard from any page, with the frame's banners.
import type { CommandError } from "../ipc/bridge";
import { useAppStore } from "../stores/app";

export async function copyText(text: string, message = "已复制"): Promise<boolean> {
  const app = useAppStore();
  if (text === "") {
    app.showBanner("warning", "NOTHING_TO_COPY", "当前没有可复制的内容。");
    return false;
  }
  try {
    await navigator.clipboard.writeText(text);
    app.showBanner("success", "COPIED", message);
    return true;
  } catch {
    app.showBanner("error", "COPY_FAILED", "无法写入系统剪贴板，请稍后重试。");
    return false;
  }
}

/** The text a copy puts on the clipboard and the banner that says it did. */
export interface CopyItem {
  text: string;
  message: string;
}

export type CopyAnswer = { ok: true; value: CopyItem } | { ok: false; error: CommandError };

/** Stands for a text that will not come; the clipboard is then left as it was. */
class NoText extends Error {}

/**
 * Copies the text the program answers with. Called in the click itself, before anything is
 * awaited: the web view lets a page write the clipboard only while the click that asks is recent,
 * and the answer may come much later. The clipboard is claimed at once with a text still to come,
 * which the web view writes when `answer` settles, however long that takes. An answer with an
 * error shows that error and copies nothing.
 */
export async function copyAnswer(answer: Promise<CopyAnswer>): Promise<boolean> {
  const app = useAppStore();
  const text = answer.then((a) => {
    if (!a.ok || a.value.text === "") throw new NoText();
    return a.value.text;
  });
  // Where items of a text to come are unknown, the text is written when it comes.
  const written =
    typeof ClipboardItem === "function" && typeof navigator.clipboard?.write === "function"
      ? navigator.clipboard.write([new ClipboardItem({ "text/plain": text.then((t) => new Blob([t], { type: "text/plain" })) })])
      : text.then((t) => navigator.clipboard.writeText(t));
  const outcome = await answer;
  if (!outcome.ok) {
    app.showBanner("error", outcome.error.code, outcome.error.message);
    await written.catch(() => undefined);
    return false;
  }
  if (outcome.value.text === "") {
    app.showBanner("warning", "NOTHING_TO_COPY", "当前没有可复制的内容。");
    await written.catch(() => undefined);
    return false;
  }
  try {
    await written;
    app.showBanner("success", "COPIED", outcome.value.message);
    return true;
  } catch {
    app.showBanner("error", "COPY_FAILED", "无法写入系统剪贴板，请稍后重试。");
    return false;
  }
}
