#include "core/tunnel_http/admission.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <charconv>

#include "core/net/url.hpp"
#include "core/tunnel_common/address_text.hpp"
#include "core/project_tree/records.hpp"
#include "core/project_tree/target_policy.hpp"

namespace vuru::core::tunnel_http {
namespace {

constexpr std::string_view kConfigRevisionMismatch = "CONFIG_REVISION_MISMATCH";
constexpr std::string_view kProjectNotActive = "PROJECT_NOT_ACTIVE_ON_DEVICE";
constexpr std::string_view kAcceptedMethods[] = {"OPTIONS", "GET", "POST", "PUT", "DELETE", "HEAD", "PATCH"};

LocalForwardError project_error(std::string message) {
  return LocalForwardError{std::move(message), kProjectNotActive, "project"};
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// UTF-8 encodings of the Unicode White_Space characters.
constexpr std::string_view kUnicodeSpaces[] = {
    " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool has_unicode_space_at_edge(std::string_view text) {
  // Each listed space is one ASCII byte or a sequence of bytes of at least 0x80, so a text that
  // begins and ends with a visible ASCII byte has none at its edges.
  const auto is_plain_ascii = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && std::string_view(" \t\n\v\f\r").find(c) == std::string_view::npos;
  };
  if (!text.empty() && is_plain_ascii(text.front()) && is_plain_ascii(text.back())) return false;
  return std::any_of(std::begin(kUnicodeSpaces), std::end(kUnicodeSpaces),
                     [&](std::string_view s) { return text.starts_with(s) || text.ends_with(s); });
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  auto parsed = Uuid::parse(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

bool is_ipv6_literal(std::string_view text) {
  if (text.find('%') != std::string_view::npos) return false;
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address_v6(std::string(text), ec);
  return !ec;
}

}  // namespace

bool is_token(std::string_view text) noexcept {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool is_http_authority(std::string_view text) noexcept {
  if (text.empty()) return false;
  auto parsed = boost::urls::parse_authority(text);
  if (!parsed) return false;
  if (parsed->has_userinfo()) return false;
  if (parsed->host().empty()) return false;
  if (parsed->has_port()) {
    const auto port = parsed->port();
    if (port.empty()) return false;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) return false;
  }
  return true;
}

Admitted<void> validate_request_path(std::string_view display_name, std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return request_failure(std::string(display_name) + "必须以/开头");
  }
  if (!boost::urls::parse_origin_form(path)) return request_failure(std::string(display_name) + "格式无效");
  return {};
}

Admitted<void> validate_public_host(std::string_view host) {
  if (host.empty() || has_unicode_space_at_edge(host) || host.find_first_of("/@\r\n") != std::string_view::npos) {
    return request_failure("公网Host格式无效");
  }
  if (!is_http_authority(host)) return request_failure("公网Host不是合法HTTP Authority");
  return {};
}

Admitted<void> validate_source_ip(std::string_view text) {
  bool is_valid = false;
  // The whole text is checked first: the parser would accept "203.0.113.9\0<anything>".
  if (!text.empty() && tunnel_common::has_only_address_characters(text)) {
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address_v4(std::string(text), ec);
    is_valid = !ec || is_ipv6_literal(text);
  }
  if (!is_valid) return request_failure("公网来源IP格式无效");
  return {};
}

Admitted<void> validate_dispatch_times(std::uint64_t received_ms, std::uint64_t dispatched_ms) {
  const auto received = static_cast<std::int64_t>(received_ms);
  const auto dispatched = static_cast<std::int64_t>(dispatched_ms);
  if (received <= 0 || dispatched <= 0) return request_failure("Server请求时间戳无效");
  if (dispatched < received) return request_failure("Server派发时间早于请求接收时间");
  return {};
}

Admitted<std::string> local_target_authority(std::string_view target_host, std::uint16_t target_port) {
  const std::string port = std::to_string(target_port);
  std::string authority = is_ipv6_literal(target_host) ? "[" + std::string(target_host) + "]:" + port
                                                       : std::string(target_host) + ":" + port;
  if (!is_http_authority(authority)) return request_failure("本地目标Authority格式无效");
  return authority;
}

Admitted<std::string> build_local_url(bool secure, std::string_view local_authority, std::string_view path_and_query) {
  if (auto checked = validate_request_path("本地转发路径", path_and_query); !checked) return std::move(checked).error();
  auto origin = net::Url::parse(std::string(secure ? "https" : "http") + "://" + std::string(local_authority));
  // The path reaches the target as the service received it.
  auto url = origin ? origin->with_request_target(path_and_query) : origin;
  if (!url) return request_failure("无法构造本地目标URL");
  return url->serialization();
}

Admitted<std::string> resolve_upstream_host(std::uint32_t mode, const std::optional<std::string>& custom_value,
                                            std::string_view local_authority, std::string_view public_host) {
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
  if (value.empty() || has_unicode_space_at_edge(value) ||
      value.find_first_of(std::string_view("/@\r\n \t\f", 7)) != std::string::npos) {
    return request_failure("上游Host配置格式无效");
  }
  if (!is_http_authority(value)) return request_failure("上游Host不是合法HTTP Authority");
  return value;
}

Admitted<bool> validate_local_target(const project_tree::ProjectDeviceConfig& target) {
  bool secure = false;
  if (target.target_scheme == project_tree::kSchemeHttp) {
    secure = false;
  } else if (target.target_scheme == project_tree::kSchemeHttps) {
    secure = true;
  } else {
    return request_failure("目标协议不是HTTP或HTTPS");
  }
  if (!project_tree::validate_target_host(target.target_host)) {
    return LocalForwardError{"目标地址不属于允许的本机或私有局域网范围", "TARGET_HOST_NOT_ALLOWED", "target"};
  }
  if (target.target_port == 0) return request_failure("本地目标端口必须在1到65535之间");
  return secure;
}

LocalForwardError activation_generation_mismatch_error() {
  return LocalForwardError{"项目运行权版本已经变化", "ACTIVATION_GENERATION_MISMATCH", "project"};
}
LocalForwardError target_config_disabled_error() {
  return LocalForwardError{"当前设备的项目目标配置未启用", "TARGET_CONFIG_DISABLED", "target"};
}
LocalForwardError target_config_not_found_error() {
  return LocalForwardError{"当前设备没有该项目的目标配置", "TARGET_CONFIG_NOT_FOUND", "target"};
}

Admitted<ValidatedHttpRequest> validate_request(const pb::HttpRequest& request,
                                                const project_tree::IndexedProjectTree& tree,
                                                std::uint64_t max_request_body_size) {
  // Identifiers: request_id, project_id, domain_id; only request_id must not be nil.
  const auto request_uuid = parse_uuid(request.request_id());
  if (!request_uuid) return request_failure("request_id不是合法UUID");
  const auto project_id = parse_uuid(request.project_id());
  if (!project_id) return request_failure("project_id不是合法UUID");
  const auto domain_id = parse_uuid(request.domain_id());
  if (!domain_id) return request_failure("domain_id不是合法UUID");
  if (request_uuid->is_nil()) return request_failure("request_id不能是Nil UUID");

  if (request.config_revision() != tree.config_revision()) {
    return LocalForwardError{"客户端配置版本已变化", kConfigRevisionMismatch, "config"};
  }
  if (request.body().size() > max_request_body_size) return request_failure("请求Body超过Worker注册限制");

  const std::string& method = request.method();
  if (!is_token(method)) return request_failure("HTTP Method格式无效");
  if (std::find(std::begin(kAcceptedMethods), std::end(kAcceptedMethods), method) == std::end(kAcceptedMethods)) {
    return request_failure("当前版本不支持HTTP Method：" + method);
  }

  if (auto p = validate_request_path("公网请求路径", request.public_path_and_query()); !p) return std::move(p).error();
  if (auto p = validate_request_path("本地转发路径", request.path_and_query()); !p) return std::move(p).error();
  if (request.public_scheme() != "http" && request.public_scheme() != "https") {
    return request_failure("公网请求协议必须是http或https");
  }
  if (auto h = validate_public_host(request.public_host()); !h) return std::move(h).error();
  if (auto ip = validate_source_ip(request.source_ip()); !ip) return std::move(ip).error();
  if (auto t = validate_dispatch_times(request.server_received_at_ms(), request.server_dispatched_at_ms()); !t) {
    return std::move(t).error();
  }

  // Project and domain.
  const auto owner = tree.project_for_domain(*domain_id);
  if (!owner) return project_error("项目域名不存在");
  if (owner->project.id != *project_id) return project_error("项目域名不属于当前项目");
  const project_tree::Project* project = tree.project_by_id(*project_id);
  if (project == nullptr) return project_error("项目不存在");
  if (!project->enabled || project->status != 1) return project_error("项目未启用或已被平台限制");
  const project_tree::ProjectDomain& domain = owner->domain;
  if (domain.status != project_tree::kDomainStatusUsable) return project_error("项目域名当前不可用");
  if (!equals_ignoring_ascii_case(request.public_host(), domain.hostname)) {
    return request_failure("公网Host与项目域名配置不一致");
  }

  // Activation and target configuration; the generation goes before the activation state.
  if (project->activation.generation != request.activation_generation()) return activation_generation_mismatch_error();
  if (!project->activation.is_active_on(tree.current_device_id())) return project_error("项目当前未激活在本设备");
  if (!project->device_config) return target_config_not_found_error();
  const project_tree::ProjectDeviceConfig& target = *project->device_config;
  if (!target.enabled) return target_config_disabled_error();

  auto secure = validate_local_target(target);
  if (!secure) return std::move(secure).error();
  auto authority = local_target_authority(target.target_host, target.target_port);
  if (!authority) return std::move(authority).error();
  auto url = build_local_url(*secure, *authority, request.path_and_query());
  if (!url) return std::move(url).error();
  auto upstream = resolve_upstream_host(domain.upstream_host_mode, domain.upstream_host_value, *authority,
                                        request.public_host());
  if (!upstream) return std::move(upstream).error();

  ValidatedHttpRequest out;
  out.request_id = request.request_id();
  out.method = method;
  out.local_url = std::move(*url);
  out.target_host = target.target_host;
  out.upstream_host = std::move(*upstream);
  out.public_scheme = request.public_scheme();
  out.public_host = request.public_host();
  out.public_path = request.public_path_and_query();
  out.local_path = request.path_and_query();
  out.source_ip = request.source_ip();
  out.project_id = *project_id;
  out.domain_id = *domain_id;
  out.activation_generation = project->activation.generation;
  out.config_revision = request.config_revision();
  out.server_received_at_ms = request.server_received_at_ms();
  out.server_dispatched_at_ms = request.server_dispatched_at_ms();
  out.target_port = target.target_port;
  out.secure = *secure;
  out.tls_verify = target.tls_verify;
  return out;
}

}  // namespace vuru::core::tunnel_http
