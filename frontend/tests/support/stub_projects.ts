// The browser stub's answers for the project, network, device and local-routing pages: a small
// project tree whose revision moves with every write, a few captures (one carrying markup, one
// with a cut body), devices whose destructive actions want the SMS elevation first, and a local
// routing service that meets a proxy conflict and then a certificate to confirm. The test steers
// it through `window.__STUB_PROJECTS__`.
import { captureSummary } from "./capture_summary";
import type { FakeBridge } from "./fake_bridge";

interface Controls {
  /** The next call of this command fails with this error object. */
  failNext(command: string, error: Record<string, unknown>): void;
  /** The Server cannot be reached: public routes fail as the native side fails them. */
  offline: boolean;
}

declare global {
  interface Window {
    __STUB_PROJECTS__?: Controls;
  }
}

const NOW = "2030-01-01T00:00:00Z";
const fail = (code: string, message: string, category = "VALIDATION") => ({ category, code, message, status: null, details: null, retryable: false });

function domain(id: string, slug: string) {
  return {
    id,
    domain_type: 1,
    domain_slug: slug,
    hostname: `${slug}.vuru.test`,
    is_primary: true,
    status: 2,
    upstream_path_prefix: "",
    upstream_host_mode: 1,
    upstream_host_value: null,
    verified_at: NOW,
    quarantined_at: null,
    reusable_at: null,
    blocked_reason: null,
    created_at: NOW,
    updated_at: NOW,
  };
}

function project(id: string, name: string, slug: string, domains: unknown[]) {
  return {
    id,
    group_id: null as string | null,
    name,
    slug,
    enabled: true,
    status: 1,
    restricted_reason: null,
    revision: 1,
    sort_order: 0,
    domains,
    activation: { device_id: null as string | null, generation: 0, status: 3, activated_at: null, stopped_at: null, last_error_code: null, last_error_message: null },
    device_config: null as null | Record<string, unknown>,
    created_at: NOW,
    updated_at: NOW,
  };
}

function bodyView(kind: string, content: string, truncated = false) {
  return { kind, content_type: kind === "html" ? "text/html" : "text/plain", content, fields: [], total_size: content.length, preview_size: content.length, truncated, formatted: false, raw_content: content };
}

