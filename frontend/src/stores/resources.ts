// The `resources` store: the memory sample of the web view's process family.
import { defineStore } from "pinia";
import { ref, shallowRef } from "vue";
import type { CommandError } from "../ipc/bridge";
import * as commands from "../ipc/desktop_commands";
import { toCommandError, UNKNOWN_ERROR } from "../ipc/errors";
import { Subscriptions, Topic } from "../ipc/events";
import type { ResourceUsage } from "../ipc/types";

export const useResourcesStore = defineStore("resources", () => {
  const usage = shallowRef<ResourceUsage | null>(null);
  const refreshing = ref(false);
  const error = shallowRef<CommandError | null>(null);
  let subscriptions: Subscriptions | null = null;

  async function initialize(): Promise<void> {
    if (subscriptions !== null) return;
    subscriptions = new Subscriptions();
    await subscriptions.add<ResourceUsage>(Topic.resourceUsage, (payload) => {
      usage.value = payload;
    });
    const result = await commands.getResourceUsage();
    if (result.ok) usage.value = result.value;
    else error.value = toCommandError(result.failure, UNKNOWN_ERROR);
  }

  async function dispose(): Promise<void> {
    const subs = subscriptions;
    subscriptions = null;
    if (subs !== null) await subs.releaseAll();
  }

  function adopt(next: ResourceUsage | null | undefined): void {
    if (next) usage.value = next;
  }

  /** Asks for a fresh sample; ignored while one is being taken. */
  async function refresh(): Promise<void> {
    if (refreshing.value) return;
    refreshing.value = true;
    error.value = null;
    const result = await commands.refreshResourceUsage();
    refreshing.value = false;
    if (result.ok) usage.value = result.value;
    else error.value = toCommandError(result.failure, UNKNOWN_ERROR);
  }

  return { usage, refreshing, error, initialize, dispose, adopt, refresh };
});
