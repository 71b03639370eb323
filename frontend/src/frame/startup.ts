// The page's start-up: the stores in their order, then the silent update fallback.
import { useAppStore } from "../stores/app";
import { useRealtimeStore } from "../stores/realtime";
import { useResourcesStore } from "../stores/resources";
import { useUpdateStore } from "../stores/update";

export const UPDATE_FALLBACK_DELAY_MS = 12_000;

/** Initialises resources, realtime, update and app in that order, hands the snapshot's realtime
 * and resources parts over, and arms the update fallback. Returns the function that disarms it. */
export async function startStores(): Promise<() => void> {
  const resources = useResourcesStore();
  const realtime = useRealtimeStore();
  const update = useUpdateStore();
  const app = useAppStore();
  await resources.initialize();
  await realtime.initialize();
  await update.initialize();
  await app.initialize();
  realtime.adopt(app.snapshot?.realtime);
  resources.adopt(app.snapshot?.resources);
  const timer = setTimeout(() => {
    if (update.status === "idle") void update.check(true);
  }, UPDATE_FALLBACK_DELAY_MS);
  return () => clearTimeout(timer);
}

export async function stopStores(): Promise<void> {
  await Promise.all([
    useUpdateStore().dispose(),
    useRealtimeStore().dispose(),
    useResourcesStore().dispose(),
    useAppStore().dispose(),
  ]);
}
