#pragma once
// Admission of a tunnelled WebSocket: checks a WebSocketOpen against the cached project tree, in a
// fixed order, and yields where the local WebSocket service lives or the first failed check.
// Pure: no I/O, no lock, nothing logged. The checks it shares with the HTTP admission are
// core/tunnel_common/admission.hpp's.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/net/url.hpp"
#include "core/project_tree/indexed_tree.hpp"
#include "core/tunnel_common/admission.hpp"
#include "core/tunnel_ws/forward_error.hpp"

namespace vexlin::vuru::v1 {
class WebSocketOpen;
}

namespace vuru::core::tunnel_ws {

// The WebSocket tunnel's texts of the shared checks.
inline constexpr tunnel_common::AdmissionProtocol kWebSocketAdmission{
    .request_failed_code = kRequestFailed,
    .plain_scheme = "ws",
    .secure_scheme = "wss",
    .local_path_name = "本地WebSocket转发路径",
    .local_url_failed = "无法构造本地WebSocket目标URL",
    .upstream_host_invalid = "上游WebSocket Host配置格式无效",
};

struct LocalWebSocketTarget : tunnel_common::AdmittedRequest {
  core::net::Url local_url;  // ws:// or wss://, the local authority and path_and_query as received
  Uuid websocket_id;
  Uuid request_id;
};

Result<LocalWebSocketTarget, LocalForwardError> validate_open_request(const ::vexlin::vuru::v1::WebSocketOpen& open,
                                                                      const project_tree::IndexedProjectTree& tree);

// The public Host: plain host text ("公网WebSocket Host格式无效"), an HTTP authority, no port.
Result<void, LocalForwardError> validate_public_host(std::string_view host);

}  // namespace vuru::core::tunnel_ws
