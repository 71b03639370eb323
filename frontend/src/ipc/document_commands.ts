// Typed wrappers of the API document commands of one project: state and overview, initialisation,
// the local workspace, the editor lease, checkpoints, publishing and the portal, import, export,
// snippets and captures. Import and export paths are the native dialog's answer only.
import { invoke } from "./bridge";

/** The service's document record of a project. */
export interface ProjectApiDocument {
  available: boolean;
  document_id: string | null;
  project_id: string;
  status: number | null;
  editor_device_id: string | null;
  editor_revision: number | null;
  cloud_head_version_id: string | null;
  published_version_id: string | null;
  portal_enabled: boolean;
  access_password_enabled: boolean;
  access_password_configured: boolean;
  portal_revision: number | null;
  sync_enabled: boolean;
  sync_interval_seconds: number | null;
  document_revision: number | null;
  created_at: string;
  updated_at: string;
}

export interface DocumentGroup {
  id: string;
  name: string;
  [key: string]: unknown;
}

export interface DocumentOperation {
  id: string;
  group_id: string;
  name: string;
  method: string;
  path: string;
  description?: string;
  [key: string]: unknown;
}

/** The workspace document: the three arrays the page reads, the rest kept as it came. */
export interface DocumentContent {
  groups?: DocumentGroup[];
  operations?: DocumentOperation[];
  schemas?: unknown[];
  [key: string]: unknown;
}

export interface DocumentWorkspaceView {
  project_id: string;
  local_revision: number;
  workspace_plaintext_hash: string;
  workspace_size: number;
  group_count: number;
  operation_count: number;
  schema_count: number;
  modified_at: string;
  dirty: boolean;
  content: DocumentContent;
}

export interface DocumentLocalVersion {
  version_id: string;
  project_name_snapshot?: string;
  version_content_hash: string;
  encrypted_object_hash: string;
  plaintext_content_size: number;
  encrypted_object_size: number;
  encryption_format_version: number;
  document_keyring_version: number | null;
  group_count: number;
  operation_count: number;
  schema_count: number;
  local_revision: number;
  version_kind: number;
  display_label: string | null;
  change_summary: string | null;
  cloud_available: boolean;
  created_at: string;
}

/** A project's document state as this device holds it. */
export interface DocumentProjectOverview {
  server: ProjectApiDocument | null;
  workspace: DocumentWorkspaceView | null;
  local_versions: DocumentLocalVersion[];
  local_head_version_id: string | null;
  local_published_version_id: string | null;
  /** null: this device's credential store could not be read (locked), so whether it holds the key is unknown. */
  cross_device_key_protocol_ready: boolean | null;
}

export type DocumentImportMode = "replace" | "merge";
export type DocumentExportFormat = "open_api31_json" | "open_api31_yaml" | "markdown" | "normalized_json";
export type DocumentSnippetLanguage = "curl" | "java_script_fetch" | "php_curl" | "python_requests" | "java_http_client";

export interface DocumentImportPreview {
  source: string;
  source_version: string;
  source_format: string;
  title: string;
  description: string;
  group_count: number;
  operation_count: number;
  schema_count: number;
  input_bytes: number;
  warnings: string[];
}

export interface DocumentImportResult {
  source: string;
  source_version: string;
  mode: DocumentImportMode;
  imported_group_count: number;
  imported_operation_count: number;
  imported_schema_count: number;
  workspace: DocumentWorkspaceView;
}

export interface DocumentExportResult {
  format: DocumentExportFormat;
  output_path: string;
  output_bytes: number;
  operation_count: number;
  schema_count: number;
}

export interface DocumentSnippet {
  language: DocumentSnippetLanguage;
  code: string;
}

export interface DocumentCaptureImportResult {
  operation_id: string;
  workspace: DocumentWorkspaceView;
}

export interface EditorRevisions {
  expected_document_revision: number;
  expected_editor_revision: number;
}

export interface DocumentCheckpointRequest {
  version_kind: number;
  display_label: string | null;
  change_summary: string | null;
  request_cloud_upload: boolean;
}

export interface DocumentPortalRequest extends EditorRevisions {
  portal_enabled?: boolean;
  access_password_enabled?: boolean;
  access_password?: string;
}

export interface DocumentSnippetRequest {
  operation_id: string;
  base_url: string;
  language: DocumentSnippetLanguage;
  authorization: string | null;
  session_headers: Array<{ name: string; value: string }>;
}

export interface DocumentCaptureImportRequest {
  capture_id: string;
  interface_name: string;
  group_id: string;
  include_snapshot: boolean;
}

/** The synchronisation periods a document may be created with, in seconds. */
export const SYNC_INTERVALS = [180, 300, 900, 1800] as const;

export const projectState = (projectId: string) => invoke<DocumentProjectOverview>("document_project_state", { projectId });
export const projectOverview = (projectId: string) => invoke<ProjectApiDocument>("document_project_overview", { projectId });
export const initialize = (projectId: string, syncEnabled: boolean, syncIntervalSeconds: number) =>
  invoke<DocumentProjectOverview>("document_initialize", {
    projectId,
    request: { sync_enabled: syncEnabled, sync_interval_seconds: syncIntervalSeconds },
  });
export const keyringGet = () => invoke<Record<string, unknown> | null>("document_keyring_get");
export const workspaceLoad = (projectId: string) => invoke<DocumentWorkspaceView>("document_workspace_load", { projectId });
export const workspaceSave = (projectId: string, content: DocumentContent) =>
  invoke<DocumentWorkspaceView>("document_workspace_save", { projectId, request: { content } });
export const editorAcquire = (projectId: string, request: EditorRevisions) =>
  invoke<DocumentProjectOverview>("document_editor_acquire", { projectId, request });
export const checkpointCreate = (projectId: string, request: DocumentCheckpointRequest) =>
  invoke<DocumentLocalVersion>("document_checkpoint_create", { projectId, request });
export const publish = (projectId: string, versionId: string) =>
  invoke<DocumentProjectOverview>("document_publish", { projectId, versionId });
export const portalUpdate = (projectId: string, request: DocumentPortalRequest) =>
  invoke<DocumentProjectOverview>("document_portal_update", { projectId, request });
export const portalOpen = (projectId: string) => invoke<null>("document_portal_open", { projectId });
export const importPreflight = (projectId: string, selectedPath: string) =>
  invoke<DocumentImportPreview>("document_import_preflight", { projectId, request: { selected_path: selectedPath } });
export const importApply = (projectId: string, selectedPath: string, mode: DocumentImportMode) =>
  invoke<DocumentImportResult>("document_import_apply", { projectId, request: { selected_path: selectedPath, mode } });
export const exportDocument = (projectId: string, targetPath: string, format: DocumentExportFormat) =>
  invoke<DocumentExportResult>("document_export", { projectId, request: { target_path: targetPath, format } });
export const snippetGenerate = (projectId: string, request: DocumentSnippetRequest) =>
  invoke<DocumentSnippet>("document_snippet_generate", { projectId, request });
export const captureImport = (projectId: string, request: DocumentCaptureImportRequest) =>
  invoke<DocumentCaptureImportResult>("document_capture_import", { projectId, request });
