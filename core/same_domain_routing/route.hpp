#pragma once
// SameDomainRoute: one routed public hostname (one project domain) and where its requests go, with
// the pure helpers every proxy path shares: the exact-hostname check, the upstream Host value, the
// upstream path and the target URL of a request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/net/url.hpp"

namespace vuru::core::same_domain_routing {

// The certificate chain (DER, leaf first, then the local CA) and the leaf's PKCS#8 DER key that
// the proxy presents to the browser for the route's hostname.
struct RouteTlsIdentity {
  std::vector<std::string> certificate_chain;
  std::string private_key_der;
};

// Immutable once built; shared read-only by the table and every request, tunnel and relay.
struct SameDomainRoute {
  std::string hostname;              // normalised; the table key
  std::string upstream_path_prefix;  // "", "/", or "/..." without a trailing "/"
  std::string target_host;
  RouteTlsIdentity tls_identity;
  std::optional<std::string> upstream_host_value;  // used by host mode 3 only
  Uuid account_id;
  Uuid project_id;
  Uuid domain_id;
  std::uint64_t activation_generation = 0;
  std::uint64_t config_revision = 0;
  std::uint32_t upstream_host_mode = 1;  // 1 target authority, 2 public hostname, 3 custom value
  std::uint16_t target_port = 0;
  bool target_uses_tls = false;
  bool tls_verify = true;

  // Validates and builds one route; CoreError::Capture with the failing rule's text (the target
  // host check's CoreError::Protocol unchanged).
  static CoreResult<SameDomainRoute> create(Uuid account_id, Uuid project_id, Uuid domain_id,
                                            std::uint64_t activation_generation, std::uint64_t config_revision,
                                            std::string_view hostname, std::string upstream_path_prefix,
                                            std::uint32_t upstream_host_mode,
                                            std::optional<std::string> upstream_host_value, bool target_uses_tls,
                                            std::string target_host, std::uint16_t target_port, bool tls_verify,
                                            RouteTlsIdentity tls_identity);

  // Every field but tls_identity is equal.
  bool same_target_as(const SameDomainRoute& other) const;
};

inline constexpr std::string_view kHostnameNotExact = "同域本机路由只允许精确 DNS 域名";
inline constexpr std::string_view kHostnameMalformed = "同域本机路由域名格式无效";

// The exact-hostname check: trimmed, ASCII only, no "*", "/", ":", "@", CR, LF, no leading or
// trailing dot, at least two labels of a-z, 0-9 and "-" (1 to 63 characters, no "-" at either
// end); returns the lower-cased name.
CoreResult<std::string> normalize_route_hostname(std::string_view host);

// The check of a Host value sent to a local target: no blanks, "/", "@", CR, LF; an authority.
CoreResult<void> validate_upstream_host_value(std::string_view value);

// The host and port of an authority text ("host" or "host:port", IPv6 in brackets), as a request
// URI carries it; nothing when the text is not one. The host keeps its brackets.
struct AuthorityParts {
  std::string host;
  std::optional<std::uint16_t> port;
};
std::optional<AuthorityParts> parse_http_authority(std::string_view text);

// The path and query asked of the local target: the route's prefix in front of the request's.
std::string join_upstream_path(const SameDomainRoute& route, std::string_view path_and_query);

// "host:port" of the target, the host in brackets when it is an IPv6 address.
std::string target_authority(const SameDomainRoute& route);

// The http(s) URL of the target with the upstream path kept byte for byte as its request target
// (Url::with_request_target); "无法构造本机目标 URL" when it is not one. The host and port are the
// route's whatever the path holds.
CoreResult<core::net::Url> local_target_url(const SameDomainRoute& route, std::string_view path);

// The Host value the local target receives, by the route's host mode.
CoreResult<std::string> upstream_host_header(const SameDomainRoute& route);

}  // namespace vuru::core::same_domain_routing
