/*
 * Turns a request to open a WebSocket into the local target it may reach, or into the first error
 * met. The message's own fields are checked first: ids, revision, paths, scheme, host, source
 * address and times. Only then is the project tree asked for the local target, from which the URL
 * is built. A failed step returns at once, so the order of the checks decides which error a
 * request with several faults gets.
 */
#include "core/tunnel_ws/admission.hpp"

#include "agent_tunnel.pb.h"

#include <boost/url/parse.hpp>

namespace vuru::core::tunnel_ws {
namespace {

namespace common = tunnel_common;

constexpr std::string_view kPublicPathName = "公网WebSocket路径";

// The nil UUID is well formed and would parse, so it is refused separately; `name` begins both
// messages and tells which field failed.
Result<Uuid, LocalForwardError> parse_id(std::string_view name, std::string_view text) {
  auto id = Uuid::parse(text);
  if (!id) return request_failure(std::string(name) + "不是合法UUID");
  if (id->is_nil()) return request_failure(std::string(name) + "不能是Nil UUID");
  return *id;
}

}  // namespace

Result<void, LocalForwardError> validate_public_host(std::string_view host) {
  if (!common::is_plain_host_text(host)) return request_failure("公网WebSocket Host格式无效");
  // Has to stay ahead of the port test, which dereferences the parse result without looking for an
  // error.
  if (!common::is_http_authority(host)) return request_failure("公网Host不是合法HTTP Authority");
  // An authority parses here: the check above passed.
  if (boost::urls::parse_authority(host)->has_port()) return request_failure("公网WebSocket Host不能包含端口");
  return {};
}

Result<LocalWebSocketTarget, LocalForwardError> validate_open_request(const ::vexlin::vuru::v1::WebSocketOpen& open,
                                                                      const project_tree::IndexedProjectTree& tree) {
  VURU_TRY(websocket_id, parse_id("websocket_id", open.websocket_id()));
  VURU_TRY(request_id, parse_id("request_id", open.request_id()));
  VURU_TRY(project_id, parse_id("project_id", open.project_id()));
  VURU_TRY(domain_id, parse_id("domain_id", open.domain_id()));
  // Compared before admit_local_target reads the tree, so ids sent for one revision are not looked
  // up in another.
  if (open.config_revision() != tree.config_revision()) return common::config_revision_mismatch_error();
  const auto& protocol = kWebSocketAdmission;
  if (auto r = common::validate_request_path(protocol, kPublicPathName, open.public_path_and_query()); !r) {
    return std::move(r).error();
  }
  // The same text as the public path passed just now.
  if (open.path_and_query() != open.public_path_and_query()) {
    if (auto r = common::validate_request_path(protocol, protocol.local_path_name, open.path_and_query()); !r) {
      return std::move(r).error();
    }
  }
  // The comparison is exact: "wss" passes, while "WSS" or "https" is refused.
  if (open.public_scheme() != "ws" && open.public_scheme() != "wss") {
    return request_failure("公网WebSocket协议必须是ws或wss");
  }
  if (auto r = validate_public_host(open.public_host()); !r) return std::move(r).error();
  if (auto r = common::validate_source_ip(protocol, open.source_ip()); !r) return std::move(r).error();
  if (auto r = common::validate_dispatch_times(protocol, open.server_received_at_ms(), open.server_dispatched_at_ms());
      !r) {
    return std::move(r).error();
  }

  // Pairs the public host with the forwarded path, not the public one, as the two paths may
  // differ.
  const common::TargetRequest wanted{project_id, domain_id, open.public_host(), open.path_and_query(),
                                     open.activation_generation()};
  // A tunnel is admitted once, as it opens: nothing is worth keeping for the next one.
  common::AdmissionMemo memo;
  VURU_TRY(local, common::admit_local_target(protocol, tree, wanted, memo));
  VURU_TRY(local_url, common::local_url(protocol, local, open.path_and_query()));

  // Filled only after the last step that can fail, so no caller sees a partial target.
  LocalWebSocketTarget target;
  common::fill_admitted_request(target, open, wanted, local);
  target.local_url = std::move(local_url);
  target.websocket_id = websocket_id;
  target.request_id = request_id;
  return target;
}

}  // namespace vuru::core::tunnel_ws
