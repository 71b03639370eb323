/*
 * Checks the data of a route once, then derives from it what a forwarded request needs. create()
 * runs every check before it fills a field, so a caller gets either a complete route or the first
 * failing rule. For a request, the joined path goes onto the target's origin to form the URL,
 * while the Host value is chosen separately by the host mode. The functions keep no state between
 * calls; the hostname normalisation also serves the route table, so stored and looked-up names
 * compare equal.
 */
#include "core/same_domain_routing/route.hpp"

#include <boost/url/parse.hpp>

#include "core/common/ascii.hpp"
#include "core/common/text.hpp"
#include "core/project_tree/target_policy.hpp"

namespace vuru::core::same_domain_routing {
namespace {

constexpr std::string_view kNilId = "账号、项目和域名 ID 不能是 Nil UUID";
constexpr std::string_view kPortZero = "同域本机路由目标端口不能为 0";
constexpr std::string_view kBadPrefix = "同域本机路由 Path Prefix 无效";
constexpr std::string_view kBadHostMode = "同域本机路由 Host 策略无效";
constexpr std::string_view kCustomHostMissing = "CUSTOM Host 策略缺少 Host 值";
constexpr std::string_view kNoTlsIdentity = "同域本机路由缺少 TLS 身份";
constexpr std::string_view kBadHostValue = "同域本机路由 Host 值无效";
constexpr std::string_view kHostValueNotAuthority = "同域本机路由 Host 不是有效 Authority";
constexpr std::string_view kBadTargetUrl = "无法构造本机目标 URL";

CoreError route_error(std::string_view text) { return CoreError::capture(std::string(text)); }

// Upper case is not accepted, so the name must be lower-cased before this is used.
bool is_label_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// "/" is accepted before the trailing slash rule would refuse it. "/api" passes; "api", "/api/"
// and "/a?b" fail, the last because its "?" would start the query ahead of the request's own path.
bool prefix_is_valid(std::string_view prefix) {
  if (prefix.empty() || prefix == "/") return true;
  if (prefix.front() != '/' || prefix.back() == '/') return false;
  return prefix.find_first_of("?#\r\n") == std::string_view::npos;
}

bool is_ascii_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

CoreResult<std::string> normalize_route_hostname(std::string_view host) {
  const std::string_view trimmed = trim_unicode_whitespace(host);
  // The emptiness test comes first because front() and back() need a character. A trailing dot is
  // refused rather than stripped: "example.com." is an error.
  if (trimmed.empty() || trimmed.front() == '.' || trimmed.back() == '.') return route_error(kHostnameNotExact);
  // This pass picks the "not exact" message for wildcards, ports and URL pieces such as
  // "*.example.com" or "a.com:80"; "a_b.com" gets past it and fails as malformed below. The cast
  // matters where char is signed, since bytes from 0x80 up would compare as negative.
  for (const char c : trimmed) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '*' || c == '/' || c == ':' || c == '@' || c == '\r' ||
        c == '\n') {
      return route_error(kHostnameNotExact);
    }
  }
  std::string lower = ascii_lower(trimmed);
  std::size_t labels = 0;
  std::size_t start = 0;
  // For "a.b" (size 3) the labels start at 0 and 2, then start becomes 4 and the loop ends with
  // two labels. In "a..b" the second label is empty and is refused.
  while (start <= lower.size()) {
    std::size_t dot = lower.find('.', start);
    if (dot == std::string::npos) dot = lower.size();
    const std::string_view label = std::string_view{lower}.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return route_error(kHostnameMalformed);
    }
    for (const char c : label)
      if (!is_label_char(c)) return route_error(kHostnameMalformed);
    ++labels;
    start = dot + 1;
  }
  // A single-label name such as "localhost" is refused here.
  if (labels < 2) return route_error(kHostnameMalformed);
  return lower;
}

std::optional<AuthorityParts> parse_http_authority(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto parsed = boost::urls::parse_authority(text);
  // Text with user information, such as "user@host", parses as an authority but is refused.
  if (!parsed || parsed->has_userinfo()) return std::nullopt;
  AuthorityParts parts;
  parts.host = std::string(parsed->encoded_host());
  if (parts.host.empty()) return std::nullopt;
  if (parsed->has_port()) {
    // "host:" with an empty port, or one above 65535, is not an authority of a request URI.
    const std::string_view port = parsed->port();
    // The length limit keeps the sum below at 99999 or less, so it cannot overflow. "00080" is
    // read as 80, while "000080" is refused for its six digits.
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
    parts.port = static_cast<std::uint16_t>(value);
  }
  return parts;
}

CoreResult<void> validate_upstream_host_value(std::string_view value) {
  // The size comparison catches blanks at either end, including Unicode ones; the loop below finds
  // ASCII blanks inside.
  if (value.empty() || trim_unicode_whitespace(value).size() != value.size()) return route_error(kBadHostValue);
  for (const char c : value) {
    if (c == '/' || c == '@' || is_ascii_blank(c)) return route_error(kBadHostValue);
  }
  // Only whether it parses matters here: "example.com:8080" passes, "host:" and "host:70000" do
  // not.
  if (!parse_http_authority(value)) return route_error(kHostValueNotAuthority);
  return {};
}

