#include "core/request_execution/composer.hpp"

#include <algorithm>
#include <array>

#include "base/utf8.hpp"
#include "core/common/ascii.hpp"
#include "core/common/base64.hpp"
#include "core/common/http_token.hpp"
#include "core/common/text.hpp"
#include "core/project_tree/target_policy.hpp"

namespace vuru::core::request_execution {
namespace {

constexpr std::array<std::string_view, 7> kComposerMethods = {"OPTIONS", "GET", "POST", "PUT", "DELETE", "HEAD", "PATCH"};
constexpr std::array<std::string_view, 10> kDroppedHeaders = {
    "te", "host", "upgrade", "trailer", "connection", "keep-alive", "content-length", "proxy-connection",
    "transfer-encoding", "x-vexlin-public-request-ticket"};
// Names a ticket header may not take: they would let the service reframe, reroute or
// re-credential the request.
constexpr std::array<std::string_view, 12> kReservedTicketHeaders = {
    "host", "authorization", "cookie", "content-length", "transfer-encoding", "connection",
    "upgrade", "te", "trailer", "expect", "keep-alive", "proxy-authorization"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The composer's header-value rule: tab and bytes from 0x80 pass; other controls and DEL do not.
bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b <= 0x08) || (b >= 0x0A && b <= 0x1F) || b == 0x7F;
  });
}

bool valid_path_shape(std::string_view text) {
  if (text.empty() || text.size() > kMaxPathAndQueryBytes || text.front() != '/') return false;
  return text.find_first_of(std::string_view("\r\n\0#", 4)) == std::string_view::npos;
}

bool is_ipv6_literal(std::string_view host) { return host.find(':') != std::string_view::npos; }

bool same_host(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

}  // namespace

CoreResult<void> validate_request_path_and_query(std::string_view path_and_query) {
  if (!valid_path_shape(path_and_query)) return CoreError::capture(std::string(kInvalidPathAndQuery));
  return {};
}

CoreResult<void> validate_path_and_query(std::string_view path_and_query) {
  if (!valid_path_shape(path_and_query)) return CoreError::invalid_config("公网请求 Path 和 Query 格式无效");
  return {};
}

CoreResult<void> validate_method(std::string_view method) {
  const std::string_view trimmed = trim_unicode_whitespace(method);
  if (trimmed.empty() || trimmed.size() > kMaxMethodChars || !std::all_of(trimmed.begin(), trimmed.end(), is_ascii_letter)) {
    return CoreError::invalid_config("HTTP Method 格式无效");
  }
  return {};
}

CoreResult<std::string> parse_composer_method(std::string_view method) {
  const std::string_view trimmed = trim_unicode_whitespace(method);
  if (!is_http_token(trimmed)) return CoreError::capture("HTTP Method 格式无效");
  if (std::find(kComposerMethods.begin(), kComposerMethods.end(), trimmed) == kComposerMethods.end()) {
    return CoreError::capture("当前 Composer 不支持该 HTTP Method");
  }
  return std::string(trimmed);
}

CoreResult<std::string> decode_body_base64(std::string_view text) {
  const std::string_view body = trim_unicode_whitespace(text);
  auto decoded = base64_decode_canonical(body);
  if (!decoded) return CoreError::capture(std::string(kInvalidBody));
  return std::move(*decoded);
}

std::string join_target_path(std::string_view upstream_path_prefix, std::string_view path_and_query) {
  if (upstream_path_prefix.empty() || upstream_path_prefix == "/") return std::string(path_and_query);
  if (path_and_query == "/") return std::string(upstream_path_prefix);
  std::string_view prefix = upstream_path_prefix;
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  return std::string(prefix) + std::string(path_and_query);
}

std::string target_authority(std::string_view host, std::uint16_t port) {
  const std::string shown = is_ipv6_literal(host) ? "[" + std::string(host) + "]" : std::string(host);
  return shown + ":" + std::to_string(port);
}

CoreResult<net::Url> local_target_url(bool https, std::string_view target_host, std::uint16_t target_port,
                                      std::string_view path) {
  const std::string scheme = https ? "https" : "http";
  auto origin = net::Url::parse(scheme + "://" + target_authority(target_host, target_port));
  // The authority must read back as the target's own host and port.
  if (!origin || !same_host(origin->host(), target_host) || origin->port_or_default() != target_port) {
    return CoreError::capture("无法构造本地目标 URL");
  }
  // The path is forwarded as given, so the request line carries what the caller wrote.
  auto url = origin->with_request_target(path);
  if (!url) return CoreError::capture("无法构造本地目标 URL");
  return std::move(url).value();
}

