#pragma once
// Admission of a tunnelled HTTP request: whether this device may serve it and where its local
// target lives. Pure: reads the message, the tree and one limit, does no I/O, logs nothing, and
// returns at the first failed check (in the order the checks are listed in admission.cpp).

#include "agent_tunnel.pb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/project_tree/indexed_tree.hpp"
#include "core/tunnel_http/forward_error.hpp"

namespace vuru::core::tunnel_http {

template <class T>
using Admitted = Result<T, LocalForwardError>;

struct ValidatedHttpRequest {
  std::string request_id;
  std::string method;      // one of OPTIONS, GET, POST, PUT, DELETE, HEAD, PATCH
  std::string local_url;   // scheme "://" local authority, then path_and_query byte for byte
  std::string target_host;
  std::string upstream_host;  // the Host header of the local request
  std::string public_scheme;
  std::string public_host;
  std::string public_path;
  std::string local_path;
  std::string source_ip;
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

// The whole admission of `request` against `tree` and the registered request body limit.
Admitted<ValidatedHttpRequest> validate_request(const pb::HttpRequest& request,
                                                const project_tree::IndexedProjectTree& tree,
                                                std::uint64_t max_request_body_size);

// The helpers, each with the failure convention of validate_request (code "LOCAL_REQUEST_FAILED",
// stage "request" unless said otherwise).
Admitted<void> validate_request_path(std::string_view display_name, std::string_view path);
Admitted<void> validate_public_host(std::string_view host);
Admitted<void> validate_source_ip(std::string_view text);
Admitted<void> validate_dispatch_times(std::uint64_t received_ms, std::uint64_t dispatched_ms);
Admitted<std::string> local_target_authority(std::string_view target_host, std::uint16_t target_port);
Admitted<std::string> build_local_url(bool secure, std::string_view local_authority, std::string_view path_and_query);
Admitted<std::string> resolve_upstream_host(std::uint32_t mode, const std::optional<std::string>& custom_value,
                                            std::string_view local_authority, std::string_view public_host);

// The local target of a device configuration: its scheme (true for HTTPS), the host policy and
// the port; codes "LOCAL_REQUEST_FAILED" or "TARGET_HOST_NOT_ALLOWED" (stage "target").
Admitted<bool> validate_local_target(const project_tree::ProjectDeviceConfig& target);

LocalForwardError activation_generation_mismatch_error();
LocalForwardError target_config_disabled_error();
LocalForwardError target_config_not_found_error();

// Text helpers shared with the forwarder and the WebSocket admission.
bool is_token(std::string_view text) noexcept;  // RFC 9110 token, non-empty
bool is_http_authority(std::string_view text) noexcept;

}  // namespace vuru::core::tunnel_http
