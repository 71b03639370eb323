// The `documents` store: the API document of the open project, its state on this device and on
// the Server, and the operations on it. Writes carry the document and editor revisions last seen;
// the local workspace is saved only while this device holds the editor lease. An import is applied
// only to the file whose preflight is shown. A portal password travels in its one call only.
import { defineStore } from "pinia";
import { computed, ref, shallowRef } from "vue";
import type { CommandError, IpcResult } from "../ipc/bridge";
import * as commands from "../ipc/document_commands";
import type {
  DocumentCaptureImportRequest,
  DocumentCheckpointRequest,
  DocumentContent,
  DocumentExportFormat,
  DocumentExportResult,
  DocumentImportMode,
  DocumentImportPreview,
  DocumentProjectOverview,
  DocumentSnippet,
  DocumentSnippetRequest,
  EditorRevisions,
  ProjectApiDocument,
} from "../ipc/document_commands";
import { toCommandError, UNKNOWN_ERROR } from "../ipc/errors";
import { documentCreated } from "../features/document_state";
import { useAppStore } from "./app";

const localError = (code: string, message: string): CommandError => ({
  category: "VALIDATION",
  code,
  message,
  status: null,
  details: null,
  retryable: false,
});

export const NOT_EDITOR_MESSAGE = "请先取得文档编辑权";
export const SYNC_INTERVAL_MESSAGE = "同步周期只能是 180、300、900 或 1800 秒";

