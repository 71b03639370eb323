#include "core/tunnel_ws/admission.hpp"

#include "agent_tunnel.pb.h"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include "core/project_tree/target_policy.hpp"
#include "core/tunnel_common/address_text.hpp"
#include "core/tunnel_ws/text_util.hpp"

namespace vuru::core::tunnel_ws {
namespace {

constexpr std::string_view kPublicPathName = "公网WebSocket路径";
constexpr std::string_view kLocalPathName = "本地WebSocket转发路径";

LocalForwardError failure(std::string_view code, std::string_view stage, std::string_view message) {
  return LocalForwardError{std::string(message), code, stage};
}

LocalForwardError project_failure(std::string_view message) { return failure(kProjectNotActive, "project", message); }

Result<Uuid, LocalForwardError> parse_id(std::string_view name, std::string_view text) {
  auto id = Uuid::parse(text);
  if (!id) return request_failure(std::string(name) + "不是合法UUID");
  if (id->is_nil()) return request_failure(std::string(name) + "不能是Nil UUID");
  return *id;
}

// Non-empty, no surrounding Unicode white space, and none of "/", "@" or the ASCII blanks.
bool is_plain_host_text(std::string_view text) {
  if (text.empty() || trim_unicode_space(text) != text) return false;
  return text.find_first_of("/@ \t\n\f\r") == std::string_view::npos;
}

bool is_http_authority(std::string_view text) {
  auto parsed = boost::urls::parse_authority(text);
  if (!parsed) return false;
  // An HTTP authority carries no user information.
  return !parsed->has_userinfo() && !parsed->host().empty();
}

bool is_ipv6_literal(std::string_view text) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address_v6(std::string(text), ec);
  return !ec && text.find('%') == std::string_view::npos;
}

}  // namespace

Result<void, LocalForwardError> validate_request_path(std::string_view name, std::string_view path) {
  if (path.empty() || path.front() != '/') return request_failure(std::string(name) + "必须以/开头");
  if (!boost::urls::parse_origin_form(path)) return request_failure(std::string(name) + "格式无效");
  return {};
}

Result<void, LocalForwardError> validate_public_host(std::string_view host) {
  if (!is_plain_host_text(host)) return request_failure("公网WebSocket Host格式无效");
  auto parsed = boost::urls::parse_authority(host);
  if (!is_http_authority(host)) return request_failure("公网Host不是合法HTTP Authority");
  if (parsed->has_port()) return request_failure("公网WebSocket Host不能包含端口");
  return {};
}

Result<void, LocalForwardError> validate_source_ip(std::string_view text) {
  boost::system::error_code ec;
  // The whole text is checked first: the parser would accept "203.0.113.9\0<anything>".
  if (!text.empty() && tunnel_common::has_only_address_characters(text)) {
    (void)boost::asio::ip::make_address(std::string(text), ec);
    if (!ec) return {};
  }
  return request_failure("公网来源IP格式无效");
}

Result<void, LocalForwardError> validate_dispatch_times(std::uint64_t received_ms, std::uint64_t dispatched_ms) {
  const auto received = static_cast<std::int64_t>(received_ms);
  const auto dispatched = static_cast<std::int64_t>(dispatched_ms);
  if (received <= 0 || dispatched <= 0) return request_failure("Server请求时间戳无效");
  if (dispatched < received) return request_failure("Server派发时间早于请求接收时间");
  return {};
}

Result<std::string, LocalForwardError> local_target_authority(std::string_view target_host, std::uint16_t target_port) {
  std::string authority = is_ipv6_literal(target_host) ? "[" + std::string(target_host) + "]" : std::string(target_host);
  authority += ":" + std::to_string(target_port);
  if (!is_http_authority(authority)) return request_failure("本地目标Authority格式无效");
  return authority;
}

Result<core::net::Url, LocalForwardError> build_local_url(bool secure, std::string_view authority,
                                                    std::string_view path_and_query) {
  if (auto path = validate_request_path(kLocalPathName, path_and_query); !path) return std::move(path).error();
  auto origin = core::net::Url::parse(std::string(secure ? "wss" : "ws") + "://" + std::string(authority));
  // The upgrade request's target is the path as the service received it.
  auto url = origin ? origin->with_request_target(path_and_query) : origin;
  if (!url) return request_failure("无法构造本地WebSocket目标URL");
  return std::move(*url);
}

Result<std::string, LocalForwardError> resolve_upstream_host(std::uint32_t mode,
                                                             const std::optional<std::string>& custom_value,
                                                             std::string_view local_authority,
                                                             std::string_view public_host) {
  std::string value;
  switch (mode) {
    case project_tree::kHostModeTarget: value = std::string(local_authority); break;
    case project_tree::kHostModePublic: value = std::string(public_host); break;
    case project_tree::kHostModeCustom:
      if (!custom_value) return request_failure("CUSTOM Host策略没有配置Host值");
      value = *custom_value;
      break;
    default: return request_failure("项目域名包含不支持的Host策略");
  }
  if (!is_plain_host_text(value)) return request_failure("上游WebSocket Host配置格式无效");
  if (!is_http_authority(value)) return request_failure("上游Host不是合法HTTP Authority");
  return value;
}

