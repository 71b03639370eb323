#pragma once
// Header rules of the local WebSocket handshake: what of the browser's handshake reaches the local
// server, and what of the local server's 101 response goes back. Connection-scoped headers, the
// handshake's own key/accept/version/extension fields and Content-Length never cross; the Host is
// the one the project configured; both lists are bounded.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/result.hpp"
#include "core/tunnel_ws/forward_error.hpp"

namespace vuru::core::tunnel_ws {

inline constexpr std::size_t kMaxRequestHeaderCount = 256;
inline constexpr std::size_t kMaxRequestHeaderBytes = 65536;
inline constexpr std::size_t kMaxResponseHeaderCount = 128;
inline constexpr std::size_t kMaxResponseHeaderBytes = 32768;

// A raw header as it came (name and value bytes).
using RawHeader = std::pair<std::string, std::string>;

// Lower-case names in order of first insertion, each with its values in insertion order.
struct HeaderMap {
  std::vector<std::pair<std::string, std::vector<std::string>>> entries;

  void append(const std::string& name, std::string value);
  void set(const std::string& name, std::string value);  // replaces every value of `name`
  const std::vector<std::string>* find(std::string_view name) const;
};

// te, trailer, upgrade, connection, keep-alive, proxy-connection, transfer-encoding,
// proxy-authenticate, proxy-authorization (lower-case name).
bool is_hop_by_hop_header(std::string_view lower_name) noexcept;

// Adds the names a Connection value lists (lower-cased) to `drop`.
Result<void, LocalForwardError> collect_connection_tokens(std::string_view value, std::set<std::string>& drop);

// The headers for the local server, ending with host = `upstream_host`.
Result<HeaderMap, LocalForwardError> build_request_headers(const std::vector<RawHeader>& headers,
                                                           std::string_view upstream_host, std::size_t max_count,
                                                           std::size_t max_bytes);

// The kept headers of the local 101 response (lower-case names), from its headers in order.
Result<std::vector<RawHeader>, LocalForwardError> filter_response_headers(const std::vector<RawHeader>& response,
                                                                          std::size_t max_count, std::size_t max_bytes);

// Whether the local 101 response agrees to a WebSocket extension (a Sec-WebSocket-Extensions field
// with any value but blanks). The client offers none, so such an answer fails the handshake
// (RFC 6455 4.1): the frames that follow would use an extension the relay cannot read.
bool agrees_to_extension(const std::vector<RawHeader>& response);

// The subprotocol check local routing applies to the local server's answer: none, the chosen
// subprotocol, or an error text.
struct SubprotocolError {
  std::string message;
};
Result<std::optional<std::string>, SubprotocolError> check_local_subprotocol(const std::vector<RawHeader>& response,
                                                                             const std::vector<RawHeader>& request);

}  // namespace vuru::core::tunnel_ws
