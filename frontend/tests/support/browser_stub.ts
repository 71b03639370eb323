// The page-side bridge of the browser tests (tests/frontend_e2e), bundled into one script and
// injected before the front end's own scripts. It answers the commands the public pages and the
// frame use from a small scripted state; every other command fails as a command that is not built.
// The test sets the starting session in `window.__STUB_CONFIG__` and reads the calls, or pushes
// events, through `window.__STUB__`.
import { FakeBridge, snapshot } from "./fake_bridge";
import { installProjectStubs } from "./stub_projects";
import { installDocumentStubs } from "./stub_documents";
import { installWebhookStubs } from "./stub_webhooks";
import { installAccountStubs } from "./stub_account";

declare global {
  interface Window {
    __STUB_CONFIG__?: { mode: "online" | "anonymous" };
    __STUB__?: {
      calls: FakeBridge["calls"];
      emit: FakeBridge["emit"];
      failOnce: (command: string, error: unknown) => void;
      readonly mode: "online" | "anonymous";
    };
  }
}

interface ToolRequest {
  tool_id: string;
  operation: string;
  input: string;
  secondary: string;
  secret: string;
  options: Record<string, unknown>;
}

const utf8Base64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));

// A few tools, answered the way the desktop program does; the input "bare" makes any tool reject
// with an object that has no code or message.
function toolboxAnswer(r: ToolRequest): unknown {
  if (r.input === "bare") throw {};
  const done = (output: string, data: unknown = {}, warnings: string[] = []) => ({
    tool_id: r.tool_id,
    operation: r.operation,
    output,
    data,
    warnings,
    elapsed_microseconds: 1500,
  });
  switch (r.tool_id) {
    case "base64":
      if (r.operation === "encode") return done(utf8Base64(r.input), { operation: "encode" });
      throw { category: "TOOLBOX", code: "TOOLBOX_OPERATION_FAILED", message: "Base64 内容无效", status: null, details: null, retryable: false };
    case "hash":
      return done(r.input === "abc" ? "SHA-256: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" : "SHA-256: …", {}, ["MD5 和 SHA-1 仅用于兼容校验"]);
    case "rsa":
      return done("-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----", { bits: r.options.key_bits }, r.options.key_bits === 1024 ? ["RSA 1024 仅用于旧系统兼容，不建议用于新系统"] : []);
    case "qr_code": {
      const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="#111827"/></svg>';
      const uri = "data:image/svg+xml;base64," + btoa(svg);
      return done(uri, { image_data_uri: uri });
    }
    case "json":
      if (r.input.startsWith('{"长":1,')) {
        // The reader's column counts bytes: "长" is three of them.
        throw { category: "TOOLBOX", code: "TOOLBOX_OPERATION_FAILED", message: "JSON 第 1 行，第 10 列：trailing comma at line 1 column 10", status: null, details: null, retryable: false };
      }
      // Tool data shown as text, however it looks.
      return done(r.input, { note: '<img src=x onerror="window.__HOSTILE__=1">' });
    case "regex":
      if (r.input === "a(b") {
        throw { category: "TOOLBOX", code: "TOOLBOX_OPERATION_FAILED", message: "正则表达式无效：regex parse error:\n    a(b\n     ^^\nerror: unclosed or unopened group", status: null, details: null, retryable: false };
      }
      return done('[{"groups":[{"end":2,"index":0,"start":0,"text":"ab"},{"end":2,"index":1,"start":1,"text":"b"}],"index":1}]', {
        engine: "RE2",
        match_count: 1,
        matches: [{ index: 1, groups: [{ index: 0, start: 0, end: 2, text: "ab" }, { index: 1, start: 1, end: 2, text: "b" }] }],
      });
    case "jwt":
      return done("[Header]\n{}\n\n[Payload]\n{\"exp\": 1893456000}", {
        header: {},
        payload: { exp: 1893456000 },
        iat: null,
        nbf: null,
        exp: "2030-01-01T00:00:00Z",
        status: "active",
        signature_verified: false,
      });
    default:
      throw { category: "TOOLBOX", code: "TOOLBOX_OPERATION_FAILED", message: "未知的开发者工具", status: null, details: null, retryable: false };
  }
}

let mode = window.__STUB_CONFIG__?.mode ?? "anonymous";
const bridge = new FakeBridge({ sealed: true });
// Signed in as the demo service's account on its device (tests/demo), as in the window tests.
const current = () => {
  const state = snapshot(mode);
  if (state.auth.session) {
    state.auth.session.user.username = "demo";
    state.auth.session.user.namespace_slug = "demo";
    state.auth.session.device.name = "这台电脑";
  }
  return state;
};
// The desktop settings as the page last saved them.
const changedSettings: Record<string, boolean> = {};
let autostart = false;
const signIn = (next: typeof mode) => {
  mode = next;
  bridge.emit("vexlin://auth-state", current().auth);
  return current();
};

