// Loads the chunks of the heavier pages in the background, one after another while the browser
// is idle, so that opening them later is instant. Runs once per page life; failures are ignored.
import { pages } from "../router";

export const PREFETCH_DELAY_MS = 1200;
const IDLE_TIMEOUT_MS = 2000;
const FALLBACK_GAP_MS = 400;

let started = false;

function whenIdle(): Promise<void> {
  return new Promise((resolve) => {
    const idle = (window as Window & { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number })
      .requestIdleCallback;
    if (typeof idle === "function") idle(() => resolve(), { timeout: IDLE_TIMEOUT_MS });
    else setTimeout(resolve, FALLBACK_GAP_MS);
  });
}

export function startPrefetch(): void {
  if (started) return;
  started = true;
  setTimeout(async () => {
    for (const load of [pages.NetworkView, pages.ProjectsView, pages.DocumentsView, pages.CapabilityPreviewView, pages.ToolboxView]) {
      await whenIdle();
      try {
        await load();
      } catch {
        // A page that fails to load now is loaded again when it is opened.
      }
    }
  }, PREFETCH_DELAY_MS);
}