CoreResult<SameDomainRoute> SameDomainRoute::create(Uuid account_id, Uuid project_id, Uuid domain_id,
                                                    std::uint64_t activation_generation, std::uint64_t config_revision,
                                                    std::string_view hostname, std::string upstream_path_prefix,
                                                    std::uint32_t upstream_host_mode,
                                                    std::optional<std::string> upstream_host_value,
                                                    bool target_uses_tls, std::string target_host,
                                                    std::uint16_t target_port, bool tls_verify,
                                                    RouteTlsIdentity tls_identity) {
  if (account_id.is_nil() || project_id.is_nil() || domain_id.is_nil()) return route_error(kNilId);
  VURU_TRY(normalized, normalize_route_hostname(hostname));
  if (auto checked = project_tree::validate_target_host(target_host); !checked) return std::move(checked).error();
  if (target_port == 0) return route_error(kPortZero);
  if (!prefix_is_valid(upstream_path_prefix)) return route_error(kBadPrefix);
  // The range must match the cases of upstream_host_header's switch; a new mode needs both.
  if (upstream_host_mode < 1 || upstream_host_mode > 3) return route_error(kBadHostMode);
  // In modes 1 and 2 a given value is stored unchecked, and it still takes part in same_target_as.
  if (upstream_host_mode == 3) {
    if (!upstream_host_value) return route_error(kCustomHostMissing);
    if (auto checked = validate_upstream_host_value(*upstream_host_value); !checked) {
      return std::move(checked).error();
    }
  }
  // Checks presence only; neither the chain nor the key is parsed here.
  if (tls_identity.certificate_chain.empty() || tls_identity.private_key_der.empty()) {
    return route_error(kNoTlsIdentity);
  }
  SameDomainRoute route;
  route.hostname = std::move(normalized);
  route.upstream_path_prefix = std::move(upstream_path_prefix);
  route.target_host = std::move(target_host);
  route.tls_identity = std::move(tls_identity);
  route.upstream_host_value = std::move(upstream_host_value);
  route.account_id = account_id;
  route.project_id = project_id;
  route.domain_id = domain_id;
  route.activation_generation = activation_generation;
  route.config_revision = config_revision;
  route.upstream_host_mode = upstream_host_mode;
  route.target_port = target_port;
  route.target_uses_tls = target_uses_tls;
  route.tls_verify = tls_verify;
  return route;
}

// Decides whether replace_routes keeps a route's token. Leaving out tls_identity lets running
// connections survive a new certificate. A new field has to be added here, or a change to it would
// not cancel connections using the old route.
bool SameDomainRoute::same_target_as(const SameDomainRoute& other) const {
  return hostname == other.hostname && upstream_path_prefix == other.upstream_path_prefix &&
         target_host == other.target_host && upstream_host_value == other.upstream_host_value &&
         account_id == other.account_id && project_id == other.project_id && domain_id == other.domain_id &&
         activation_generation == other.activation_generation && config_revision == other.config_revision &&
         upstream_host_mode == other.upstream_host_mode && target_port == other.target_port &&
         target_uses_tls == other.target_uses_tls && tls_verify == other.tls_verify;
}

std::string join_upstream_path(const SameDomainRoute& route, std::string_view path_and_query) {
  std::string_view prefix = route.upstream_path_prefix;
  if (prefix.empty() || prefix == "/") return std::string(path_and_query);
  // With prefix "/api", "/" becomes "/api" without a trailing slash, whereas "/v1?x=1" becomes
  // "/api/v1?x=1" and "/?x=1" becomes "/api/?x=1".
  if (path_and_query == "/") return std::string(prefix);
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  return std::string(prefix) + std::string(path_and_query);
}

std::string target_authority(const SameDomainRoute& route) {
  // A colon marks an IPv6 address, which must be stored without brackets: "::1" with port 3000
  // gives "[::1]:3000". The port is written even when it is the scheme's default.
  const bool ipv6 = route.target_host.find(':') != std::string::npos;
  std::string out = ipv6 ? "[" + route.target_host + "]" : route.target_host;
  return out + ":" + std::to_string(route.target_port);
}

CoreResult<core::net::Url> local_target_url(const SameDomainRoute& route, std::string_view path) {
  // The origin is parsed without the path. Joined as one text, a path starting with "@" would turn
  // the target's host and port into user information.
  auto origin = core::net::Url::parse(std::string(route.target_uses_tls ? "https" : "http") + "://" +
                                      target_authority(route));
  // The path reaches the target as the browser sent it.
  auto url = origin ? origin->with_request_target(path) : origin;
  // Reports both failures, since an origin that did not parse is passed through as the error.
  if (!url) return route_error(kBadTargetUrl);
  return std::move(*url);
}

CoreResult<std::string> upstream_host_header(const SameDomainRoute& route) {
  std::string value;
  switch (route.upstream_host_mode) {
    case 1:
      value = target_authority(route);
      break;
    case 2:
      value = route.hostname;
      break;
    case 3:
      // The fields are public, so a route can exist that did not go through create(); the missing
      // value and the unknown mode are therefore handled again.
      if (!route.upstream_host_value) return route_error(kCustomHostMissing);
      value = *route.upstream_host_value;
      break;
    default:
      return route_error(kBadHostMode);
  }
  // For modes 1 and 2 this is the first time the value is checked as a Host value.
  if (auto checked = validate_upstream_host_value(value); !checked) return std::move(checked).error();
  return value;
}

}  // namespace vuru::core::same_domain_routing
