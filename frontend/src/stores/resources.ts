// The `resources` store: the memory sample of the web view's process family.
import { defineStore } from "pinia";
import { ref, shallowRef } from "vue";
import type { CommandError } from "../ipc/bridge";
import * as commands from "../ipc/desktop_commands";
import { toCommandError, UNKNOWN_ERROR } from "../ipc/errors";
import { trackedCall } from "../features/tracked_call";
import { StoreSubscriptions, Topic } from "../ipc/events";
import type { ResourceUsage } from "../ipc/types";

export const useResourcesStore = defineStore("resources", () => {
  const usage = shallowRef<ResourceUsage | null>(null);
  const refreshing = ref(false);
  const error = shallowRef<CommandError | null>(null);
  const subscriptions = new StoreSubscriptions();

  async function initialize(): Promise<void> {
    const subs = subscriptions.open();
    if (subs === null) return;
    await subs.add<ResourceUsage>(Topic.resourceUsage, (payload) => {
      usage.value = payload;
    });
    const result = await commands.getResourceUsage();
    if (result.ok) usage.value = result.value;
    else error.value = toCommandError(result.failure, UNKNOWN_ERROR);
  }

  async function dispose(): Promise<void> {
    await subscriptions.close();
  }

  function adopt(next: ResourceUsage | null | undefined): void {
    if (next) usage.value = next;
  }

  /** Asks for a fresh sample; ignored while one is being taken. */
  async function refresh(): Promise<void> {
    if (refreshing.value) return;
    const result = await trackedCall({ busy: refreshing, error }, commands.refreshResourceUsage);
    if (result.ok) usage.value = result.value;
  }

  return { usage, refreshing, error, initialize, dispose, adopt, refresh };
});
