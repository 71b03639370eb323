// The browser stub's answers for the API document pages: project p1 has a document whose texts
// carry markup, p2 has none yet, p3 has one of which this device holds no workspace. Writes check the revisions they carry, the workspace saves only
// under this device's lease, and every hostile text would set window.__HOSTILE__ if it ran.
import type { FakeBridge } from "./fake_bridge";

const NOW = "2030-01-01T00:00:00Z";
const HOSTILE = '<img src=x onerror="window.__HOSTILE__=1">';
const THIS_DEVICE = "d1";
const fail = (code: string, message: string, category = "VALIDATION") => ({ category, code, message, status: null, details: null, retryable: false });

interface DocState {
  server: Record<string, unknown> | null;
  content: Record<string, unknown> | null;
  localRevision: number;
  versions: Array<Record<string, unknown>>;
  published: string | null;
}

function record(projectId: string, patch: Record<string, unknown> = {}) {
  return {
    available: true,
    document_id: `doc-${projectId}`,
    project_id: projectId,
    status: 1,
    editor_device_id: "d9",
    editor_revision: 3,
    cloud_head_version_id: null,
    published_version_id: null,
    portal_enabled: false,
    access_password_enabled: false,
    access_password_configured: false,
    portal_revision: 1,
    sync_enabled: true,
    sync_interval_seconds: 300,
    document_revision: 5,
    created_at: NOW,
    updated_at: NOW,
    ...patch,
  };
}

