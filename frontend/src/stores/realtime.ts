// The `realtime` store: the realtime connection state and the last refresh event.
import { defineStore } from "pinia";
import { ref, shallowRef } from "vue";
import type { CommandError } from "../ipc/bridge";
import * as commands from "../ipc/desktop_commands";
import { toCommandError, UNKNOWN_ERROR } from "../ipc/errors";
import { trackedCall } from "../features/tracked_call";
import { StoreSubscriptions, Topic } from "../ipc/events";
import type { RealtimeRefreshEvent, RealtimeState } from "../ipc/types";

export const useRealtimeStore = defineStore("realtime", () => {
  const state = shallowRef<RealtimeState | null>(null);
  const lastRefresh = shallowRef<RealtimeRefreshEvent | null>(null);
  const busy = ref(false);
  const error = shallowRef<CommandError | null>(null);
  const subscriptions = new StoreSubscriptions();

  async function initialize(): Promise<void> {
    const subs = subscriptions.open();
    if (subs === null) return;
    await Promise.all([
      subs.add<RealtimeState>(Topic.realtimeState, (payload) => {
        state.value = payload;
      }),
      subs.add<RealtimeRefreshEvent>(Topic.realtimeRefresh, (payload) => {
        lastRefresh.value = payload;
      }),
    ]);
    const result = await commands.getRealtimeState();
    if (result.ok) state.value = result.value;
    else error.value = toCommandError(result.failure, UNKNOWN_ERROR);
  }

  async function dispose(): Promise<void> {
    await subscriptions.close();
  }

  function adopt(next: RealtimeState | null | undefined): void {
    if (next) state.value = next;
  }

  /** Reconciles when the channel is ready, reconnects otherwise. Returns the failure. */
  async function act(): Promise<CommandError | null> {
    if (busy.value) return null;
    const result = await trackedCall({ busy, error }, () =>
      state.value?.phase === "ready" ? commands.reconcileRealtime() : commands.reconnectRealtime(),
    );
    if (!result.ok) return result.error;
    state.value = result.value;
    return null;
  }

  return { state, lastRefresh, busy, error, initialize, dispose, adopt, act };
});
