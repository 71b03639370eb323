// Tunnel admission: a request or WebSocket open from the service (first byte 0: HttpRequest, 1:
// WebSocketOpen, the rest its protobuf bytes) against one project forwarding to 127.0.0.1:8080,
// and the header rules of the local request. Whatever the message says, an admitted request goes
// to the configured target and nowhere else, and the local headers carry no line break.

#include "agent_tunnel.pb.h"

#include <string>
#include <string_view>

#include "bench/tunnel_bench_project.hpp"
#include "core/project_tree/indexed_tree.hpp"
#include "core/tunnel_http/admission.hpp"
#include "core/tunnel_http/headers.hpp"
#include "core/tunnel_ws/admission.hpp"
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
  auto admitted = http::validate_request(request, tree(), 10 * 1024 * 1024);
  if (!admitted) return;
  VURU_FUZZ_CHECK(admitted->target_host == "127.0.0.1" && admitted->target_port == kTargetPort);
  VURU_FUZZ_CHECK(admitted->local_url.starts_with("http://127.0.0.1:8080/"));
  auto headers = http::build_request_headers(request.headers(), admitted->upstream_host, http::kMaxRequestHeaderCount,
                                             http::kMaxRequestHeaderBytes);
  if (!headers) return;
  for (const auto& [name, value] : *headers) {
    VURU_FUZZ_CHECK(!holds_line_break(name) && !holds_line_break(value));
  }
}

void admit_websocket(const pb::WebSocketOpen& open) {
  auto admitted = vuru::core::tunnel_ws::validate_open_request(open, tree());
  if (!admitted) return;
  VURU_FUZZ_CHECK(admitted->target_host == "127.0.0.1" && admitted->target_port == kTargetPort);
  VURU_FUZZ_CHECK(admitted->local_url.host() == "127.0.0.1" && admitted->local_url.port() == kTargetPort);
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
  }
  return 0;
}
