#pragma once
// CaptureHooks: where the HTTP forwarder records a tunnelled exchange in the capture store. The
// store itself lives in the capture area; until it is wired in, NullCaptureHooks records nothing.
// Every hook must be quick and must not fail the request: a store failure is the store's to log.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/uuid.hpp"

namespace vuru::core::tunnel_http {

// A body as the capture record keeps it: a preview of at most the store's limit.
struct CaptureBody {
  std::string preview;
  std::uint64_t size = 0;
  bool truncated = false;
};

struct CaptureOpening {
  std::string request_id;
  Uuid project_id;
  Uuid domain_id;
  std::optional<Uuid> developer_request_id;
  std::string method;
  std::string target_scheme;  // "http" or "https"
  std::string target_host;
  std::uint16_t target_port = 0;
  std::uint64_t activation_generation = 0;
  std::uint64_t config_revision = 0;
  std::string public_scheme;
  std::string public_host;
  std::string public_path_and_query;
  std::string upstream_path_and_query;
  std::string upstream_host;
  std::string source_ip;
  std::optional<std::string> origin_source_ip;  // for EXTERNAL_REQUEST only
  std::uint64_t server_received_at_ms = 0;
  std::uint64_t server_dispatched_at_ms = 0;
  std::vector<std::pair<std::string, std::string>> request_headers;  // as received
  CaptureBody request_body;
  std::string execution_route;  // "VURU_PUBLIC"
  std::string request_origin;   // "EXTERNAL_REQUEST", "NETWORK_COMPOSER", ...
  std::string source_kind;      // "REMOTE_PUBLIC" or "PUBLIC_REPLAY"
  bool billable = true;
};

class CaptureHooks {
 public:
  virtual ~CaptureHooks() = default;
  // The store's current body-preview limit in bytes.
  virtual std::size_t body_preview_limit() const = 0;
  // Opens a record; none when capture is paused, off for the project, or the store failed.
  virtual std::optional<std::string> begin_record(const CaptureOpening& opening) = 0;
  virtual void complete_with_response(const std::string& capture_id,
                                      const std::vector<std::pair<std::string, std::string>>& headers,
                                      const CaptureBody& body, std::uint16_t status) = 0;
  virtual void complete_with_error(const std::string& capture_id, const std::string& message, std::string_view code,
                                   std::string_view stage) = 0;
  virtual void mark_cancelled(const std::string& capture_id, const std::string& reason) = 0;
};

// Records nothing: every begin_record answers none, so no completion call follows.
class NullCaptureHooks final : public CaptureHooks {
 public:
  std::size_t body_preview_limit() const override { return 0; }
  std::optional<std::string> begin_record(const CaptureOpening&) override { return std::nullopt; }
  void complete_with_response(const std::string&, const std::vector<std::pair<std::string, std::string>>&,
                              const CaptureBody&, std::uint16_t) override {}
  void complete_with_error(const std::string&, const std::string&, std::string_view, std::string_view) override {}
  void mark_cancelled(const std::string&, const std::string&) override {}
};

// A preview of `body` cut to `limit` bytes.
inline CaptureBody capture_body(const std::string& body, std::size_t limit) {
  return CaptureBody{body.substr(0, std::min(limit, body.size())), body.size(), body.size() > limit};
}

}  // namespace vuru::core::tunnel_http
