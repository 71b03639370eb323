// A stand-in for the native side: answers commands from a table, records every call and
// delivers events to the page's listeners. The unit tests use it directly; the browser tests
// load it bundled with browser_stub.ts.
import type { AppSnapshot } from "../../src/ipc/types";

type Handler = (e: { event: string; payload: unknown }) => void;
export type Answer = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeBridgeOptions {
  /** Installs the bridge as the desktop program does: frozen, and not writable or removable. */
  sealed?: boolean;
}

export class FakeBridge {
  readonly calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  private readonly answers = new Map<string, Answer>();
  private readonly failures = new Map<string, unknown>();
  private readonly listeners = new Map<number, { event: string; handler: Handler }>();
  private nextId = 1;

  constructor(options: FakeBridgeOptions = {}) {
    const bridge: NonNullable<Window["__VURU_IPC__"]> = {
      invoke: async (command, args) => {
        const a = (args ?? {}) as Record<string, unknown>;
        this.calls.push({ command, args: a });
        if (this.failures.has(command)) {
          const planned = this.failures.get(command);
          this.failures.delete(command);
          throw planned;
        }
        const answer = this.answers.get(command);
        if (answer === undefined) throw { category: "INTERNAL", code: "COMMAND_NOT_AVAILABLE", message: `${command} 尚未提供`, status: null, details: null, retryable: false };
        return answer(a);
      },
      listen: async (event, handler) => {
        const id = this.nextId++;
        this.listeners.set(id, { event, handler });
        return id;
      },
      unlisten: async (_event, id) => {
        this.listeners.delete(id);
      },
    };
    if (options.sealed) {
      Object.defineProperty(window, "__VURU_IPC__", { value: Object.freeze(bridge), writable: false, configurable: false });
    } else {
      window.__VURU_IPC__ = bridge;
    }
  }

  answer(command: string, answer: Answer): this {
    this.answers.set(command, answer);
    return this;
  }

  /** An answer that rejects with this error object. */
  fail(command: string, code: string, message: string): this {
    return this.answer(command, () => {
      throw { category: "VALIDATION", code, message, status: null, details: null, retryable: false };
    });
  }

  /** The next call of the command rejects with this error object; later calls answer again. */
  failOnce(command: string, error: unknown): this {
    this.failures.set(command, error);
    return this;
  }

  emit(event: string, payload: unknown): void {
    for (const l of Array.from(this.listeners.values())) if (l.event === event) l.handler({ event, payload });
  }

  listening(event: string): number {
    return Array.from(this.listeners.values()).filter((l) => l.event === event).length;
  }

  called(command: string): number {
    return this.calls.filter((c) => c.command === command).length;
  }

  remove(): void {
    delete window.__VURU_IPC__;
  }
}

export function snapshot(mode: "online" | "anonymous", patch: Partial<AppSnapshot> = {}): AppSnapshot {
  const session =
    mode === "online"
      ? {
          session_id: "018f0000-0000-7000-8000-000000000001",
          access_expires_at: "2030-01-01T00:00:00Z",
          refresh_expires_at: "2030-02-01T00:00:00Z",
          user: { id: "u1", username: "alice", namespace_slug: "alice", role: 1, plan_code: "free", config_revision: 1 },
          device: {
            id: "d1",
            installation_id: "i1",
            name: "desk",
            platform: "linux",
            os_version: null,
            client_version: "1.0.4",
            protocol_version: 2,
            status: 1,
          },
          credential_persisted: true,
          persistence_warning: null,
        }
      : null;
  return {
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
    auth: { status: mode === "online" ? "online_authenticated" : "anonymous", mode, session, message: null },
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
      pac_url: null,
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
    ...patch,
  };
}
