/*
 * Checks a tunnelled HTTP request field by field and, once the checks pass, builds its admitted
 * form from the request and the local target found for it. Ids are parsed first, then come the
 * config revision, body size, method, paths, scheme, host, source address and times; the target
 * lookup runs last, on values that have already passed. The caller's memo spares a repeat check of
 * a public host equal to the last one that passed.
 */
#include "core/tunnel_http/admission.hpp"

#include "agent_tunnel.pb.h"

#include <algorithm>
#include <optional>

#include "core/common/http_token.hpp"

namespace vuru::core::tunnel_http {
namespace {

namespace common = tunnel_common;

// Compared case-sensitively: "get" is a well-formed token yet is refused, as are CONNECT and
// TRACE.
constexpr std::string_view kAcceptedMethods[] = {"OPTIONS", "GET", "POST", "PUT", "DELETE", "HEAD", "PATCH"};

// Drops the parser's own error, so that the caller can answer with the name of the malformed
// field.
std::optional<Uuid> parse_uuid(std::string_view text) {
  auto parsed = Uuid::parse(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// The admitted request, made in its result and returned as the one named value.
Admitted<ValidatedHttpRequest> admitted(const pb::HttpRequest& request, const common::TargetRequest& wanted,
                                        common::LocalTarget& target) {
  Admitted<ValidatedHttpRequest> out{std::in_place};
  common::fill_admitted_request(*out, request, wanted, target);
  out->method = request.method();
  return out;
}

}  // namespace

Admitted<void> validate_public_host(std::string_view host) {
  if (host.empty() || common::has_unicode_space_at_edge(host) ||
      host.find_first_of("/@\r\n") != std::string_view::npos) {
    return request_failure("公网Host格式无效");
  }
  if (!common::is_http_authority(host)) return request_failure("公网Host不是合法HTTP Authority");
  return {};
}

Admitted<ValidatedHttpRequest> validate_request(const pb::HttpRequest& request,
                                                const project_tree::IndexedProjectTree& tree,
                                                std::uint64_t max_request_body_size, common::AdmissionMemo& memo) {
  // Identifiers: request_id, project_id, domain_id; only request_id must not be nil.
  const auto request_uuid = parse_uuid(request.request_id());
  if (!request_uuid) return request_failure("request_id不是合法UUID");
  const auto project_id = parse_uuid(request.project_id());
  if (!project_id) return request_failure("project_id不是合法UUID");
  const auto domain_id = parse_uuid(request.domain_id());
  if (!domain_id) return request_failure("domain_id不是合法UUID");
  // Nil is tested only after all three ids parse: a nil request_id next to a malformed domain_id
  // is reported as a bad domain_id.
  if (request_uuid->is_nil()) return request_failure("request_id不能是Nil UUID");

  // The ids are looked up in this tree further down, so a request made for another revision stops
  // here.
  if (request.config_revision() != tree.config_revision()) return common::config_revision_mismatch_error();
  // The limit itself is allowed: with a limit of 1000, a body of 1000 bytes passes and one of 1001
  // is refused.
  if (request.body().size() > max_request_body_size) return request_failure("请求Body超过Worker注册限制");

  const std::string& method = request.method();
  // Goes before the list lookup, so that the method text echoed in the next error has already
  // passed the token check.
  if (!is_http_token(method)) return request_failure("HTTP Method格式无效");
  if (std::find(std::begin(kAcceptedMethods), std::end(kAcceptedMethods), method) == std::end(kAcceptedMethods)) {
    return request_failure("当前版本不支持HTTP Method：" + method);
  }

  const auto& protocol = kHttpAdmission;
  if (auto p = common::validate_request_path(protocol, "公网请求路径", request.public_path_and_query()); !p) {
    return std::move(p).error();
  }
  // The same text as the public path passed just now.
  if (request.path_and_query() != request.public_path_and_query()) {
    if (auto p = common::validate_request_path(protocol, protocol.local_path_name, request.path_and_query()); !p) {
      return std::move(p).error();
    }
  }
  if (const std::string_view scheme = request.public_scheme(); scheme != "http" && scheme != "https") {
    return request_failure("公网请求协议必须是http或https");
  }
  // A host is kept only after it passes, so a refused one is checked, and refused, again on the
  // next request.
  if (!memo.public_host.holds(request.public_host())) {
    if (auto h = validate_public_host(request.public_host()); !h) return std::move(h).error();
    memo.public_host.keep(request.public_host());
  }
  if (auto ip = common::validate_source_ip(protocol, request.source_ip()); !ip) return std::move(ip).error();
  if (auto t = common::validate_dispatch_times(protocol, request.server_received_at_ms(),
                                               request.server_dispatched_at_ms());
      !t) {
    return std::move(t).error();
  }

  const common::TargetRequest wanted{*project_id, *domain_id, request.public_host(), request.path_and_query(),
                                     request.activation_generation()};
  VURU_TRY(target, common::admit_local_target(protocol, tree, wanted, memo));

  return admitted(request, wanted, target);
}

}  // namespace vuru::core::tunnel_http