export function installProjectStubs(bridge: FakeBridge): void {
  const failures = new Map<string, Record<string, unknown>>();
  const controls: Controls = {
    failNext: (command, error) => void failures.set(command, error),
    offline: false,
  };
  window.__STUB_PROJECTS__ = controls;

  const tree = {
    config_revision: 10,
    project_host_suffix: "vuru.test",
    groups: [] as Array<Record<string, unknown>>,
    projects: [project("p1", "Shop", "shop", [domain("dom1", "shop")]), project("p2", "Blog", "blog", [])],
    devices: [{ id: "d1", installation_id: "i1", name: "这台电脑", status: 1, online: true, is_current: true, last_seen_at: NOW }],
  };
  const snapshotTree = () => JSON.parse(JSON.stringify(tree));
  const find = (id: unknown) => tree.projects.find((p) => p.id === id);

  /** Registers a write: checks the revision, changes the tree, answers the synced result. */
  const write = (command: string, change: (args: Record<string, unknown>) => unknown) =>
    bridge.answer(command, (args) => {
      const planned = failures.get(command);
      if (planned !== undefined) {
        failures.delete(command);
        throw planned;
      }
      const request = (args.request ?? {}) as Record<string, unknown>;
      const revision = args.expectedConfigRevision ?? request.expected_config_revision;
      if (command !== "device_rename" && revision !== tree.config_revision) {
        throw fail("CONFIG_REVISION_CONFLICT", "项目配置已被其他设备修改", "REVISION_CONFLICT");
      }
      const value = change(args);
      tree.config_revision += 1;
      const next = snapshotTree();
      bridge.emit("vexlin://project-tree", next);
      return { value: value ?? null, project_tree_sync: { status: "synchronized", project_tree: next, message: null } };
    });

  const plain = (command: string, answer: (args: Record<string, unknown>) => unknown) =>
    bridge.answer(command, (args) => {
      const planned = failures.get(command);
      if (planned !== undefined) {
        failures.delete(command);
        throw planned;
      }
      return answer(args);
    });

  plain("project_tree_get", () => snapshotTree());
  plain("project_get", (args) => find(args.projectId));
  write("project_create", (args) => {
    const r = args.request as { name: string; slug: string; group_id: string | null };
    if (tree.projects.some((p) => p.slug === r.slug)) throw fail("PROJECT_SLUG_TAKEN", "项目Slug已被使用");
    const created = project(`p${tree.projects.length + 1}`, r.name, r.slug, []);
    created.group_id = r.group_id;
    tree.projects.push(created);
    return created;
  });
  write("project_update", (args) => {
    const p = find(args.projectId)!;
    const r = args.request as Record<string, { state: string; value?: unknown }>;
    if (r.name.state === "value") p.name = r.name.value as string;
    if (r.enabled.state === "value") p.enabled = r.enabled.value as boolean;
    return p;
  });
  write("project_delete", (args) => {
    tree.projects = tree.projects.filter((p) => p.id !== args.projectId);
    return null;
  });
  write("project_activate", (args) => {
    const p = find(args.projectId)!;
    p.activation = { ...p.activation, device_id: "d1", status: 2, generation: p.activation.generation + 1 };
    return p;
  });
  write("project_stop", (args) => {
    const p = find(args.projectId)!;
    p.activation = { ...p.activation, status: 3 };
    return p;
  });
  write("project_target_upsert", (args) => {
    const p = find(args.projectId)!;
    const r = args.request as Record<string, unknown>;
    p.device_config = { id: `cfg-${p.id}`, ...r, created_at: NOW, updated_at: NOW };
    return p;
  });
  write("domain_create", (args) => {
    const p = find(args.projectId)!;
    const r = args.request as { domain_slug: string };
    const d = domain(`dom${Math.floor(Math.random() * 1e6)}`, r.domain_slug);
    p.domains.push(d);
    return d;
  });
  plain("domain_list", (args) => ({ config_revision: tree.config_revision, domains: find(args.projectId)?.domains ?? [] }));
  plain("target_probe", (args) => {
    const r = args.request as Record<string, unknown>;
    return { reachable: true, target_scheme: r.target_scheme, target_host: r.target_host, target_port: r.target_port, duration_ms: 1, message: "" };
  });
  plain("project_activation_events", () => ({ items: [], next_cursor: null }));
  plain("project_device_history", () => ({ items: [], next_cursor: null }));

  // Captures.
  const captures = [
    captureSummary("cap-html", { method: "POST", display_path: "/comment" }),
    captureSummary("cap-cut", { method: "PUT", display_path: "/upload", status_code: 501, request_body_truncated: true }),
  ];
  let paused = false;
  plain("capture_control_state", () => ({ paused, disabled_project_ids: [] }));
  plain("capture_set_paused", (args) => {
    paused = args.paused === true;
    return { paused, disabled_project_ids: [] };
  });
  plain("capture_list", (args) => {
    const r = args.request as { project_id: string | null; offset: number; limit: number };
    const items = captures.filter((c) => r.project_id === null || c.project_id === r.project_id);
    return { items, total: items.length, offset: r.offset, limit: r.limit };
  });
  plain("capture_detail", (args) => {
    const s = captures.find((c) => c.capture_id === args.captureId);
    if (s === undefined) throw fail("CAPTURE_NOT_FOUND", "请求调试记录不存在或已被内存缓冲区淘汰", "CAPTURE");
    const hostile = s.capture_id === "cap-html";
    return {
      record: {
        ...s,
        domain_id: "dom1",
        public_path_and_query: s.display_path,
        upstream_path_and_query: s.display_path,
        target_scheme: "http",
        target_host: "127.0.0.1",
        target_port: 8080,
        error_stage: null,
        error_message: null,
      },
      query_string: null,
      query_parameters: [],
      request_headers: [{ name: "X-Note", value: hostile ? "<script>window.__ran = 'header'</script>" : "plain", escaped: false }],
      request_headers_text: "",
      request_body: hostile ? bodyView("html", `<img src=x onerror="window.__ran = 'body'">`) : bodyView("text", "partial…", true),
      response_headers: [{ name: "Content-Type", value: "text/html", escaped: false }],
      response_headers_text: "",
      response_body: bodyView("html", "<b>ok</b>"),
    };
  });
  plain("request_replay", (args) => {
    if (args.executionRoute === "VURU_PUBLIC" && controls.offline) throw fail("OFFLINE_ACCESS", "该Network操作需要连接Server", "AUTHENTICATION");
    const s = captures.find((c) => c.capture_id === args.captureId);
    if (s?.request_body_truncated) throw fail("CAPTURE_ERROR", "原始请求 Body 已被截断，无法精确重放", "CAPTURE");
    return { request_id: "r", capture_id: "cap-replay", developer_request_id: "dev", status_code: 200, headers: [], body_base64: btoa("ok"), body_size: 2, duration_ms: 1, execution_route: args.executionRoute, error_code: null, error_message: null };
  });
  plain("request_execute", (args) => {
    const r = args.request as { execution_route: string };
    if (r.execution_route === "VURU_PUBLIC" && controls.offline) throw fail("OFFLINE_ACCESS", "该Network操作需要连接Server", "AUTHENTICATION");
    return { request_id: "r", capture_id: "cap-new", developer_request_id: "dev", status_code: 201, headers: [{ name: "X-Reply", value: "<i>literal</i>" }], body_base64: btoa('{"ok":true}'), body_size: 11, duration_ms: 2, execution_route: r.execution_route, error_code: null, error_message: null };
  });
  plain("capture_copy_detail", (args) => ({ text: `detail ${String(args.captureId)}`, mode: args.mode, redaction_count: 0, request_body_truncated: false, response_body_truncated: false }));
  plain("capture_export_curl", (args) => ({ command: `curl https://shop.vuru.test/`, shell: "posix", mode: args.mode, redaction_count: 0, request_body_omitted: false, warnings: [] }));
  plain("websocket_inspector_list", (args) => {
    const r = args.request as { offset: number; limit: number };
    return { items: [], total: 0, offset: r.offset, limit: r.limit, enabled: true, max_frame_records: 100, max_memory_bytes: 1, estimated_memory_bytes: 0 };
  });

  // Local routing: a proxy conflict first, then a certificate to confirm, then ready.
  const routing = {
    desired_enabled: false,
    service_enabled: false,
    service_status: "disabled",
    local_project_count: 0,
    eligible_project_count: 1,
    active_hostname_count: 0,
    pac_running: false,
    pac_port: null as number | null,
    proxy_port: null as number | null,
    certificate_status: "missing",
    error_code: null as string | null,
    message: null as string | null,
    pac_url: null as string | null,
  };
  const publish = () => {
    bridge.emit("vexlin://local-routing-state", { ...routing });
    return { ...routing };
  };
  plain("local_routing_get_state", () => ({ ...routing }));
  plain("local_routing_set_service", (args) => {
    const r = args.request as { enabled: boolean; allow_proxy_override: boolean };
    routing.desired_enabled = r.enabled;
    if (!r.enabled) Object.assign(routing, { service_enabled: false, service_status: "disabled", error_code: null, message: null });
    else if (!r.allow_proxy_override) Object.assign(routing, { service_status: "conflict", error_code: "SYSTEM_PROXY_CONFLICT", message: "系统代理已被其他程序设置" });
    else Object.assign(routing, { service_status: "failed", error_code: "LOCAL_CERTIFICATE_CONFIRMATION_REQUIRED", message: "启用本机直达前，需要确认安装当前用户开发根证书" });
    return publish();
  });
  plain("local_routing_repair_certificate", () => {
    Object.assign(routing, { service_enabled: true, service_status: "ready", certificate_status: "trusted", error_code: null, message: null, pac_running: true, pac_port: 41000, proxy_port: 41001, pac_url: "http://127.0.0.1:41000/pac/stub/proxy.pac" });
    return publish();
  });
  plain("local_routing_project_state", (args) => ({ project_id: args.projectId, preferred_local: false, eligible: true, active: false, active_hostname_count: 0, reason_code: null, message: null }));

  // Devices: destructive actions want the elevation first.
  let elevated = false;
  const devices = [
    { id: "d1", name: "这台电脑", platform: "linux", os_version: null, client_version: "1.0.4", status: 1, online: true, is_current: true, last_login_ip: null, last_seen_ip: null, revoked_reason: null },
    { id: "d2", name: "laptop", platform: "windows", os_version: "11", client_version: "1.0.4", status: 1, online: false, is_current: false, last_login_ip: null, last_seen_ip: "198.51.100.2", revoked_reason: null },
  ];
  const needElevation = () => {
    if (!elevated) throw fail("AUTHENTICATION_FAILED", "请先完成设备安全短信验证", "AUTHENTICATION");
  };
  plain("device_list_full", () => ({ config_revision: tree.config_revision, devices }));
  plain("device_elevation_state", () => ({ available: elevated, scope: elevated ? "device_destructive" : null, expires_at: null, remaining_operations: elevated ? 1 : 0 }));
  plain("device_elevation_sms_create", () => ({ challenge_id: "sms-1", masked_phone: "138****0000", expires_at: NOW }));
  plain("device_elevation_issue", (args) => {
    const r = args.request as { code: string };
    if (r.code !== "123456") throw fail("SMS_CODE_INVALID", "验证码错误");
    elevated = true;
    return { available: true, scope: "device_destructive", expires_at: NOW, remaining_operations: 1 };
  });
  plain("device_revoke_trust", (args) => {
    needElevation();
    const d = devices.find((x) => x.id === args.deviceId)!;
    d.status = 2;
    return { status: "ok", action: "revoke_trust", revoked_sessions: 1, stopped_projects: 0, config_revision: tree.config_revision };
  });
  plain("device_purge_current", () => ({ status: "ok", action: "purge", current_device: true, revoked_sessions: 1, deleted_sessions: 1, deleted_device_configs: 0, stopped_projects: 0, config_revision: tree.config_revision, local_cleanup_required: false }));
  plain("device_purge_preflight", (args) => {
    const ids = ((args.request as { device_ids: string[] }).device_ids ?? []) as string[];
    const items = ids.map((id) => ({ device_id: id, name: devices.find((d) => d.id === id)?.name ?? id, platform: "windows", status: 1, idle_days: 40, eligible: true, reason_code: null, active_session_count: 0, device_config_count: 1, active_project_count: 0 }));
    return { idle_days: 30, eligible_count: items.length, ineligible_count: 0, items };
  });
  plain("device_batch_purge", (args) => {
    const r = args.request as { device_ids: string[] };
    return { status: 1, requested_device_count: r.device_ids.length, purged_device_count: r.device_ids.length, failed_device_count: 0, items: [] };
  });
  plain("device_force_logout", () => ({ status: "ok", action: "force_logout", revoked_sessions: 1, stopped_projects: 0, config_revision: null }));
  plain("device_lifecycle_events", () => ({ items: [], next_cursor: null }));
  plain("account_security_events", () => ({ items: [] }));
}
