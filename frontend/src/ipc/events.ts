// The `vexlin://` topics the front end listens to, and a small owner of subscriptions that a
// store or page releases in one go when it is disposed.
import { listen } from "./bridge";

export const Topic = {
  authState: "vexlin://auth-state",
  agentState: "vexlin://agent-state",
  projectTree: "vexlin://project-tree",
  capture: "vexlin://capture",
  updateState: "vexlin://update-state",
  localRoutingState: "vexlin://local-routing-state",
  realtimeState: "vexlin://realtime-state",
  realtimeRefresh: "vexlin://realtime-refresh",
  profileState: "vexlin://profile-state",
  deviceStabilityState: "vexlin://device-stability-state",
  documentKeyringState: "vexlin://document-keyring-state",
  notificationCenterState: "vexlin://notification-center-state",
  resourceUsage: "vexlin://resource-usage",
  contentWorkspaceState: "vexlin://content-workspace-state",
  notification: "vexlin://notification",
  websocketInspector: "vexlin://websocket-inspector",
} as const;

export type TopicName = (typeof Topic)[keyof typeof Topic];

/** Subscriptions held together. A subscription that the native side refuses is skipped: the
 * owner still works from what its commands return. */
export class Subscriptions {
  private readonly releases: Array<() => Promise<void>> = [];
  private disposed = false;

  async add<T>(topic: TopicName, handler: (payload: T) => void): Promise<boolean> {
    const result = await listen<T>(topic, handler);
    if (!result.ok) return false;
    if (this.disposed) {
      await result.value();
      return false;
    }
    this.releases.push(result.value);
    return true;
  }

  async releaseAll(): Promise<void> {
    this.disposed = true;
    const pending = this.releases.splice(0);
    await Promise.all(pending.map((release) => release()));
  }

  get count(): number {
    return this.releases.length;
  }
}

/** The subscriptions a store holds from its initialize to its dispose; after a dispose the next
 * initialize subscribes afresh. */
export class StoreSubscriptions {
  private current: Subscriptions | null = null;

  /** Whether they are held: opened, and not let go of since. */
  get isOpen(): boolean {
    return this.current !== null;
  }

  /** A fresh set to subscribe into, or null when one is held already (a repeated initialize). */
  open(): Subscriptions | null {
    if (this.current !== null) return null;
    this.current = new Subscriptions();
    return this.current;
  }

  /** Lets go of every subscription held; nothing when none is. */
  async close(): Promise<void> {
    const held = this.current;
    this.current = null;
    if (held !== null) await held.releaseAll();
  }
}