export const useDocumentsStore = defineStore("documents", () => {
  const app = useAppStore();
  const projectId = ref<string | null>(null);
  const overview = shallowRef<DocumentProjectOverview | null>(null);
  const importPreview = shallowRef<{ path: string; preview: DocumentImportPreview } | null>(null);
  const lastExport = shallowRef<DocumentExportResult | null>(null);
  const snippet = shallowRef<DocumentSnippet | null>(null);
  const busy = ref(false);
  const error = shallowRef<CommandError | null>(null);

  const server = computed<ProjectApiDocument | null>(() => overview.value?.server ?? null);
  const workspace = computed(() => overview.value?.workspace ?? null);
  /** The Server has a document for the project. */
  const initialized = computed(() => documentCreated(server.value));
  const thisDevice = computed(() => app.session?.device.id ?? null);
  /** This device holds the editor lease. */
  const isEditor = computed(() => thisDevice.value !== null && server.value?.editor_device_id === thisDevice.value);

  /** The revisions a write sends: those of the record last seen, 0 where the record has none. */
  function revisions(): EditorRevisions {
    return {
      expected_document_revision: server.value?.document_revision ?? 0,
      expected_editor_revision: server.value?.editor_revision ?? 0,
    };
  }

  // Runs one call for the open project; an answer that arrives after another project was opened is
  // dropped. A revision conflict reloads the state so that the next try sends fresh revisions.
  async function run<T>(call: (id: string) => Promise<IpcResult<T>>): Promise<T | null> {
    const id = projectId.value;
    if (id === null) return null;
    busy.value = true;
    error.value = null;
    const result = await call(id);
    if (projectId.value !== id) return null;
    busy.value = false;
    if (result.ok) return result.value;
    error.value = toCommandError(result.failure, UNKNOWN_ERROR);
    if (error.value.category === "REVISION_CONFLICT") await reloadState(id);
    return null;
  }

  // Runs a call whose answer is the project's whole state, and shows that state.
  async function runForState(call: (id: string) => Promise<IpcResult<DocumentProjectOverview>>): Promise<boolean> {
    const state = await run(call);
    if (state === null) return false;
    overview.value = state;
    return true;
  }

  async function reloadState(id: string): Promise<void> {
    const again = await commands.projectState(id);
    if (again.ok && projectId.value === id) overview.value = again.value;
  }

  function forgetProjectData(): void {
    overview.value = null;
    importPreview.value = null;
    lastExport.value = null;
    snippet.value = null;
    error.value = null;
  }

  /** Opens a project's document: its state as this device holds it. */
  async function open(id: string): Promise<boolean> {
    if (projectId.value !== id) {
      projectId.value = id;
      forgetProjectData();
    }
    return runForState(commands.projectState);
  }

  /** Takes a fresh Server record (from the overview command) into the state shown. */
  function adoptServerRecord(record: ProjectApiDocument): void {
    if (overview.value === null || record.project_id !== projectId.value) return;
    overview.value = { ...overview.value, server: record };
  }

  async function initialize(syncEnabled: boolean, syncIntervalSeconds: number): Promise<boolean> {
    if (!(commands.SYNC_INTERVALS as readonly number[]).includes(syncIntervalSeconds)) {
      error.value = localError("DOCUMENT_SYNC_INTERVAL_INVALID", SYNC_INTERVAL_MESSAGE);
      return false;
    }
    return runForState((id) => commands.initialize(id, syncEnabled, syncIntervalSeconds));
  }

  async function acquireEditor(): Promise<boolean> {
    const sent = revisions();
    return runForState((id) => commands.editorAcquire(id, sent));
  }

  /** Saves the edited workspace; refused here unless this device holds the editor lease. */
  async function save(content: DocumentContent): Promise<boolean> {
    if (!isEditor.value) {
      error.value = localError("DOCUMENT_EDITOR_REQUIRED", NOT_EDITOR_MESSAGE);
      return false;
    }
    const saved = await run((id) => commands.workspaceSave(id, content));
    if (saved === null || overview.value === null) return false;
    overview.value = { ...overview.value, workspace: saved };
    return true;
  }

  async function checkpoint(request: DocumentCheckpointRequest): Promise<boolean> {
    const id = projectId.value;
    const known = new Set((overview.value?.local_versions ?? []).map((v) => v.version_id));
    const version = await run((target) => commands.checkpointCreate(target, request));
    // The checkpoint also moves the head and the workspace's hash: the state is read again, after
    // a failure too, since a later step may have failed after the version was made.
    if (id !== null && projectId.value === id) await reloadState(id);
    if (version !== null) return true;
    const made = (overview.value?.local_versions ?? []).some((v) => !known.has(v.version_id));
    if (made && error.value !== null) {
      error.value = { ...error.value, message: `检查点已在本机创建，但后续步骤未完成：${error.value.message}` };
    }
    return false;
  }

  async function publish(versionId: string): Promise<boolean> {
    return runForState((id) => commands.publish(id, versionId));
  }

  async function updatePortal(change: { portal_enabled?: boolean; access_password_enabled?: boolean; access_password?: string }): Promise<boolean> {
    const request = { ...revisions(), ...change };
    return runForState((id) => commands.portalUpdate(id, request));
  }

  /** Reads the file the dialog answered and keeps what an import would bring. */
  async function preflightImport(path: string): Promise<boolean> {
    importPreview.value = null;
    const preview = await run((id) => commands.importPreflight(id, path));
    if (preview === null) return false;
    importPreview.value = { path, preview };
    return true;
  }

  /** Imports the file whose preflight is shown. */
  async function applyImport(mode: DocumentImportMode): Promise<boolean> {
    const shown = importPreview.value;
    if (shown === null) return false;
    const result = await run((id) => commands.importApply(id, shown.path, mode));
    if (result === null) return false;
    importPreview.value = null;
    if (overview.value !== null) overview.value = { ...overview.value, workspace: result.workspace };
    return true;
  }

  function dismissImport(): void {
    importPreview.value = null;
  }

  async function exportTo(path: string, format: DocumentExportFormat): Promise<boolean> {
    lastExport.value = null;
    const result = await run((id) => commands.exportDocument(id, path, format));
    if (result === null) return false;
    lastExport.value = result;
    return true;
  }

  async function generateSnippet(request: DocumentSnippetRequest): Promise<boolean> {
    snippet.value = null;
    const result = await run((id) => commands.snippetGenerate(id, request));
    if (result === null) return false;
    snippet.value = result;
    return true;
  }

  /**
   * Adds a captured request to a project's document as a new operation. Used from the Network page,
   * whatever project is open here; the open one's workspace follows when it is that project.
   */
  async function importCapture(target: string, request: DocumentCaptureImportRequest): Promise<{ ok: true; operationId: string } | { ok: false; error: CommandError }> {
    const result = await commands.captureImport(target, request);
    if (!result.ok) return { ok: false, error: toCommandError(result.failure, UNKNOWN_ERROR) };
    if (projectId.value === target && overview.value !== null) overview.value = { ...overview.value, workspace: result.value.workspace };
    return { ok: true, operationId: result.value.operation_id };
  }

  /** A project's document state for the project pages; the project open here is left as it is. */
  async function stateOf(target: string): Promise<{ ok: true; value: DocumentProjectOverview } | { ok: false; error: CommandError }> {
    const result = await commands.projectState(target);
    if (!result.ok) return { ok: false, error: toCommandError(result.failure, UNKNOWN_ERROR) };
    return result;
  }

  /** The groups of a project's local workspace, for choosing where a captured request goes. */
  async function groupsOf(target: string): Promise<{ ok: true; groups: Array<{ id: string; name: string }> } | { ok: false; error: CommandError }> {
    const result = await commands.workspaceLoad(target);
    if (!result.ok) return { ok: false, error: toCommandError(result.failure, UNKNOWN_ERROR) };
    const groups = Array.isArray(result.value.content?.groups) ? result.value.content.groups : [];
    return { ok: true, groups: groups.filter((g) => typeof g?.id === "string").map((g) => ({ id: g.id, name: String(g.name ?? g.id) })) };
  }

  /** Forgets everything, when the signed-in frame goes away. */
  function reset(): void {
    projectId.value = null;
    busy.value = false;
    forgetProjectData();
  }

  return {
    projectId,
    overview,
    server,
    workspace,
    initialized,
    isEditor,
    importPreview,
    lastExport,
    snippet,
    busy,
    error,
    open,
    adoptServerRecord,
    initialize,
    acquireEditor,
    save,
    checkpoint,
    publish,
    updatePortal,
    preflightImport,
    applyImport,
    dismissImport,
    exportTo,
    generateSnippet,
    importCapture,
    groupsOf,
    stateOf,
    reset,
  };
});
