// The `content-workspace` store: the content-workspace state, kept current by its topic, and the
// folder operations. A folder comes only from the native dialog; a clean-up runs only after its
// preflight has been shown.
import { defineStore } from "pinia";
import { ref, shallowRef } from "vue";
import type { CommandError, IpcResult } from "../ipc/bridge";
import * as commands from "../ipc/content_workspace_commands";
import type { CleanupPreflight, ContentWorkspacePreflight, ContentWorkspaceState } from "../ipc/content_workspace_commands";
import { trackedCall } from "../features/tracked_call";
import { StoreSubscriptions, Topic } from "../ipc/events";

export type CleanupScope = { kind: "project"; projectId: string } | { kind: "account" };

export const useContentWorkspaceStore = defineStore("content-workspace", () => {
  const state = shallowRef<ContentWorkspaceState | null>(null);
  const movePreflight = shallowRef<{ path: string; report: ContentWorkspacePreflight } | null>(null);
  const cleanupPreflight = shallowRef<{ scope: CleanupScope; report: CleanupPreflight } | null>(null);
  const busy = ref(false);
  const error = shallowRef<CommandError | null>(null);
  const subscriptions = new StoreSubscriptions();

  const run = <T>(call: () => Promise<IpcResult<T>>) => trackedCall({ busy, error }, call);

  async function load(): Promise<void> {
    const subs = subscriptions.open();
    if (subs !== null) await subs.add<ContentWorkspaceState>(Topic.contentWorkspaceState, (payload) => (state.value = payload));
    const result = await run(commands.getWorkspace);
    if (result.ok) state.value = result.value;
  }

  /** Measures a move into the folder the dialog answered. */
  async function preflightMove(path: string): Promise<boolean> {
    movePreflight.value = null;
    const result = await run(() => commands.preflightWorkspace(path));
    if (result.ok) movePreflight.value = { path, report: result.value };
    return result.ok;
  }

  /** Moves into the folder whose preflight is shown. */
  async function migrate(): Promise<boolean> {
    const shown = movePreflight.value;
    if (shown === null) return false;
    const result = await run(() => commands.migrateWorkspace(shown.path));
    if (!result.ok) return false;
    movePreflight.value = null;
    await load();
    return true;
  }

  async function attach(path: string): Promise<boolean> {
    const result = await run(() => commands.attachWorkspace(path));
    if (result.ok) await load();
    return result.ok;
  }

  /** Leaves a missing custom folder for a workspace in the default place. */
  async function startNew(): Promise<boolean> {
    const result = await run(commands.startNewWorkspace);
    if (result.ok) await load();
    return result.ok;
  }

  const openRoot = async () => (await run(commands.openWorkspaceRoot)).ok;
  const openProject = async (projectId: string) => (await run(() => commands.openProjectFolder(projectId))).ok;
  /** Where a project's documents live in the content workspace. */
  const projectFolder = async (projectId: string) => {
    const result = await run(() => commands.getProjectFolder(projectId));
    return result.ok ? result.value : null;
  };

  async function preflightCleanup(scope: CleanupScope): Promise<boolean> {
    cleanupPreflight.value = null;
    const result = await run(() =>
      scope.kind === "project" ? commands.localCopyCleanupPreflight(scope.projectId) : commands.localAccountCleanupPreflight(),
    );
    if (result.ok) cleanupPreflight.value = { scope, report: result.value };
    return result.ok;
  }

  /** Runs the clean-up whose preflight is shown, and only when that preflight allows it. */
  async function cleanup(): Promise<boolean> {
    const shown = cleanupPreflight.value;
    if (shown === null || shown.report.allowed === false) return false;
    const scope = shown.scope;
    const result = await run(() => (scope.kind === "project" ? commands.localCopyCleanup(scope.projectId) : commands.localAccountCleanup()));
    if (result.ok) cleanupPreflight.value = null;
    return result.ok;
  }

  function dismissPreflights(): void {
    movePreflight.value = null;
    cleanupPreflight.value = null;
  }

  async function dispose(): Promise<void> {
    await subscriptions.close();
  }

  return {
    state,
    movePreflight,
    cleanupPreflight,
    busy,
    error,
    load,
    preflightMove,
    migrate,
    attach,
    startNew,
    openRoot,
    openProject,
    projectFolder,
    preflightCleanup,
    cleanup,
    dismissPreflights,
    dispose,
  };
});
