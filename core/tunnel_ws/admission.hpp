#pragma once
// Admission of a tunnelled WebSocket: checks a WebSocketOpen against the cached project tree, in a
// fixed order, and yields where the local WebSocket service lives or the first failed check.
// Pure: no I/O, no lock, nothing logged.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/net/url.hpp"
#include "core/project_tree/indexed_tree.hpp"
#include "core/tunnel_ws/forward_error.hpp"

namespace vexlin::vuru::v1 {
class WebSocketOpen;
}

namespace vuru::core::tunnel_ws {

struct LocalWebSocketTarget {
  core::net::Url local_url;          // ws:// or wss://, the local authority and path_and_query as received
  std::string target_host;
  std::string upstream_host;   // the Host of the local handshake
  std::string public_scheme;
  std::string public_host;
  std::string public_path;
  std::string local_path;
  std::string source_ip;
  Uuid websocket_id;
  Uuid request_id;
  Uuid project_id;
  Uuid domain_id;
  std::uint64_t activation_generation = 0;
  std::uint64_t config_revision = 0;
  std::uint64_t server_received_at_ms = 0;
  std::uint64_t server_dispatched_at_ms = 0;
  std::uint16_t target_port = 0;
  bool secure = false;
  bool tls_verify = false;
};

Result<LocalWebSocketTarget, LocalForwardError> validate_open_request(const ::vexlin::vuru::v1::WebSocketOpen& open,
                                                                      const project_tree::IndexedProjectTree& tree);

// The helpers, each failing with kRequestFailed and stage "request".
Result<void, LocalForwardError> validate_request_path(std::string_view name, std::string_view path);
Result<void, LocalForwardError> validate_public_host(std::string_view host);
Result<void, LocalForwardError> validate_source_ip(std::string_view text);
Result<void, LocalForwardError> validate_dispatch_times(std::uint64_t received_ms, std::uint64_t dispatched_ms);
Result<std::string, LocalForwardError> local_target_authority(std::string_view target_host, std::uint16_t target_port);
Result<core::net::Url, LocalForwardError> build_local_url(bool secure, std::string_view authority, std::string_view path_and_query);
Result<std::string, LocalForwardError> resolve_upstream_host(std::uint32_t mode, const std::optional<std::string>& custom_value,
                                                             std::string_view local_authority, std::string_view public_host);

}  // namespace vuru::core::tunnel_ws
