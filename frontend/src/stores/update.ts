// The `update` store: the client update state, the update dialog and the download progress.
import { defineStore } from "pinia";
import { computed, ref, shallowRef } from "vue";
import type { CommandError } from "../ipc/bridge";
import * as commands from "../ipc/desktop_commands";
import { toCommandError, UPDATE_ERROR } from "../ipc/errors";
import { StoreSubscriptions, Topic } from "../ipc/events";
import type { UpdateState } from "../ipc/types";
import { useAppStore } from "./app";

const BUSY_STATUSES = new Set(["checking", "downloading", "ready_to_install", "installing"]);
const DIALOG_STATUSES = new Set(["available", "downloading", "ready_to_install", "installing"]);
const LOCKED_STATUSES = new Set(["downloading", "ready_to_install", "installing"]);
export const NOT_CONFIGURED_TEXT = "此版本未配置更新源，无法检查更新";
/** An offer the client cannot install itself: the package manager installed this copy. */
const PACKAGE_MANAGED = "UPDATE_PACKAGE_MANAGED";

/** Download progress in percent, rounded, at most 100; null without a known total. */
export function updateProgress(state: UpdateState | null): number | null {
  if (state === null || state.total_bytes === null || state.total_bytes === 0) return null;
  return Math.min(100, Math.round((state.downloaded_bytes / state.total_bytes) * 100));
}

export const useUpdateStore = defineStore("update", () => {
  const state = shallowRef<UpdateState | null>(null);
  const dialogOpen = ref(false);
  const error = shallowRef<CommandError | null>(null);
  const subscriptions = new StoreSubscriptions();

  const status = computed(() => state.value?.status ?? "idle");
  const busy = computed(() => BUSY_STATUSES.has(status.value));
  /** A build without an update source has nothing to check. */
  const checkable = computed(() => status.value !== "not_configured");
  const progress = computed(() => updateProgress(state.value));
  const dialogLocked = computed(() => LOCKED_STATUSES.has(status.value));
  /** An offered release this copy can download and install (its message says why not otherwise). */
  const installable = computed(() => status.value === "available" && state.value?.error_code !== PACKAGE_MANAGED);

  function apply(next: UpdateState): void {
    const before = state.value?.status;
    state.value = next;
    if (next.status !== before && DIALOG_STATUSES.has(next.status)) dialogOpen.value = true;
  }

  async function initialize(): Promise<void> {
    const subs = subscriptions.open();
    if (subs === null) return;
    await subs.add<UpdateState>(Topic.updateState, apply);
    const result = await commands.getUpdateState();
    if (result.ok) apply(result.value);
    else error.value = toCommandError(result.failure, UPDATE_ERROR);
  }

  async function dispose(): Promise<void> {
    await subscriptions.close();
  }

  /** A check; `silent` shows no banner either way. */
  async function check(silent = false): Promise<void> {
    error.value = null;
    const result = await commands.checkForUpdate();
    const app = useAppStore();
    if (!result.ok) {
      const failure = toCommandError(result.failure, UPDATE_ERROR);
      error.value = failure;
      if (!silent) app.showBanner("error", failure.code, failure.message);
      return;
    }
    apply(result.value);
    if (silent) return;
    if (result.value.status === "up_to_date") app.showBanner("success", "UP_TO_DATE", "当前已是最新版本。");
    // A build without an update source: nothing failed, there is nothing to check.
    else if (result.value.status === "not_configured")
      app.showBanner("info", "UPDATE_NOT_CONFIGURED", result.value.message ?? NOT_CONFIGURED_TEXT);
  }

  async function install(): Promise<void> {
    error.value = null;
    const result = await commands.downloadAndInstallUpdate();
    if (result.ok) {
      apply(result.value);
      return;
    }
    const failure = toCommandError(result.failure, UPDATE_ERROR);
    error.value = failure;
    useAppStore().showBanner("error", failure.code, failure.message);
  }

  function closeDialog(): void {
    if (!dialogLocked.value) dialogOpen.value = false;
  }

  function openDialog(): void {
    dialogOpen.value = true;
  }

  return { state, status, busy, checkable, installable, progress, dialogOpen, dialogLocked, error, initialize, dispose, check, install, apply, closeDialog, openDialog };
});
