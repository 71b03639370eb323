// One project's document record from the service and this device's workspace of it, as the
// documents page reads them; tests of its cards spread what their case changes over these, and
// open the page on that project.
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createMemoryHistory, createRouter } from "vue-router";
import DocumentsView from "../../src/views/DocumentsView.vue";
import type { FreshPage } from "./fresh_page";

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

/** The documents page of PROJECT, its document state answered with `state`; unmounted after the
 * test. */
export async function openDocumentsPage(fresh: FreshPage, state: Record<string, unknown>): Promise<VueWrapper> {
  fresh.bridge.answer("document_project_state", () => state);
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: "/documents/:projectId?", component: DocumentsView }] });
  await router.push(`/documents/${PROJECT}`);
  const wrapper = fresh.keep(mount({ template: "<router-view />" }, { global: { plugins: [router] }, attachTo: document.body }));
  await flushPromises();
  return wrapper;
}