bridge
  .answer("app_get_version", () => "1.0.4")
  // The registration's legal documents, written in Markdown as the service sends them.
  .answer("legal_public_documents", (args) => ({
    scene: args.scene,
    generated_at: "2026-01-01T00:00:00Z",
    documents: [
      {
        document_code: "terms",
        name: "用户协议",
        public_slug: "terms",
        description: null,
        required_for_registration: true,
        version_id: "terms-v1",
        version_no: "1.0",
        title: "用户协议",
        summary: null,
        content_text: "# 用户协议\n\n欢迎使用本服务。\n\n## 一、账号\n\n- 妥善保管**密码**\n- 不得转让账号\n",
        content_hash_sha256: "h-terms-v1",
        effective_at: "2026-01-01T00:00:00Z",
        published_at: "2026-01-01T00:00:00Z",
      },
    ],
  }))
  .answer("app_get_state", current)
  .answer("update_get_state", () => ({
    status: "idle",
    current_version: "1.0.4",
    available_version: null,
    notes: null,
    downloaded_bytes: 0,
    total_bytes: null,
    error_code: null,
    message: null,
  }))
  .answer("resource_usage_get", () => current().resources)
  .answer("realtime_get_state", () => current().realtime)
  .answer("project_tree_get", () => ({
    projects: [
      { id: "p1", name: "Shop", activation: null },
      { id: "p2", name: "Blog", activation: null },
    ],
    devices: [{ id: "d1", name: "desk", is_current: true }],
  }))
  .answer("auth_login", (args) => {
    const r = (args.request ?? {}) as { username?: string; password?: string };
    if (r.username === "demo" && r.password === "vuru-demo") return signIn("online");
    throw { category: "API", code: "INVALID_CREDENTIALS", message: "用户名或密码错误", status: 401, details: null, retryable: false };
  })
  .answer("auth_logout", () => signIn("anonymous"))
  .answer("auth_human_challenge_create", () => ({
    challenge_id: "018f0000-0000-7000-8000-0000000000c1",
    mode: "arithmetic",
    image_data_url:
      "data:image/svg+xml;base64," +
      btoa('<svg xmlns="http://www.w3.org/2000/svg" width="120" height="34"><text x="8" y="24">3 + 4 = ?</text></svg>'),
    hint: "请输入图中算式的结果",
    expires_at: "2030-01-01T00:00:00Z",
  }))
  .answer("settings_get", () => ({ settings: { ...current().settings, ...changedSettings }, autostart_enabled: autostart }))
  .answer("settings_update", (args) => {
    Object.assign(changedSettings, args.request as object);
    return { settings: { ...current().settings, ...changedSettings }, autostart_enabled: autostart };
  })
  .answer("autostart_set", (args) => {
    autostart = args.enabled as boolean;
    return { settings: { ...current().settings, ...changedSettings }, autostart_enabled: autostart };
  })
  // The native dialogs answer what the test put in window.__STUB_DIALOG__ (null: cancelled).
  .answer("plugin:dialog|open", () => (window as { __STUB_DIALOG__?: string | null }).__STUB_DIALOG__ ?? null)
  .answer("plugin:dialog|save", () => (window as { __STUB_DIALOG__?: string | null }).__STUB_DIALOG__ ?? null)
  .answer("content_workspace_get", () => ({
    workspace_id: "018f0000-0000-7000-8000-0000000000w1",
    current_path: "/home/alice/.local/share/Vexlin/Vuru/workspace",
    default_path: "/home/alice/.local/share/Vexlin/Vuru/workspace",
    environment_id: "prod",
    manifest_version: 1,
    customized: false,
    pending_cleanup_count: 0,
    migrating: false,
  }))
  .answer("content_workspace_preflight", (args) => ({
    inspection: { target: (args.request as { selected_path: string }).selected_path },
    source: { file_count: 12, total_bytes: 4096 },
    required_available_bytes: 67108864,
  }))
  .answer("content_workspace_migrate", () => ({ source_retained: false }))
  .answer("document_local_account_cleanup_preflight", () => ({ allowed: true, project_count: 2, file_count: 7 }))
  .answer("document_local_account_cleanup", () => null)
  .answer("diagnostics_run", () => ({
    generated_at_ms: Date.UTC(2026, 0, 1),
    overall_status: "warning",
    checks: [
      { id: "agent_runtime", category: "runtime", label: "Agent 运行状态", status: "passed", duration_ms: 0, error_code: null, message: "Agent 未运行" },
      { id: "api_reachability", category: "network", label: "API 连通性", status: "warning", duration_ms: 120, error_code: "API_SLOW", message: "<b>响应较慢</b>" },
    ],
  }))
  .answer("usage_account_timeseries", (args) => {
    const r = args.request as { bucket: string; protocol: string };
    // The page offers only valid buckets; "month" stands in for one the command refuses.
    if (r.bucket === "month") {
      throw { category: "VALIDATION", code: "USAGE_BUCKET_INVALID", message: "用量时间桶无效", status: null, details: null, retryable: false };
    }
    const day = 86_400_000;
    const start = Date.UTC(2026, 0, 1);
    const points = Array.from({ length: 7 }, (_, i) => ({
      bucket_start: new Date(start + i * day).toISOString(),
      bucket_end: new Date(start + (i + 1) * day).toISOString(),
      metrics: { request_count: 10 * (i + 1), success_count: 9 * (i + 1), failed_count: i },
    }));
    // Daily points only, as the demo service keeps them: an hourly request gets those too.
    const bucket = r.bucket === "hour" ? "day" : r.bucket;
    return { bucket, protocol: r.protocol, start_at: points[0].bucket_start, end_at: points[6].bucket_end, points };
  })
  .answer("toolbox_execute", (args) => toolboxAnswer(args.request as ToolRequest));

installProjectStubs(bridge);
installDocumentStubs(bridge);
installWebhookStubs(bridge);
installAccountStubs(bridge, current().settings as unknown as Record<string, unknown>);

window.__STUB__ = {
  calls: bridge.calls,
  emit: (event, payload) => bridge.emit(event, payload),
  failOnce: (command, error) => void bridge.failOnce(command, error),
  get mode() {
    return mode;
  },
};
