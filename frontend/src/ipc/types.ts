// Shapes of the native side's snapshot parts and event payloads that the front end reads. Only
// the members the pages use are typed; everything else passes through untouched.

export interface AuthenticatedUser {
  id: string;
  username: string;
  namespace_slug: string;
  role: number;
  plan_code: string;
  config_revision: number;
}

export interface AuthenticatedDevice {
  id: string;
  installation_id: string;
  name: string;
  platform: string;
  os_version: string | null;
  client_version: string;
  protocol_version: number;
  status: number;
}

export interface AuthSessionSnapshot {
  session_id: string;
  access_expires_at: string;
  refresh_expires_at: string;
  user: AuthenticatedUser;
  device: AuthenticatedDevice;
  credential_persisted: boolean;
  persistence_warning: string | null;
}

/** The auth part of the snapshot and the payload of "vexlin://auth-state". */
export interface AuthState {
  status: string;
  mode: string;
  session: AuthSessionSnapshot | null;
  message: string | null;
}

export interface AgentStatus {
  phase: string;
  control_state: string;
  connection_id: string | null;
  expected_config_revision: number | null;
  applied_config_revision: number | null;
  http_registered_workers: number;
  websocket_registered_workers: number;
  ready_since_at_ms?: number | null;
  last_error: string | null;
}

export interface RealtimeState {
  phase: string;
  connection_id: string | null;
  server_resume_after_event_id: number;
  local_processed_event_id: number;
  last_ack_sent_event_id: number;
  last_server_acked_event_id: number;
  pending_refresh_domains: number;
  reconnect_attempt: number;
  ready_since_at_ms: number | null;
  last_error_code: string | null;
  message: string | null;
}

export interface RealtimeRefreshEvent {
  reason: string;
  event_id: number | null;
  event_type: string | null;
  aggregate_type: string | null;
  aggregate_id: string | null;
  domains: string[];
}

export interface LocalRoutingStatus {
  desired_enabled: boolean;
  service_enabled: boolean;
  service_status: string;
  local_project_count: number;
  eligible_project_count: number;
  active_hostname_count: number;
  pac_running: boolean;
  pac_port: number | null;
  proxy_port: number | null;
  certificate_status: string;
  error_code: string | null;
  message: string | null;
  /** The running PAC server's address; null while none runs. */
  pac_url: string | null;
}

export interface ResourceUsage {
  desktop_working_set_bytes: number;
  renderer_working_set_bytes: number;
  other_child_working_set_bytes: number;
  total_working_set_bytes: number;
  renderer_process_count: number;
  complete: boolean;
  sampled_at_ms: number;
}

export interface AppSettings {
  close_to_tray: boolean;
  auto_start_agent_after_restore: boolean;
  native_notifications: boolean;
  local_routing_desired_enabled: boolean;
}

export interface DesktopSettingsSnapshot {
  settings: AppSettings;
  autostart_enabled: boolean;
}

export type SettingsUpdateRequest = Partial<AppSettings>;

export interface UpdateState {
  status: string;
  current_version: string;
  available_version: string | null;
  notes: string | null;
  downloaded_bytes: number;
  total_bytes: number | null;
  error_code: string | null;
  message: string | null;
}

export interface AppNotification {
  level: string;
  code: string;
  message: string;
}

export interface NotificationItem {
  id: string;
  title?: string;
  body?: string;
  read_at?: string | null;
  created_at?: string;
  [key: string]: unknown;
}

export interface Announcement {
  id: string;
  title?: string;
  body?: string;
  dismissed_at?: string | null;
  [key: string]: unknown;
}

export interface NotificationCenterSnapshot {
  unread_count: number;
  notifications: NotificationItem[];
  next_before_id: string | null;
  has_more: boolean;
  announcements: Announcement[];
  synchronized_at: string | null;
}

export interface NotificationPage {
  notifications: NotificationItem[];
  next_before_id: string | null;
  has_more: boolean;
  [key: string]: unknown;
}

export interface AccountProfile {
  avatar_url?: string | null;
  display_name?: string | null;
  [key: string]: unknown;
}

export interface IntellectualPropertyNotice {
  id: string;
  kind: string;
  display_name: string;
  description: string;
  title: string;
  short_label: string;
  status: string;
  number: string;
}

export interface ProductProfile {
  environment_id: string;
  product_name: string;
  workspace_name: string;
  vendor_name: string;
  compliance?: {
    copyright: string;
    icp_number: string;
    intellectual_properties: IntellectualPropertyNotice[];
  };
  [key: string]: unknown;
}

export interface IdentitySnapshot {
  installation_id: string;
  secure_storage: string;
  suggested_device_name: string;
  device_fingerprint: string;
}

/** The state snapshot of `app_get_state` and of the sign-in and sign-out commands. */
export interface AppSnapshot {
  version: string;
  protocol_version: number;
  environment: string;
  product: ProductProfile;
  identity: IdentitySnapshot;
  auth: AuthState;
  profile: AccountProfile | null;
  device_stability: unknown;
  document_keyring: unknown;
  notification_center: NotificationCenterSnapshot;
  agent: AgentStatus;
  realtime: RealtimeState;
  settings: AppSettings;
  local_routing: LocalRoutingStatus;
  resources: ResourceUsage;
  content_workspace: unknown;
  identity_reset_required: boolean;
  /** What the start found that the user is to be told (a damaged file set aside, a full disk...). */
  startup_notices?: AppNotification[];
}

export interface ProjectActivation {
  status: number;
  device_id?: string | null;
  [key: string]: unknown;
}

export interface ProjectRecord {
  id: string;
  name: string;
  slug?: string;
  activation?: ProjectActivation | null;
  [key: string]: unknown;
}

export interface DeviceRecord {
  id: string;
  name?: string;
  is_current?: boolean;
  [key: string]: unknown;
}

export interface ProjectTree {
  projects: ProjectRecord[];
  devices: DeviceRecord[];
  [key: string]: unknown;
}

export interface HumanChallenge {
  challenge_id: string;
  mode: string;
  image_data_url: string;
  hint: string;
  expires_at: string;
}

export interface HumanVerificationGrant {
  flow_id: string;
  expires_at: string;
  remaining_uses: number;
}

export interface SmsChallenge {
  challenge_id: string;
  status: string;
  phone_last4: string;
  expires_at: string;
  cooldown_seconds: number;
}

export interface SmsVerification {
  challenge_id: string;
  verified: boolean;
  phone_last4: string;
  verified_at: string | null;
  expires_at: string;
}

export type SmsScene = "register" | "login" | "reset_password";

export interface PublicLegalDocument {
  document_code: string;
  name: string;
  public_slug: string;
  description: string | null;
  required_for_registration: boolean;
  version_id: string;
  version_no: string;
  title: string;
  summary: string | null;
  content_text: string;
  content_hash_sha256: string;
  effective_at: string;
  published_at: string;
}

export interface PublicLegalDocumentCatalog {
  scene: string;
  generated_at: string;
  documents: PublicLegalDocument[];
}

export interface ClientReleaseHistoryItem {
  id: string;
  version: string;
  title?: string;
  summary: string | null;
  notes_markdown: string;
  recommended?: boolean;
  forced?: boolean;
  minimum_supported_version: string | null;
  published_at: string | null;
  [key: string]: unknown;
}

export interface ClientReleaseHistoryPage {
  total: number;
  limit: number;
  offset: number;
  items: ClientReleaseHistoryItem[];
}

export type ExternalLinkTarget =
  | "website"
  | "register"
  | "password_reset"
  | "terms"
  | "privacy"
  | "support"
  | "feedback"
  | "beian";
