// A completed public GET as the capture list shows it; `patch` changes any member.
import type { CaptureSummary } from "../../src/ipc/capture_commands";

export function captureSummary(id: string, patch: Partial<CaptureSummary> = {}): CaptureSummary {
  return {
    capture_id: id,
    request_id: `req-${id}`,
    project_id: "p1",
    started_at: "2030-01-01T00:00:00Z",
    method: "GET",
    public_scheme: "https",
    public_host: "shop.vuru.test",
    display_path: "/",
    status: "completed",
    status_code: 200,
    duration_ms: 3,
    request_size: 0,
    response_size: 2,
    error_code: null,
    source_ip: "203.0.113.9",
    origin_source_ip: null,
    execution_route: "VURU_PUBLIC",
    request_origin: "EXTERNAL_REQUEST",
    source_kind: "REMOTE_PUBLIC",
    developer_request_id: null,
    origin_capture_id: null,
    billable: true,
    request_body_truncated: false,
    response_body_truncated: false,
    ...patch,
  };
}