export function installDocumentStubs(bridge: FakeBridge): void {
  const docs: Record<string, DocState> = {
    p1: {
      server: record("p1"),
      content: {
        title: "Shop API",
        groups: [{ id: "g1", name: "默认分组" }],
        operations: [{ id: "op1", group_id: "g1", name: `列表 ${HOSTILE}`, method: "GET", path: "/items", description: "" }],
        schemas: [],
      },
      localRevision: 2,
      versions: [],
      published: null,
    },
    p2: { server: { ...record("p2"), available: false, document_id: null, document_revision: null, editor_revision: null, editor_device_id: null }, content: null, localRevision: 0, versions: [], published: null },
    p3: { server: record("p3"), content: null, localRevision: 0, versions: [], published: null },
  };
  const of = (args: Record<string, unknown>) => {
    const doc = docs[String(args.projectId)];
    if (doc === undefined) throw fail("PROJECT_NOT_FOUND", "项目不存在");
    return doc;
  };
  const view = (projectId: string, doc: DocState) => {
    const c = doc.content ?? { groups: [], operations: [], schemas: [] };
    const count = (k: string) => (Array.isArray(c[k]) ? (c[k] as unknown[]).length : 0);
    return {
      project_id: projectId,
      local_revision: doc.localRevision,
      workspace_plaintext_hash: "0".repeat(64),
      workspace_size: JSON.stringify(c).length,
      group_count: count("groups"),
      operation_count: count("operations"),
      schema_count: count("schemas"),
      modified_at: NOW,
      dirty: doc.localRevision > 0,
      content: c,
    };
  };
  const overview = (args: Record<string, unknown>) => {
    const doc = of(args);
    return {
      server: doc.server,
      workspace: doc.content === null ? null : view(String(args.projectId), doc),
      local_versions: doc.versions,
      local_head_version_id: doc.versions[doc.versions.length - 1]?.version_id ?? null,
      local_published_version_id: doc.published,
      cross_device_key_protocol_ready: true,
    };
  };
  const checkRevisions = (doc: DocState, request: Record<string, unknown>) => {
    if (request.expected_document_revision !== doc.server?.document_revision || request.expected_editor_revision !== doc.server?.editor_revision) {
      throw fail("DOCUMENT_REVISION_CONFLICT", "文档已被其他设备修改", "REVISION_CONFLICT");
    }
  };
  const bump = (doc: DocState, patch: Record<string, unknown>) => {
    const s = doc.server as Record<string, number>;
    doc.server = { ...s, document_revision: s.document_revision + 1, ...patch };
  };

  bridge
    .answer("document_project_state", overview)
    .answer("document_project_overview", (args) => of(args).server)
    .answer("document_workspace_load", (args) => {
      const doc = of(args);
      if (doc.content === null) throw fail("API_DOCUMENT_CLIENT_ERROR", "当前设备没有该项目的文档工作区", "API_DOCUMENT");
      return view(String(args.projectId), doc);
    })
    .answer("document_initialize", (args) => {
      const doc = of(args);
      const r = args.request as { sync_enabled: boolean; sync_interval_seconds: number };
      doc.server = record(String(args.projectId), { editor_device_id: THIS_DEVICE, sync_enabled: r.sync_enabled, sync_interval_seconds: r.sync_interval_seconds, document_revision: 1, editor_revision: 1 });
      doc.content = { groups: [], operations: [], schemas: [] };
      return overview(args);
    })
    .answer("document_editor_acquire", (args) => {
      const doc = of(args);
      checkRevisions(doc, args.request as Record<string, unknown>);
      bump(doc, { editor_device_id: THIS_DEVICE, editor_revision: Number(doc.server?.editor_revision) + 1 });
      return overview(args);
    })
    .answer("document_workspace_save", (args) => {
      const doc = of(args);
      if (doc.server?.editor_device_id !== THIS_DEVICE) throw fail("DOCUMENT_EDITOR_REQUIRED", "当前设备不是文档编辑者", "API_DOCUMENT");
      doc.content = (args.request as { content: Record<string, unknown> }).content;
      doc.localRevision += 1;
      return view(String(args.projectId), doc);
    })
    .answer("document_checkpoint_create", (args) => {
      const doc = of(args);
      const r = args.request as Record<string, unknown>;
      const version = {
        version_id: `v${doc.versions.length + 1}`,
        version_content_hash: "1".repeat(64),
        encrypted_object_hash: "2".repeat(64),
        plaintext_content_size: 100,
        encrypted_object_size: 180,
        encryption_format_version: 2,
        document_keyring_version: 1,
        group_count: 1,
        operation_count: 1,
        schema_count: 0,
        local_revision: doc.localRevision,
        version_kind: r.version_kind,
        display_label: r.display_label,
        change_summary: r.change_summary,
        cloud_available: r.request_cloud_upload,
        created_at: NOW,
      };
      doc.versions.push(version);
      return version;
    })
    .answer("document_publish", (args) => {
      const doc = of(args);
      doc.published = String(args.versionId);
      bump(doc, { published_version_id: doc.published });
      return overview(args);
    })
    .answer("document_portal_update", (args) => {
      const doc = of(args);
      const r = args.request as Record<string, unknown>;
      checkRevisions(doc, r);
      const patch: Record<string, unknown> = {};
      if (typeof r.portal_enabled === "boolean") patch.portal_enabled = r.portal_enabled;
      if (typeof r.access_password_enabled === "boolean") patch.access_password_enabled = r.access_password_enabled;
      if (typeof r.access_password === "string") patch.access_password_configured = true;
      bump(doc, patch);
      return overview(args);
    })
    .answer("document_portal_open", () => null)
    .answer("document_import_preflight", (args) => {
      of(args);
      const path = (args.request as { selected_path: string }).selected_path;
      if (!path.startsWith("/")) throw fail("DOCUMENT_EXCHANGE_PATH_INVALID", "文件路径必须是绝对路径");
      return {
        source: "open_api30",
        source_version: "3.0.3",
        source_format: path.endsWith(".json") ? "json" : "yaml",
        title: `Pet ${HOSTILE}`,
        description: "<script>window.__HOSTILE__=1</script>",
        group_count: 2,
        operation_count: 4,
        schema_count: 1,
        input_bytes: 2048,
        warnings: [`忽略了回调 ${HOSTILE}`],
      };
    })
    .answer("document_import_apply", (args) => {
      const doc = of(args);
      const r = args.request as { mode: string };
      doc.content = {
        groups: [{ id: "g2", name: "pets" }],
        operations: [1, 2, 3, 4].map((n) => ({ id: `imp${n}`, group_id: "g2", name: `op ${n}`, method: "GET", path: `/pets/${n}` })),
        schemas: [{ name: "Pet" }],
      };
      doc.localRevision += 1;
      const workspace = view(String(args.projectId), doc);
      return { source: "open_api30", source_version: "3.0.3", mode: r.mode, imported_group_count: 2, imported_operation_count: 4, imported_schema_count: 1, workspace };
    })
    .answer("document_export", (args) => {
      of(args);
      const r = args.request as { target_path: string; format: string };
      return { format: r.format, output_path: r.target_path, output_bytes: 4096, operation_count: 1, schema_count: 0 };
    })
    .answer("document_snippet_generate", (args) => {
      const r = args.request as { operation_id: string; base_url: string; language: string };
      return { language: r.language, code: `curl '${r.base_url}/items' # ${HOSTILE}` };
    })
    .answer("document_capture_import", (args) => {
      const doc = of(args);
      const r = args.request as { interface_name: string; group_id: string };
      const ops = (doc.content?.operations ?? []) as unknown[];
      doc.content = { ...(doc.content ?? { groups: [], schemas: [] }), operations: [...ops, { id: "cap-op", group_id: r.group_id, name: r.interface_name, method: "GET", path: "/captured" }] };
      return { operation_id: "cap-op", workspace: view(String(args.projectId), doc) };
    })
    .answer("content_workspace_open_project", () => null)
    .answer("content_workspace_project_get", (args) => ({
      project_id: args.projectId,
      relative_path: `projects/${String(args.projectId)}`,
      display_path: `/home/alice/.local/share/Vexlin/Vuru/workspace/projects/${String(args.projectId)}`,
      exists: true,
    }))
    .answer("document_local_copy_cleanup_preflight", () => ({ allowed: true, file_count: 3, total_bytes: 9000 }))
    .answer("document_local_copy_cleanup", () => null);
}
