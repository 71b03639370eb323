// A completed public GET's detail as the Network page shows it; `record` changes members of its
// record, `patch` any other member.
import type { BodyView, CaptureDetail, CaptureRecord } from "../../src/ipc/capture_commands";

export function emptyBody(): BodyView {
  return { kind: "empty", content_type: null, content: "", fields: [], total_size: 0, preview_size: 0, truncated: false, formatted: false, raw_content: "" };
}

export function captureDetail(record: Partial<CaptureRecord> = {}, patch: Partial<Omit<CaptureDetail, "record">> = {}): CaptureDetail {
  return {
    record: {
      capture_id: "c1",
      project_id: "p1",
      domain_id: "d1",
      execution_route: "VURU_PUBLIC",
      request_origin: "EXTERNAL_REQUEST",
      origin_capture_id: null,
      started_at: "2030-01-01T00:00:00Z",
      duration_ms: 4,
      status: "completed",
      method: "GET",
      public_scheme: "https",
      public_host: "shop.vuru.test",
      public_path_and_query: "/",
      upstream_path_and_query: "/",
      source_ip: "203.0.113.9",
      target_scheme: "http",
      target_host: "127.0.0.1",
      target_port: 8080,
      status_code: 200,
      error_stage: null,
      error_code: null,
      error_message: null,
      ...record,
    },
    query_string: null,
    query_parameters: [],
    request_headers: [],
    request_headers_text: "",
    request_body: emptyBody(),
    response_headers: [],
    response_headers_text: "",
    response_body: emptyBody(),
    ...patch,
  };
}
