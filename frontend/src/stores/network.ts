// The `network` store: one page of captured requests under the page's filters, the capture
// controls and the open detail. "vexlin://capture" changes are gathered for a moment and applied
// to the page held together; a new capture goes on top of the first page without filters, and
// where a change can alter which captures a filtered page shows, the page is asked for again,
// with at most one capture_list in flight and one trailing re-query after it, however many
// changes arrive.
import { defineStore } from "pinia";
import { computed, reactive, ref, shallowRef } from "vue";
import type { CommandError, IpcResult } from "../ipc/bridge";
import * as commands from "../ipc/capture_commands";
import type { CaptureChange, CaptureQuery, CaptureSummary } from "../ipc/capture_commands";
import { CAPTURE_ERROR, toCommandError } from "../ipc/errors";
import { StoreSubscriptions, Topic } from "../ipc/events";
import type { AppNotification } from "../ipc/types";
import type { Outcome } from "../ipc/errors";
import { serialRuns } from "../features/serial_runs";

/** Notifications after which the page held may have missed changes. */
export const CAPTURE_LAG_CODES = ["CAPTURE_EVENTS_LAGGED", "EVENT_STREAM_LAGGED"];

export const DEFAULT_PAGE_SIZE = 200;

/** How long capture changes gather before the page held is updated once for all of them. */
export const CHANGE_BATCH_MS = 150;
/** While captures are added to the page locally, how often it is asked for again at most. */
export const RECONCILE_MS = 3000;

/** The detail's failure for a record no longer held (deleted, cleared or evicted from memory). */
export const CAPTURE_NOT_FOUND = "CAPTURE_NOT_FOUND";

export type CaptureFilters = Omit<CaptureQuery, "offset" | "limit">;

export function emptyFilters(): CaptureFilters {
  return {
    project_id: null,
    method: null,
    status: null,
    status_code: null,
    has_error: null,
    source_ip: null,
    execution_route: null,
    request_origin: null,
    billable: null,
    body_truncated: null,
    search: null,
  };
}

/** Blank texts count as no filter. */
function normalized(filters: CaptureFilters): CaptureFilters {
  const text = (v: string | null) => (v === null || v.trim() === "" ? null : v.trim());
  return { ...filters, project_id: text(filters.project_id), method: text(filters.method), source_ip: text(filters.source_ip), search: text(filters.search) };
}

function sameSummary(a: CaptureSummary, b: CaptureSummary): boolean {
  const keys = Object.keys(a) as Array<keyof CaptureSummary>;
  return keys.length === Object.keys(b).length && keys.every((k) => a[k] === b[k]);
}

/** The page answered, with each capture that has not changed since the page held kept as the
 * object held: the list draws again only the lines that changed. */
function keepingUnchanged(held: readonly CaptureSummary[], answered: CaptureSummary[]): CaptureSummary[] {
  if (held.length === 0) return answered;
  const byId = new Map(held.map((s) => [s.capture_id, s]));
  return answered.map((s) => {
    const before = byId.get(s.capture_id);
    return before !== undefined && sameSummary(before, s) ? before : s;
  });
}