CoreResult<std::string> resolve_upstream_host(const project_tree::ProjectDomain& domain, std::string_view target_host,
                                              std::uint16_t target_port) {
  switch (domain.upstream_host_mode) {
    case 1: return target_authority(target_host, target_port);
    case 2: return domain.hostname;
    case 3:
      if (!domain.upstream_host_value) return CoreError::capture("自定义 Host 策略缺少 Host 值");
      return *domain.upstream_host_value;
    default: return CoreError::capture("项目域名 Host 策略无效");
  }
}

bool is_dropped_request_header(std::string_view name) {
  const std::string lowered = ascii_lower(trim_unicode_whitespace(name));
  return std::find(kDroppedHeaders.begin(), kDroppedHeaders.end(), lowered) != kDroppedHeaders.end();
}

CoreResult<net::HttpHeaders> build_request_headers(const std::vector<RequestHeaderInput>& headers, std::string_view host) {
  std::size_t total_bytes = 0;
  for (const auto& header : headers) total_bytes += header.name.size() + header.value.size();
  if (headers.size() > kMaxCallerHeaderCount || total_bytes > kMaxCallerHeaderBytes) {
    return CoreError::capture(std::string(kCallerHeadersTooLarge));
  }
  net::HttpHeaders out;
  out.reserve(headers.size() + 1);
  for (const auto& header : headers) {
    if (is_dropped_request_header(header.name)) continue;
    const std::string_view name = trim_unicode_whitespace(header.name);
    if (!is_http_token(name)) return CoreError::capture("请求 Header 名称无效");
    if (!is_valid_header_value(header.value)) return CoreError::capture("请求 Header 值无效");
    out.emplace_back(ascii_lower(name), header.value);
  }
  if (!is_valid_header_value(host)) return CoreError::capture("上游 Host 无效");
  out.emplace_back("host", std::string(host));
  return out;
}

CoreResult<void> insert_ticket_header(net::HttpHeaders& headers, std::string_view name, std::string_view value) {
  const std::string lowered = ascii_lower(name);
  const bool is_reserved = std::find(kReservedTicketHeaders.begin(), kReservedTicketHeaders.end(), lowered) !=
                               kReservedTicketHeaders.end() ||
                           lowered.starts_with("proxy-");
  if (!is_http_token(name) || is_reserved) return CoreError::capture("Server 返回了无效 Ticket Header");
  const bool is_visible = std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b < 0x7F);
  });
  if (!is_visible) return CoreError::capture("Server 返回了无效 Ticket");
  std::erase_if(headers, [&](const auto& line) { return ascii_lower(line.first) == lowered; });
  headers.emplace_back(lowered, std::string(value));
  return {};
}

std::vector<capture::CaptureHeaderLine> request_header_lines(const net::HttpHeaders& headers) {
  std::vector<capture::CaptureHeaderLine> out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    if (name == "content-length") continue;
    out.push_back({name, value});
  }
  return out;
}

std::vector<HeaderLine> response_header_lines(const net::HttpHeaders& headers) {
  std::vector<HeaderLine> out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) out.push_back({name, replace_ill_formed_utf8_bytes(value)});
  return out;
}

std::vector<capture::CaptureHeaderLine> capture_header_lines(const net::HttpHeaders& headers) {
  std::vector<capture::CaptureHeaderLine> out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) out.push_back({name, value});
  return out;
}

std::chrono::seconds effective_timeout(std::optional<std::uint64_t> timeout_seconds) {
  std::uint64_t seconds = timeout_seconds.value_or(kDefaultTimeoutSeconds);
  seconds = std::clamp<std::uint64_t>(seconds, 1, kMaxTimeoutSeconds);
  return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

std::pair<std::string, std::string> transport_error_code(const HttpError& error) {
  if (error.is_timeout()) return {"REQUEST_TIMEOUT", "请求目标服务超时"};
  if (error.kind == HttpErrorKind::connect || error.kind == HttpErrorKind::tls) return {"TARGET_CONNECT_FAILED", "无法连接目标服务"};
  return {"REQUEST_FAILED", "请求执行失败"};
}

bool is_redirect_status(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_redirect_allowed(const RedirectPolicy& policy, const net::Url& next) {
  if (!next.has_host() || !next.username().empty() || next.has_password()) return false;
  if (policy.route == CaptureExecutionRoute::VURU_PUBLIC) {
    return next.scheme() == "https" && same_host(next.host(), policy.public_host) && next.port_or_default() == 443;
  }
  if (next.scheme() != "http" && next.scheme() != "https") return false;
  return static_cast<bool>(project_tree::validate_target_host(next.host()));
}

}  // namespace vuru::core::request_execution
