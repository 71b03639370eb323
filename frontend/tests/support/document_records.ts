// One project's document record from the service and this device's workspace of it, as the
// documents page reads them; tests of its cards spread what their case changes over these.
export const PROJECT = "018f0000-0000-7000-8000-0000000000p1";

export const serverRecord = {
  available: true,
  document_id: "018f0000-0000-7000-8000-0000000000d1",
  project_id: PROJECT,
  status: 1,
  editor_device_id: null,
  editor_revision: 5,
  cloud_head_version_id: null,
  published_version_id: null,
  portal_enabled: false,
  access_password_enabled: false,
  access_password_configured: false,
  portal_revision: 1,
  sync_enabled: true,
  sync_interval_seconds: 300,
  document_revision: 3,
  created_at: null,
  updated_at: null,
};

export const workspaceRecord = {
  project_id: PROJECT,
  local_revision: 2,
  workspace_plaintext_hash: "h",
  workspace_size: 10,
  group_count: 1,
  operation_count: 1,
  schema_count: 0,
  modified_at: "2026-12-01T08:00:00Z",
  dirty: false,
  content: { operations: [] },
};
