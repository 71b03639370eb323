// Typed wrappers of the webhook inbox, fallback route and legal commands.
import { invoke, type IpcResult } from "./bridge";
import type { RequestExecutionResult } from "./capture_commands";
import type { PublicLegalDocumentCatalog } from "./types";

export interface WebhookInbox {
  id: string;
  project_id: string;
  domain_id: string;
  name: string;
  public_id: string;
  auth_mode: number;
  public_url: string;
  status: number;
  revision: number;
  retention_hours: number;
  max_item_bytes: number;
  response_mode: number;
  response_status_code: number | null;
  response_content_type: string | null;
  response_body_configured: boolean;
  received_count: number;
  stored_bytes: number;
  last_received_at: string | null;
  created_at: string;
  updated_at: string;
}

export interface WebhookInboxSecret {
  inbox: WebhookInbox;
  ingest_secret: string;
  secret_header: string;
  ingest_url: string;
}

export interface WebhookItemSummary {
  id: string;
  inbox_id: string;
  project_id: string;
  source_kind: number;
  fallback_route_id: string | null;
  original_domain_id: string | null;
  provider_code: string | null;
  request_origin: string | null;
  method: string;
  content_type: string | null;
  request_body_size: number;
  stored_payload_size: number;
  status: number;
  received_at: string;
  expires_at: string;
  viewed_at: string | null;
}

export interface WebhookItemDetail extends WebhookItemSummary {
  host: string | null;
  path: string;
  query: string;
  path_and_query: string;
  headers: Array<{ name: string; value: string }>;
  body_base64: string;
  body_text: string | null;
  payload_hash_sha256: string;
}

export interface WebhookDelivery {
  id: string;
  inbox_item_id: string;
  target_domain_id: string | null;
  target_path_and_query: string;
  delivery_type: number;
  status: number;
  attempt_no: number;
  started_at: string | null;
  completed_at: string | null;
  response_status_code: number | null;
  response_duration_ms: number | null;
  error_code: string | null;
  error_message: string | null;
  created_at: string;
}

/** What a fallback route catches and where it files it: as read, created and updated. */
export interface WebhookFallbackRouteMatch {
  domain_id: string;
  inbox_id: string;
  name: string;
  normalized_path: string;
  methods: string[];
}

export interface WebhookFallbackRoute extends WebhookFallbackRouteMatch {
  id: string;
  project_id: string;
  provider_code: string | null;
  enabled: boolean;
  revision: number;
  response_mode?: number;
  response_status_code?: number | null;
  response_content_type?: string | null;
}

export interface Page<T> {
  items: T[];
  next_before_id?: string | null;
}

export interface WebhookInboxCreateRequest {
  project_id: string;
  domain_id?: string | null;
  name: string;
  auth_mode: number;
  response_mode: number;
}

export interface WebhookReplayRequest {
  inbox_id: string;
  item_id: string;
  project_id: string;
  domain_id: string;
  target_path_and_query: string;
  route: "local" | "public";
}

export const listInboxes = () => invoke<Page<WebhookInbox>>("webhook_inboxes_list");
export const createInbox = (request: WebhookInboxCreateRequest) => invoke<WebhookInboxSecret>("webhook_inbox_create", { request });
export const updateInbox = (inboxId: string, request: Record<string, unknown>) =>
  invoke<WebhookInbox>("webhook_inbox_update", { inboxId, request });
export const rotateSecret = (inboxId: string, expectedRevision: number) =>
  invoke<WebhookInboxSecret>("webhook_secret_rotate", { inboxId, expectedRevision });
export const listItems = (inboxId: string, beforeId: string | null = null, limit = 50) =>
  invoke<Page<WebhookItemSummary>>("webhook_items_list", { inboxId, beforeId, limit });
export const getItem = (inboxId: string, itemId: string) => invoke<WebhookItemDetail>("webhook_item_get", { inboxId, itemId });
export const deleteItem = (inboxId: string, itemId: string) => invoke<unknown>("webhook_item_delete", { inboxId, itemId });
export const listDeliveries = (inboxId: string, itemId: string, beforeId: string | null = null, limit = 50) =>
  invoke<Page<WebhookDelivery>>("webhook_deliveries_list", { inboxId, itemId, beforeId, limit });
/** A replay's answer: its delivery as the service recorded the outcome, and what the target sent. */
export interface WebhookReplayResult {
  delivery: WebhookDelivery;
  execution: RequestExecutionResult;
}
export const replay = (request: WebhookReplayRequest) => invoke<WebhookReplayResult>("webhook_replay", { request });

export const listFallbackRoutes = (projectId: string) =>
  invoke<Page<WebhookFallbackRoute> | WebhookFallbackRoute[]>("webhook_fallback_routes_list", { projectId });
export interface WebhookFallbackRouteCreateRequest extends WebhookFallbackRouteMatch {
  response_mode: number;
}
export const createFallbackRoute = (projectId: string, request: WebhookFallbackRouteCreateRequest) =>
  invoke<WebhookFallbackRoute>("webhook_fallback_route_create", { projectId, request });
/** A route's full settings; the stored static response body is kept, cleared or replaced. */
export interface WebhookFallbackRouteUpdateRequest extends WebhookFallbackRouteMatch {
  expected_revision: number;
  provider_code: string | null;
  enabled: boolean;
  response_mode: number;
  response_status_code: number | null;
  response_content_type: string | null;
  response_body_action: "keep" | "clear" | "replace";
  response_body_base64: string | null;
}
export const updateFallbackRoute = (projectId: string, routeId: string, request: WebhookFallbackRouteUpdateRequest) =>
  invoke<WebhookFallbackRoute>("webhook_fallback_route_update", { projectId, routeId, request });
export const setFallbackRouteEnabled = (projectId: string, routeId: string, expectedRevision: number, enabled: boolean) =>
  invoke<WebhookFallbackRoute>("webhook_fallback_route_set_enabled", { projectId, routeId, expectedRevision, enabled });
export const deleteFallbackRoute = (projectId: string, routeId: string, expectedRevision: number) =>
  invoke<unknown>("webhook_fallback_route_delete", { projectId, routeId, expectedRevision });

export interface LegalRequirementDocument {
  document_code: string;
  name: string;
  public_slug: string;
  version_id: string;
  version_no: string;
  title: string;
  content_hash_sha256: string;
  effective_at: string;
  accepted_at: string | null;
  accepted: boolean;
}

export interface LegalRequirements {
  scene: string;
  fulfilled: boolean;
  generated_at: string;
  documents: LegalRequirementDocument[];
}

export interface LegalProof {
  document_code: string;
  version_id: string;
  content_hash_sha256: string;
}

export type LegalScene = "all" | "registration" | "payment" | "webhook_storage";

export const legalRequirements = (scene: LegalScene) => invoke<LegalRequirements>("legal_requirements", { scene });
export const legalPublicDocuments = (scene: LegalScene): Promise<IpcResult<PublicLegalDocumentCatalog>> =>
  invoke<PublicLegalDocumentCatalog>("legal_public_documents", { scene });
export const legalAccept = (scene: LegalScene, documents: LegalProof[]) =>
  invoke<LegalRequirements>("legal_accept", { request: { scene, documents } });
