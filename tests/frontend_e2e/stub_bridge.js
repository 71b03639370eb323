// The page-side stand-in for the desktop program's IPC bridge, injected before the front end's
// own scripts. It answers the commands the public pages and the frame use from a small scripted
// state; every other command fails as a command that is not built. `window.__STUB__` lets the
// test set the starting session and push events.
(() => {
  const config = window.__STUB_CONFIG__ || { mode: "anonymous" };
  const listeners = new Map();
  let nextId = 1;
  let mode = config.mode;
  const calls = [];

  const notAvailable = (command) => ({
    category: "INTERNAL",
    code: "COMMAND_NOT_AVAILABLE",
    message: `${command} 尚未提供`,
    status: null,
    details: null,
    retryable: false,
  });

  const session = () =>
    mode === "online"
      ? {
          session_id: "018f0000-0000-7000-8000-000000000001",
          access_expires_at: "2030-01-01T00:00:00Z",
          refresh_expires_at: "2030-02-01T00:00:00Z",
          user: { id: "u1", username: "alice", namespace_slug: "alice", role: 1, plan_code: "free", config_revision: 1 },
          device: { id: "d1", installation_id: "i1", name: "desk", platform: "linux", os_version: null, client_version: "1.0.4", protocol_version: 2, status: 1 },
          credential_persisted: true,
          persistence_warning: null,
        }
      : null;

  const snapshot = () => ({
    version: "1.0.4",
    protocol_version: 2,
    environment: "production",
    product: {
      environment_id: "production",
      product_name: "Vexlin Vuru",
      workspace_name: "Vexlin Vuru 工作台",
      vendor_name: "Vexlin",
      compliance: { copyright: "© Vexlin", icp_number: "", intellectual_properties: [] },
    },
    identity: { installation_id: "i1", secure_storage: "secret_service", suggested_device_name: "desk", device_fingerprint: "f" },
    auth: {
      status: mode === "online" ? "online_authenticated" : "anonymous",
      mode,
      session: session(),
      message: null,
    },
    profile: null,
    device_stability: null,
    document_keyring: {},
    notification_center: { unread_count: 0, notifications: [], next_before_id: null, has_more: false, announcements: [], synchronized_at: null },
    agent: {
      phase: "stopped",
      control_state: "disconnected",
      connection_id: null,
      expected_config_revision: null,
      applied_config_revision: null,
      http_registered_workers: 0,
      websocket_registered_workers: 0,
      ready_since_at_ms: null,
      last_error: null,
    },
    realtime: {
      phase: "disconnected",
      connection_id: null,
      server_resume_after_event_id: 0,
      local_processed_event_id: 0,
      last_ack_sent_event_id: 0,
      last_server_acked_event_id: 0,
      pending_refresh_domains: 0,
      reconnect_attempt: 0,
      ready_since_at_ms: null,
      last_error_code: null,
      message: null,
    },
    settings: { close_to_tray: true, auto_start_agent_after_restore: true, native_notifications: true, local_routing_desired_enabled: false },
    local_routing: {
      desired_enabled: false,
      service_enabled: false,
      service_status: "disabled",
      local_project_count: 0,
      eligible_project_count: 0,
      active_hostname_count: 0,
      pac_running: false,
      pac_port: null,
      proxy_port: null,
      certificate_status: "missing",
      error_code: null,
      message: null,
    },
    resources: {
      desktop_working_set_bytes: 0,
      renderer_working_set_bytes: 0,
      other_child_working_set_bytes: 0,
      total_working_set_bytes: 0,
      renderer_process_count: 0,
      complete: false,
      sampled_at_ms: 0,
    },
    content_workspace: {},
    identity_reset_required: false,
  });

  const authEvent = () => snapshot().auth;
  const emit = (event, payload) => {
    for (const l of Array.from(listeners.values())) if (l.event === event) l.handler({ event, payload });
  };

  const answers = {
    app_get_version: () => "1.0.4",
    app_get_state: () => snapshot(),
    update_get_state: () => ({
      status: "idle",
      current_version: "1.0.4",
      available_version: null,
      notes: null,
      downloaded_bytes: 0,
      total_bytes: null,
      error_code: null,
      message: null,
    }),
    resource_usage_get: () => snapshot().resources,
    realtime_get_state: () => snapshot().realtime,
    project_tree_get: () => ({
      projects: [
        { id: "p1", name: "Shop", activation: null },
        { id: "p2", name: "Blog", activation: null },
      ],
      devices: [{ id: "d1", name: "desk", is_current: true }],
    }),
    auth_login: (args) => {
      const r = args.request || {};
      if (r.username === "alice" && r.password === "secret") {
        mode = "online";
        emit("vexlin://auth-state", authEvent());
        return snapshot();
      }
      throw { category: "API", code: "INVALID_CREDENTIALS", message: "用户名或密码错误", status: 401, details: null, retryable: false };
    },
    auth_logout: () => {
      mode = "anonymous";
      emit("vexlin://auth-state", authEvent());
      return snapshot();
    },
    auth_human_challenge_create: () => ({
      challenge_id: "018f0000-0000-7000-8000-0000000000c1",
      mode: "arithmetic",
      image_data_url:
        "data:image/svg+xml;base64," +
        btoa('<svg xmlns="http://www.w3.org/2000/svg" width="120" height="34"><text x="8" y="24">3 + 4 = ?</text></svg>'),
      hint: "请输入图中算式的结果",
      expires_at: "2030-01-01T00:00:00Z",
    }),
    settings_get: () => ({ settings: snapshot().settings, autostart_enabled: false }),
  };

  const invoke = async (command, args) => {
    calls.push({ command, args });
    if (command === "plugin:event|listen" || command === "plugin:event|unlisten") return null;
    const answer = answers[command];
    if (!answer) throw notAvailable(command);
    return answer(args || {});
  };

  const bridge = {
    invoke,
    async listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    async unlisten(_event, id) {
      listeners.delete(id);
    },
  };
  Object.defineProperty(window, "__VURU_IPC__", { value: Object.freeze(bridge), writable: false, configurable: false });
  window.__STUB__ = { calls, emit, get mode() { return mode; } };
})();