export const useNetworkStore = defineStore("network", () => {
  const items = shallowRef<CaptureSummary[]>([]);
  const total = ref(0);
  const offset = ref(0);
  const limit = ref(DEFAULT_PAGE_SIZE);
  const filters = reactive<CaptureFilters>(emptyFilters());
  const control = shallowRef<commands.CaptureControlState>({ paused: false, disabled_project_ids: [] });
  const detail = shallowRef<commands.CaptureDetail | null>(null);
  const selectedId = ref<string | null>(null);
  /** Why the chosen capture's detail could not be shown, until another is chosen or it is closed. */
  const detailError = shallowRef<CommandError | null>(null);
  const loading = ref(false);
  /** Whether a page has been answered since the page opened: until then the list is loading. */
  const loaded = ref(false);
  const error = shallowRef<CommandError | null>(null);

  const subscriptions = new StoreSubscriptions();

  const paused = computed(() => control.value.paused);

  function projectCaptureEnabled(projectId: string): boolean {
    return !control.value.disabled_project_ids.includes(projectId);
  }

  /** The failure of the last list query, null once one succeeds; the list keeps what it showed. */
  const listError = shallowRef<CommandError | null>(null);

  function fail(failure: Parameters<typeof toCommandError>[0]): CommandError {
    const mapped = toCommandError(failure, CAPTURE_ERROR);
    error.value = mapped;
    return mapped;
  }

  // The changes applied to the page held while a query is out. The native side sends a change a
  // moment after making it, so the answer may or may not reflect each of them: they are applied to
  // the answer again, where those it reflects already change nothing.
  let appliedWhileAsked: CaptureChange[] | null = null;

  async function queryOnce(): Promise<void> {
    const request: CaptureQuery = { ...normalized(filters), offset: offset.value, limit: limit.value };
    const applied: CaptureChange[] = [];
    appliedWhileAsked = applied;
    let result: Awaited<ReturnType<typeof commands.listCaptures>>;
    try {
      result = await commands.listCaptures(request);
    } finally {
      appliedWhileAsked = null;
    }
    // The page closed meanwhile: what it asked for is no longer held.
    if (!subscriptions.isOpen) return;
    if (!result.ok) {
      listError.value = fail(result.failure);
      return;
    }
    error.value = null;
    listError.value = null;
    items.value = keepingUnchanged(items.value, result.value.items);
    total.value = result.value.total;
    loaded.value = true;
    if (applied.length > 0) applyRows(applied);
  }

  /** Asks for the page again. While a query runs, further asks fold into one query after it. */
  const reload = serialRuns(queryOnce, (busy) => {
    loading.value = busy;
  });

  function forgetDetail(matches: (id: string, projectId: string) => boolean): void {
    const open = detail.value;
    if (selectedId.value !== null && open !== null && matches(selectedId.value, open.record.project_id)) {
      detail.value = null;
      selectedId.value = null;
      detailError.value = null;
    }
  }

  // Changes are gathered and applied together, so that a burst of traffic updates the page held
  // (and the table drawn from it) a few times a second instead of once per request.
  let pending: CaptureChange[] = [];
  // A lag notice asks for the page again with the next batch: notices that come in a burst
  // while traffic is heavy make one query.
  let reloadWithBatch = false;
  let batchTimer: ReturnType<typeof setTimeout> | null = null;
  let reconcileTimer: ReturnType<typeof setTimeout> | null = null;

  function queue(change: CaptureChange): void {
    pending.push(change);
    startBatch();
  }

  function startBatch(): void {
    if (batchTimer === null) batchTimer = setTimeout(flushChanges, CHANGE_BATCH_MS);
  }

  /** Applies the changes gathered so far. */
  function flushChanges(): void {
    if (batchTimer !== null) clearTimeout(batchTimer);
    batchTimer = null;
    const changes = pending;
    pending = [];
    if (changes.length > 0) applyAll(changes);
    if (reloadWithBatch) {
      reloadWithBatch = false;
      void reload();
    }
  }

  // The native side orders the list newest first: on the first page without filters a new capture
  // goes on top, and nothing needs asking for.
  function showsNewestUnfiltered(): boolean {
    return offset.value === 0 && Object.values(normalized(filters)).every((v) => v === null);
  }

  // Evictions from the buffer send no change: while captures are added here, the page is asked for
  // again now and then to correct the total and the rows.
  function scheduleReconcile(): void {
    if (reconcileTimer !== null) return;
    reconcileTimer = setTimeout(() => {
      reconcileTimer = null;
      if (subscriptions.isOpen) void reload();
    }, RECONCILE_MS);
  }

  function cancelTimers(): void {
    if (batchTimer !== null) clearTimeout(batchTimer);
    if (reconcileTimer !== null) clearTimeout(reconcileTimer);
    batchTimer = reconcileTimer = null;
    pending = [];
    reloadWithBatch = false;
  }

  function applyAll(changes: readonly CaptureChange[]): void {
    for (const change of changes) {
      switch (change.type) {
        case "deleted":
          forgetDetail((id) => id === change.capture_id);
          break;
        case "project_cleared":
          forgetDetail((_id, projectId) => projectId === change.project_id);
          break;
        case "all_cleared":
          offset.value = 0;
          forgetDetail(() => true);
          break;
        case "control_changed":
          control.value = change.state;
          break;
        default:
          break;
      }
    }
    const { reloadNeeded, addedHere } = applyRows(changes);
    appliedWhileAsked?.push(...changes.filter((c) => c.type !== "control_changed"));
    if (reloadNeeded) void reload();
    else if (addedHere) scheduleReconcile();
  }

  /** Applies what `changes` do to the rows and the total held. Each is applied so that applying it
   * to a page that reflects it already changes nothing: a capture is never held twice. */
  function applyRows(changes: readonly CaptureChange[]): { reloadNeeded: boolean; addedHere: boolean } {
    // The page is copied at most once for the whole batch.
    let rows = items.value;
    let copied = false;
    const writable = (): CaptureSummary[] => {
      if (!copied) {
        rows = rows.slice();
        copied = true;
      }
      return rows;
    };
    const indexOf = (captureId: string) => rows.findIndex((s) => s.capture_id === captureId);
    let reloadNeeded = false;
    let addedHere = false;
    // Filters and page stay for the batch (a clear's move to the first page is made before it).
    const newestUnfiltered = showsNewestUnfiltered();
    for (const change of changes) {
      switch (change.type) {
        case "created":
          if (!newestUnfiltered) {
            // Whether it belongs on this page depends on filters and order the native side owns.
            reloadNeeded = true;
          } else if (indexOf(change.summary.capture_id) < 0) {
            writable().unshift(change.summary);
            addedHere = true;
          }
          break;
        case "updated": {
          const index = indexOf(change.summary.capture_id);
          if (index >= 0) writable()[index] = change.summary;
          break;
        }
        case "deleted": {
          const index = indexOf(change.capture_id);
          if (index >= 0) {
            writable().splice(index, 1);
            total.value = Math.max(0, total.value - 1);
          }
          break;
        }
        case "project_cleared": {
          const kept = rows.filter((s) => s.project_id !== change.project_id);
          total.value = Math.max(0, total.value - (rows.length - kept.length));
          rows = kept;
          copied = true;
          break;
        }
        case "all_cleared":
          rows = [];
          copied = true;
          total.value = 0;
          break;
        case "control_changed":
          break;
      }
    }
    if (copied) {
      if (rows.length > limit.value) rows.length = limit.value;
      items.value = rows;
    }
    // The program holds a bounded number of captures and evicts the oldest without a change: a
    // new one counts only where the page shows more than the total answered, until the next
    // answer gives the total again.
    if (addedHere) total.value = Math.max(total.value, offset.value + rows.length);
    return { reloadNeeded, addedHere };
  }

  /** Applies one change at once. */
  function apply(change: CaptureChange): void {
    flushChanges();
    applyAll([change]);
  }

  async function initialize(): Promise<void> {
    const subs = subscriptions.open();
    if (subs === null) return;
    await Promise.all([
      subs.add<CaptureChange>(Topic.capture, queue),
      subs.add<AppNotification>(Topic.notification, (notice) => {
        if (!CAPTURE_LAG_CODES.includes(notice.code)) return;
        reloadWithBatch = true;
        startBatch();
      }),
    ]);
    const state = await commands.captureControlState();
    if (state.ok) control.value = state.value;
    else fail(state.failure);
    await reload();
  }

  /** When the page closes: no longer follows the captures, and lets go of the list and the
   * opened detail (its bodies), which the next page asks for afresh. */
  async function dispose(): Promise<void> {
    cancelTimers();
    items.value = [];
    total.value = 0;
    loaded.value = false;
    close();
    await subscriptions.close();
  }

  function setFilters(next: Partial<CaptureFilters>): Promise<void> {
    Object.assign(filters, next);
    offset.value = 0;
    return reload();
  }

  function setPage(nextOffset: number, nextLimit = limit.value): Promise<void> {
    offset.value = Math.max(0, nextOffset);
    limit.value = nextLimit;
    return reload();
  }

  async function run<T>(call: () => Promise<IpcResult<T>>): Promise<Outcome<T>> {
    const result = await call();
    if (!result.ok) return { ok: false, error: fail(result.failure) };
    error.value = null;
    return { ok: true, value: result.value };
  }

  async function open(captureId: string): Promise<Outcome<commands.CaptureDetail>> {
    selectedId.value = captureId;
    const outcome = await run(() => commands.captureDetail(captureId));
    // Another capture was chosen meanwhile: this answer is not shown.
    if (selectedId.value !== captureId) return outcome;
    detail.value = outcome.ok ? outcome.value : null;
    detailError.value = outcome.ok ? null : outcome.error;
    // A record gone from the buffer is gone from the list too.
    if (!outcome.ok && outcome.error.code === CAPTURE_NOT_FOUND) void reload();
    return outcome;
  }

  function close(): void {
    selectedId.value = null;
    detail.value = null;
    detailError.value = null;
  }

  async function setControl(call: () => Promise<IpcResult<commands.CaptureControlState>>) {
    const outcome = await run(call);
    if (outcome.ok) control.value = outcome.value;
    return outcome;
  }

  return {
    items,
    total,
    offset,
    limit,
    filters,
    control,
    paused,
    detail,
    detailError,
    selectedId,
    loading,
    loaded,
    error,
    listError,
    projectCaptureEnabled,
    initialize,
    dispose,
    apply,
    flushChanges,
    reload,
    setFilters,
    setPage,
    open,
    close,
    remove: (captureId: string) => run(() => commands.deleteCapture(captureId)),
    clearAll: () => run(commands.clearAllCaptures),
    clearProject: (projectId: string) => run(() => commands.clearProjectCaptures(projectId)),
    setPaused: (value: boolean) => setControl(() => commands.setCapturePaused(value)),
    setProjectEnabled: (projectId: string, enabled: boolean) =>
      setControl(() => commands.setCaptureProjectEnabled(projectId, enabled)),
    copyDetail: (captureId: string, mode: commands.ExportMode = "safe") => run(() => commands.copyCaptureDetail(captureId, mode)),
    exportCurl: (captureId: string, mode: commands.ExportMode = "safe") => run(() => commands.exportCaptureCurl(captureId, mode)),
    replay: (captureId: string, route: commands.ExecutionRoute) => run(() => commands.replayCapture(captureId, route)),
  };
});
