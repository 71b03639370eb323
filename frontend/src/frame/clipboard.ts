// Copying to the clipboard from any page, with the frame's banners.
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
