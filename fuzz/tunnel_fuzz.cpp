// Tunnel admission: a request or WebSocket open from the service (first byte 0: HttpRequest, 1:
// WebSocketOpen, the rest its protobuf bytes) against one project forwarding to 127.0.0.1:8080,
// and the header rules of the local request. Whatever the message says, an admitted request goes
// to the configured target and nowhere else, and the local headers carry no line break. First
// byte 2: the headers of a WebSocketOpen as the local server's 101 response (what goes back to
// the service) and its close reason as a Close frame's (what the worker sends on).

#include "agent_tunnel.pb.h"

#include <string>
#include <string_view>

#include "bench/tunnel_bench_project.hpp"
#include "core/common/utf8.hpp"
#include "core/project_tree/indexed_tree.hpp"
#include "core/tunnel_http/admission.hpp"
#include "core/tunnel_http/headers.hpp"
#include "core/tunnel_ws/admission.hpp"
#include "core/tunnel_ws/close_rules.hpp"
#include "core/tunnel_ws/handshake_headers.hpp"
#include "core/tunnel_ws/local_connection.hpp"
#include "core/tunnel_ws/text_util.hpp"
#include "fuzz/fuzz_target.hpp"

namespace pb = ::vexlin::vuru::v1;

namespace {

constexpr std::uint16_t kTargetPort = 8080;

const vuru::core::project_tree::IndexedProjectTree& tree() {
  static const auto indexed =
      vuru::core::project_tree::IndexedProjectTree::build(vuru::bench::tunnel_bench_tree(kTargetPort)).value();
  return indexed;
}

bool holds_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

void admit_http(const pb::HttpRequest& request) {
  namespace http = vuru::core::tunnel_http;
  // One memo across inputs, as one worker session's requests share it.
  static vuru::core::tunnel_common::AdmissionMemo memo;
  auto admitted = http::validate_request(request, tree(), 10 * 1024 * 1024, memo);
  if (!admitted) return;
  VURU_FUZZ_CHECK(admitted->target_host == "127.0.0.1" && admitted->target_port == kTargetPort);
  // The request line's target: origin form, so that it names nothing but a path on that target.
  VURU_FUZZ_CHECK(!admitted->secure && admitted->local_path.starts_with('/') &&
                  admitted->local_path.find_first_of(" \r\n") == std::string::npos);
  auto headers = http::build_request_headers(request.headers(), admitted->upstream_host, http::kMaxRequestHeaderCount,
                                             http::kMaxRequestHeaderBytes);
  if (!headers) return;
  for (const auto& [name, value] : *headers) {
    VURU_FUZZ_CHECK(!holds_line_break(name) && !holds_line_break(value));
  }
}

// Names that never cross the local handshake in either direction.
bool is_handshake_only(std::string_view lower_name) {
  namespace ws = vuru::core::tunnel_ws;
  return ws::is_hop_by_hop_header(lower_name) || lower_name == "content-length" ||
         lower_name == "sec-websocket-key" || lower_name == "sec-websocket-accept" ||
         lower_name == "sec-websocket-version" || lower_name == "sec-websocket-extensions";
}

void admit_websocket(const pb::WebSocketOpen& open) {
  namespace ws = vuru::core::tunnel_ws;
  auto admitted = ws::validate_open_request(open, tree());
  if (!admitted) return;
  VURU_FUZZ_CHECK(admitted->target_host == "127.0.0.1" && admitted->target_port == kTargetPort);
  VURU_FUZZ_CHECK(admitted->local_url.host() == "127.0.0.1" && admitted->local_url.port() == kTargetPort);
  auto headers = ws::build_request_headers(ws::raw_headers(open), admitted->upstream_host, ws::kMaxRequestHeaderCount,
                                           ws::kMaxRequestHeaderBytes);
  if (!headers) return;
  // The Host is the configured one, once, and last.
  VURU_FUZZ_CHECK(!headers->entries.empty() && headers->entries.back().first == "host");
  VURU_FUZZ_CHECK(headers->entries.back().second == std::vector<std::string>{admitted->upstream_host});
  for (const auto& [name, values] : headers->entries) {
    VURU_FUZZ_CHECK(name == "host" || !is_handshake_only(name));
    for (const auto& value : values) VURU_FUZZ_CHECK(!holds_line_break(value));
  }
}

void local_handshake_answer(const pb::WebSocketOpen& open) {
  namespace ws = vuru::core::tunnel_ws;
  const std::vector<ws::RawHeader> response = ws::raw_headers(open);
  if (auto kept = ws::filter_response_headers(response, ws::kMaxResponseHeaderCount, ws::kMaxResponseHeaderBytes)) {
    VURU_FUZZ_CHECK(kept->size() <= ws::kMaxResponseHeaderCount);
    for (const auto& [name, value] : *kept) VURU_FUZZ_CHECK(!is_handshake_only(name) && name == ws::ascii_lower(name));
  }
  static const std::vector<ws::RawHeader> request{{"Sec-WebSocket-Protocol", "chat, v2.chat"}};
  (void)ws::check_local_subprotocol(response, request);
  const std::string reason = ws::sanitize_close_reason(open.path_and_query());
  VURU_FUZZ_CHECK(reason.size() <= ws::kMaxCloseReasonBytes && vuru::core::is_valid_utf8(reason));
}

}  // namespace

VURU_FUZZ_TARGET(tunnel) {
  if (size == 0) return 0;
  const void* message = data + 1;
  const int length = static_cast<int>(size - 1);
  if (data[0] == 0) {
    pb::HttpRequest request;
    if (request.ParseFromArray(message, length)) admit_http(request);
  } else if (data[0] == 1) {
    pb::WebSocketOpen open;
    if (open.ParseFromArray(message, length)) admit_websocket(open);
  } else if (data[0] == 2) {
    pb::WebSocketOpen open;
    if (open.ParseFromArray(message, length)) local_handshake_answer(open);
  }
  return 0;
}
