// Typed wrappers of the WebSocket inspector commands.
import { invoke } from "./bridge";

export type InspectorStatus = "opening" | "active" | "closed" | "failed";

export interface InspectorSession {
  websocket_id: string;
  request_id: string;
  project_id: string;
  domain_id: string;
  status: InspectorStatus;
  public_scheme: string;
  public_host: string;
  public_path_and_query: string;
  upstream_path_and_query: string;
  source_ip: string;
  request_origin: string;
  opened_at: string;
  closed_at: string | null;
  close_code: number | null;
  close_reason: string | null;
  frame_count: number;
  upstream_bytes: number;
  downstream_bytes: number;
  error_code: string | null;
}

export interface InspectorHeader {
  name: string;
  value: string;
  redacted: boolean;
}

export interface InspectorFrame {
  sequence: number;
  direction: "public_to_local" | "local_to_public";
  frame_type: string;
  occurred_at: string;
  payload_size: number;
  payload_base64: string;
  text_preview: string | null;
  truncated: boolean;
}

export interface InspectorDetail {
  summary: InspectorSession;
  request_headers: InspectorHeader[];
  response_headers: InspectorHeader[];
  frames: InspectorFrame[];
}

export interface InspectorPage {
  items: InspectorSession[];
  total: number;
  offset: number;
  limit: number;
  enabled: boolean;
  max_frame_records: number;
  max_memory_bytes: number;
  estimated_memory_bytes: number;
}

export interface InspectorQuery {
  project_id: string | null;
  status: InspectorStatus | null;
  search: string | null;
  offset: number;
  limit: number;
}

/** The payload of "vexlin://websocket-inspector". */
export type InspectorChange = { type: "changed"; websocket_id: string; project_id: string } | { type: "cleared" };

export const listInspectorSessions = (request: InspectorQuery) => invoke<InspectorPage>("websocket_inspector_list", { request });
export const inspectorDetail = (websocketId: string) => invoke<InspectorDetail>("websocket_inspector_detail", { websocketId });
export const disconnectInspectorSession = (websocketId: string) =>
  invoke<unknown>("websocket_inspector_disconnect", { websocketId });
export const clearInspector = () => invoke<unknown>("websocket_inspector_clear");
