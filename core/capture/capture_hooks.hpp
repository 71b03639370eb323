#pragma once
// CaptureHooks: how the forwarding paths (the HTTP tunnel worker, same-domain routing, request
// execution) record each request. The recorder cuts the request body with body_preview_limit(),
// calls begin_record, and when that gave a capture id, one completion once the outcome is known.
// No hook fails the request it records: capture problems are the implementation's to log.
// RequestDebugger is the implementation; NullCaptureHooks records nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/record.hpp"
#include "core/common/uuid.hpp"

namespace vuru::core::capture {

// What a recorder knows when a request begins; the members of CaptureRecord of the same names.
struct CaptureRecordStart {
  std::string request_id;
  std::string method;
  std::string public_scheme;
  std::string public_host;
  std::string public_path_and_query;
  std::string upstream_path_and_query;
  std::string source_ip;
  std::string target_scheme;  // "http" or "https"
  std::string target_host;
  std::string upstream_host;
  std::vector<CaptureHeaderLine> request_headers;
  CaptureBody request_body;
  std::optional<std::string> origin_source_ip;
  Uuid project_id;
  Uuid domain_id;
  std::uint64_t activation_generation = 0;
  std::uint64_t config_revision = 0;
  std::int64_t server_received_at_ms = 0;
  std::int64_t server_dispatched_at_ms = 0;
  std::uint16_t target_port = 0;
  std::optional<Uuid> developer_request_id;
  std::optional<Uuid> origin_capture_id;
  bool billable = false;
  CaptureExecutionRoute execution_route = CaptureExecutionRoute::VURU_PUBLIC;
  CaptureSourceKind source_kind = CaptureSourceKind::REMOTE_PUBLIC;
  CaptureRequestOrigin request_origin = CaptureRequestOrigin::EXTERNAL_REQUEST;
};

// The facts a browser request through same-domain routing is recorded with: LOCAL_SAME_DOMAIN,
// LOCAL_DEVELOPER, EXTERNAL_REQUEST, not billable, both addresses 127.0.0.1, no server times.
void mark_same_domain_request(CaptureRecordStart& start);

// The `public_host` a record keeps: `host` (the domain's host name), with the port of `addressed`
// (the authority the client named, its Host header) when that is the same host, in any letter
// case, followed by ":" and 1 to 5 digits; else `host` alone. A URL built from the record then
// reaches the port the client did.
std::string recorded_public_host(std::string_view host, std::string_view addressed);

class CaptureHooks {
 public:
  virtual ~CaptureHooks() = default;
  // The body preview limit in force, in bytes.
  virtual std::uint64_t body_preview_limit() const = 0;
  // false when begin_record would certainly answer none for a request of `project_id` now, so
  // the recorder can skip building its start; true when it may record (or cannot tell).
  virtual bool may_record(const Uuid& /*project_id*/) const { return true; }
  // Opens a record; none when capture is paused, off for the project, or the store failed.
  virtual std::optional<Uuid> begin_record(CaptureRecordStart start) = 0;
  virtual void complete_with_response(const Uuid& capture_id, CaptureResponseCompletion completion) = 0;
  virtual void complete_with_error(const Uuid& capture_id, CaptureErrorCompletion completion) = 0;
  virtual void mark_cancelled(const Uuid& capture_id, std::string message) = 0;
};

// Records nothing: every begin_record answers none, so no completion call follows.
class NullCaptureHooks final : public CaptureHooks {
 public:
  std::uint64_t body_preview_limit() const override { return 0; }
  bool may_record(const Uuid&) const override { return false; }
  std::optional<Uuid> begin_record(CaptureRecordStart) override { return std::nullopt; }
  void complete_with_response(const Uuid&, CaptureResponseCompletion) override {}
  void complete_with_error(const Uuid&, CaptureErrorCompletion) override {}
  void mark_cancelled(const Uuid&, std::string) override {}
};

}  // namespace vuru::core::capture
