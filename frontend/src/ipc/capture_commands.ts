// Typed wrappers of the request debugger: captured requests, their controls and exports, the
// replay of a capture and the composer's request execution.
import { invoke, type IpcResult } from "./bridge";

export type ExecutionRoute = "LOCAL_DIRECT" | "LOCAL_SAME_DOMAIN" | "VURU_PUBLIC";
export type RequestOrigin = "EXTERNAL_REQUEST" | "NETWORK_COMPOSER" | "NETWORK_REPLAY" | "DOCUMENT_COMPOSER" | "WEBHOOK_REPLAY";
export type ExecutionStatus = "in_progress" | "completed" | "failed" | "cancelled";
export type ExportMode = "raw" | "safe";
export type BodyKind = "empty" | "json" | "form" | "xml" | "html" | "text" | "hex";

export interface CaptureSummary {
  capture_id: string;
  request_id: string;
  project_id: string;
  started_at: string;
  method: string;
  public_scheme: string;
  public_host: string;
  display_path: string;
  status: ExecutionStatus;
  status_code: number | null;
  duration_ms: number | null;
  request_size: number;
  response_size: number;
  error_code: string | null;
  source_ip: string;
  origin_source_ip: string | null;
  execution_route: ExecutionRoute;
  request_origin: RequestOrigin;
  source_kind: string;
  developer_request_id: string | null;
  origin_capture_id: string | null;
  billable: boolean;
  request_body_truncated: boolean;
  response_body_truncated: boolean;
}

/** The filters and page of capture_list; an absent filter is null. */
export interface CaptureQuery {
  project_id: string | null;
  method: string | null;
  status: ExecutionStatus | null;
  status_code: number | null;
  has_error: boolean | null;
  source_ip: string | null;
  execution_route: ExecutionRoute | null;
  request_origin: RequestOrigin | null;
  billable: boolean | null;
  body_truncated: boolean | null;
  search: string | null;
  offset: number;
  limit: number;
}

export interface CapturePage {
  items: CaptureSummary[];
  total: number;
  offset: number;
  limit: number;
}

export interface CaptureControlState {
  paused: boolean;
  disabled_project_ids: string[];
}

export interface FormField {
  name: string;
  value: string;
}

export interface HeaderView {
  name: string;
  value: string;
  escaped: boolean;
}

export interface BodyView {
  kind: BodyKind;
  content_type: string | null;
  content: string;
  fields: FormField[];
  total_size: number;
  preview_size: number;
  truncated: boolean;
  formatted: boolean;
  /** The stored bytes as received: as text when they are UTF-8 without NUL, else a hex dump. */
  raw_content: string;
}

export interface CaptureRecord {
  capture_id: string;
  project_id: string;
  domain_id: string;
  execution_route: ExecutionRoute;
  request_origin: RequestOrigin;
  origin_capture_id: string | null;
  started_at: string;
  duration_ms: number | null;
  status: ExecutionStatus;
  method: string;
  public_scheme: string;
  public_host: string;
  public_path_and_query: string;
  upstream_path_and_query: string;
  source_ip: string;
  target_scheme: string;
  target_host: string;
  target_port: number;
  status_code: number | null;
  error_stage: string | null;
  error_code: string | null;
  error_message: string | null;
  [key: string]: unknown;
}

export interface CaptureDetail {
  record: CaptureRecord;
  query_string: string | null;
  query_parameters: FormField[];
  request_headers: HeaderView[];
  request_headers_text: string;
  request_body: BodyView;
  response_headers: HeaderView[];
  response_headers_text: string;
  response_body: BodyView;
}

export interface CopyDetail {
  text: string;
  mode: ExportMode;
  redaction_count: number;
  request_body_truncated: boolean;
  response_body_truncated: boolean;
}

export interface CurlExport {
  command: string;
  shell: string;
  mode: ExportMode;
  redaction_count: number;
  request_body_omitted: boolean;
  warnings: string[];
}

export interface HeaderLine {
  name: string;
  value: string;
}

export interface RequestExecuteInput {
  project_id: string;
  domain_id: string;
  execution_route: ExecutionRoute;
  request_origin: RequestOrigin;
  method: string;
  public_path_and_query: string;
  headers: HeaderLine[];
  body_base64: string;
  timeout_seconds: number | null;
  follow_redirects: boolean;
  origin_capture_id: string | null;
}

export interface RequestExecutionResult {
  request_id: string;
  capture_id: string | null;
  developer_request_id: string | null;
  status_code: number | null;
  headers: HeaderLine[];
  body_base64: string;
  body_size: number;
  duration_ms: number;
  execution_route: ExecutionRoute;
  error_code: string | null;
  error_message: string | null;
}

/** The payload of "vexlin://capture". */
export type CaptureChange =
  | { type: "created"; summary: CaptureSummary }
  | { type: "updated"; summary: CaptureSummary }
  | { type: "deleted"; capture_id: string; project_id: string }
  | { type: "project_cleared"; project_id: string }
  | { type: "all_cleared" }
  | { type: "control_changed"; state: CaptureControlState };

export const listCaptures = (request: CaptureQuery) => invoke<CapturePage>("capture_list", { request });
export const captureDetail = (captureId: string) => invoke<CaptureDetail>("capture_detail", { captureId });
export const deleteCapture = (captureId: string) => invoke<boolean>("capture_delete", { captureId });
export const clearAllCaptures = () => invoke<unknown>("capture_clear_all");
export const clearProjectCaptures = (projectId: string) => invoke<unknown>("capture_clear_project", { projectId });
export const captureControlState = () => invoke<CaptureControlState>("capture_control_state");
export const setCapturePaused = (paused: boolean) => invoke<CaptureControlState>("capture_set_paused", { paused });
export const setCaptureProjectEnabled = (projectId: string, enabled: boolean) =>
  invoke<CaptureControlState>("capture_set_project_enabled", { projectId, enabled });
export const copyCaptureDetail = (captureId: string, mode: ExportMode) =>
  invoke<CopyDetail>("capture_copy_detail", { captureId, mode });
export const exportCaptureCurl = (captureId: string, mode: ExportMode) =>
  invoke<CurlExport>("capture_export_curl", { captureId, mode });
export function replayCapture(captureId: string, executionRoute: ExecutionRoute): Promise<IpcResult<RequestExecutionResult>> {
  return invoke<RequestExecutionResult>("request_replay", { captureId, executionRoute });
}
export function executeRequest(request: RequestExecuteInput): Promise<IpcResult<RequestExecutionResult>> {
  return invoke<RequestExecutionResult>("request_execute", { request });
}
