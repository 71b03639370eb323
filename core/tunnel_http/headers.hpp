#pragma once
// Header rules of the tunnelled exchange: which request headers reach the local service, which
// response headers go back, and the refusal of event streams.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/net/http_client.hpp"
#include "core/tunnel_http/admission.hpp"

namespace google::protobuf {
template <typename Element>
class RepeatedPtrField;
}
namespace vexlin::vuru::v1 {
class Header;
}

namespace vuru::core::tunnel_http {

inline constexpr std::size_t kMaxRequestHeaderCount = 256;
inline constexpr std::size_t kMaxRequestHeaderBytes = 65536;

// Response headers as returned to the service: lower-case names in order of first appearance,
// every value of a name kept together in order.
using ResponseHeaders = std::vector<std::pair<std::string, std::string>>;

// The fixed hop-by-hop names (exact lower-case comparison).
bool is_hop_by_hop_header(std::string_view name) noexcept;

// Adds the names listed in one Connection value (lower-cased) to `names`; fails when a listed
// piece is not a header name.
Admitted<void> collect_connection_tokens(std::string_view value, std::set<std::string>& names);

// The headers of the local request: the service's headers without hop-by-hop, "content-length",
// "host" and Connection-listed names, names lower-cased, then "host" = `upstream_host`.
Admitted<net::HttpHeaders> build_request_headers(const google::protobuf::RepeatedPtrField<pb::Header>& headers,
                                                 std::string_view upstream_host, std::size_t max_count,
                                                 std::size_t max_bytes);

// Whether a Content-Type of the response is "text/event-stream".
bool is_event_stream(const net::HttpHeaders& headers);

// The response headers to return, within the registered count and byte limits.
Admitted<ResponseHeaders> collect_response_headers(const net::HttpHeaders& headers, std::uint32_t max_count,
                                                   std::uint64_t max_bytes);

// The header rule of the webhook replay: false for the connection-level names, "host",
// "content-length", the forwarding names ("forwarded", "via", "x-real-ip", "x-forwarded-*") and
// the service's own "x-vexlin-*" names (trimmed, any case); an empty name is kept.
bool keep_replay_header(std::string_view name);

}  // namespace vuru::core::tunnel_http