Result<LocalWebSocketTarget, LocalForwardError> validate_open_request(const ::vexlin::vuru::v1::WebSocketOpen& open,
                                                                      const project_tree::IndexedProjectTree& tree) {
  LocalWebSocketTarget target;
  {
    VURU_TRY(websocket_id, parse_id("websocket_id", open.websocket_id()));
    VURU_TRY(request_id, parse_id("request_id", open.request_id()));
    VURU_TRY(project_id, parse_id("project_id", open.project_id()));
    VURU_TRY(domain_id, parse_id("domain_id", open.domain_id()));
    target.websocket_id = websocket_id;
    target.request_id = request_id;
    target.project_id = project_id;
    target.domain_id = domain_id;
  }
  if (open.config_revision() != tree.config_revision()) {
    return failure(kConfigRevisionMismatch, "config", "客户端配置版本已变化");
  }
  if (auto r = validate_request_path(kPublicPathName, open.public_path_and_query()); !r) return std::move(r).error();
  if (auto r = validate_request_path(kLocalPathName, open.path_and_query()); !r) return std::move(r).error();
  if (open.public_scheme() != "ws" && open.public_scheme() != "wss") {
    return request_failure("公网WebSocket协议必须是ws或wss");
  }
  if (auto r = validate_public_host(open.public_host()); !r) return std::move(r).error();
  if (auto r = validate_source_ip(open.source_ip()); !r) return std::move(r).error();
  if (auto r = validate_dispatch_times(open.server_received_at_ms(), open.server_dispatched_at_ms()); !r) {
    return std::move(r).error();
  }

  const auto domain_ref = tree.project_for_domain(target.domain_id);
  if (!domain_ref) return project_failure("项目域名不存在");
  if (domain_ref->project.id != target.project_id) return project_failure("项目域名不属于当前项目");
  const project_tree::Project* project = tree.project_by_id(target.project_id);
  if (project == nullptr) return project_failure("项目不存在");
  if (!project->enabled || project->status != 1) return project_failure("项目未启用或已被平台限制");
  const project_tree::ProjectDomain& domain = domain_ref->domain;
  if (domain.status != project_tree::kDomainStatusUsable) return project_failure("项目域名当前不可用");
  if (!ascii_iequals(open.public_host(), domain.hostname)) {
    return request_failure("公网Host与项目域名配置不一致");
  }

  // The generation is checked first: a stale dispatch says so even when the project moved away.
  if (project->activation.generation != open.activation_generation()) {
    return failure(kActivationMismatch, "project", "项目运行权版本已经变化");
  }
  if (!project->activation.is_active_on(tree.current_device_id())) return project_failure("项目当前未激活在本设备");
  if (!project->device_config) return failure(kTargetConfigNotFound, "target", "当前设备没有该项目的目标配置");
  const project_tree::ProjectDeviceConfig& config = *project->device_config;
  if (!config.enabled) return failure(kTargetConfigDisabled, "target", "当前设备的项目目标配置未启用");

  if (config.target_scheme == project_tree::kSchemeHttp) {
    target.secure = false;
  } else if (config.target_scheme == project_tree::kSchemeHttps) {
    target.secure = true;
  } else {
    return request_failure("目标协议不是HTTP或HTTPS");
  }
  if (!project_tree::validate_target_host(config.target_host)) {
    return failure(kTargetHostNotAllowed, "target", "目标地址不属于允许的本机或私有局域网范围");
  }
  if (config.target_port == 0) return request_failure("本地目标端口必须在1到65535之间");
  VURU_TRY(authority, local_target_authority(config.target_host, config.target_port));
  VURU_TRY(url, build_local_url(target.secure, authority, open.path_and_query()));
  VURU_TRY(upstream_host, resolve_upstream_host(domain.upstream_host_mode, domain.upstream_host_value, authority,
                                                open.public_host()));

  target.local_url = std::move(url);
  target.target_host = config.target_host;
  target.upstream_host = std::move(upstream_host);
  target.public_scheme = open.public_scheme();
  target.public_host = open.public_host();
  target.public_path = open.public_path_and_query();
  target.local_path = open.path_and_query();
  target.source_ip = open.source_ip();
  target.activation_generation = project->activation.generation;
  target.config_revision = open.config_revision();
  target.server_received_at_ms = open.server_received_at_ms();
  target.server_dispatched_at_ms = open.server_dispatched_at_ms();
  target.target_port = config.target_port;
  target.tls_verify = config.tls_verify;
  return target;
}

}  // namespace vuru::core::tunnel_ws
