#pragma once
// The request head and the response of the proxy paths as plain values, and the helpers that read
// and build them: the host a request is meant for, the header list in the order the proxy keeps
// it, and the plain-text answer every refusal uses. The HTTP server in the .cpp files converts
// between these and its own types.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/result.hpp"

namespace vuru::core::same_domain_routing {

// The answer text for a proxy request whose Host is missing, malformed or routes nowhere.
inline constexpr std::string_view kProxyHostInvalid = "代理请求 Host 无效";

// (name, value bytes). A browser's headers keep the names as it sent them; the proxy's own and
// the local target's, once passed on, are lower-case.
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct ProxyRequestHead {
  std::string method;
  std::string target;  // the request-target as received
  HeaderPairs headers;  // in the order received, names as the browser spelt them

  // The first value of a header (names compare in ASCII lower case).
  std::optional<std::string_view> first(std::string_view lower_name) const;
};

struct ProxyResponse {
  std::uint16_t status = 200;
  HeaderPairs headers;  // in the order they are written
  std::string body;
};

// What the request-target holds: an authority (absolute form, or the authority form of CONNECT)
// and the path and query text ("/" when there is none).
struct RequestTarget {
  std::optional<std::string> authority;
  std::string path_and_query = "/";
};
RequestTarget split_request_target(std::string_view target);

// Every header in the order the proxy's header map iterates: names (compared in ASCII lower case)
// in order of first appearance, all values of a name together, one pair per value, each pair with
// the name as it was received.
HeaderPairs header_pairs(const HeaderPairs& received);

// The text of a refusal (the body of its 400 answer).
struct Refusal {
  std::string message;
};

// The normalised host the request is meant for (URI authority first, else the Host header; the
// port dropped), or the text of the 400 answer.
Result<std::string, Refusal> proxy_request_host(const ProxyRequestHead& request);
// The authority text the request names, from the same place (the URI's without user information,
// else the Host header's value, else empty), unchecked and with its port.
std::string addressed_authority(const ProxyRequestHead& request);

// A refusal: the message as body, content-type "text/plain; charset=utf-8", cache-control "no-store".
ProxyResponse plain_text_response(std::uint16_t status, std::string message);

// Visible ASCII (0x20-0x7E) or tab only.
bool is_visible_ascii(std::string_view text) noexcept;

}  // namespace vuru::core::same_domain_routing
