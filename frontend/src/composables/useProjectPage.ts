// What the project pages share: a tree refresh when control events were lost, and one way to
// report a command's outcome.
import { onMounted, onUnmounted } from "vue";
import type { CommandError } from "../ipc/bridge";
import { Subscriptions, Topic } from "../ipc/events";
import type { AppNotification } from "../ipc/types";
import { useAppStore } from "../stores/app";
import type { Outcome } from "../ipc/errors";
import { isRevisionConflict } from "../stores/control_plane";

export const CONTROL_LAG_CODE = "CONTROL_EVENTS_LAGGED";

export function useProjectPage() {
  const app = useAppStore();
  const subscriptions = new Subscriptions();

  onMounted(() => {
    void subscriptions.add<AppNotification>(Topic.notification, (notice) => {
      // Lost control events may have left the tree behind; fetching it again costs one request.
      if (notice.code === CONTROL_LAG_CODE) void app.refreshProjectTree(true);
    });
  });
  onUnmounted(() => void subscriptions.releaseAll());

  /** Shows a failure as a banner (a conflict with its own hint) and gives its text for the page. */
  function failed(error: CommandError): string {
    if (isRevisionConflict(error)) {
      app.showBanner("warning", error.code, `${error.message}（项目配置已被其他操作修改，已重新加载，请确认后再操作）`);
    } else {
      app.showBanner("error", error.code, error.message);
    }
    return error.message;
  }

  /** Reports an outcome: the success banner, or the failure. Gives the failure's text or null. */
  function report<T>(outcome: Outcome<T>, success: string | null): string | null {
    if (!outcome.ok) return failed(outcome.error);
    if (success !== null) app.showBanner("success", "SAVED", success);
    return null;
  }

  return { failed, report };
}
