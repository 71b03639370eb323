/*
 * Filters the headers of a WebSocket handshake in both directions and checks what the local server
 * agreed to. Both filters first gather the names listed in Connection values, then leave out those
 * names together with the fixed hop-by-hop and handshake fields. HeaderMap groups repeated headers
 * under one lower-case name. The size limits are passed in by the caller, and breaking one fails
 * the whole call instead of cutting the list short.
 */
#include "core/tunnel_ws/handshake_headers.hpp"

#include <array>
#include <limits>

#include "core/common/http_token.hpp"
#include "core/tunnel_common/connection_tokens.hpp"
#include "core/tunnel_ws/text_util.hpp"

namespace vuru::core::tunnel_ws {
namespace {

constexpr std::array<std::string_view, 9> kHopByHop = {"te",           "trailer",           "upgrade",
                                                       "connection",   "keep-alive",        "proxy-connection",
                                                       "transfer-encoding", "proxy-authenticate", "proxy-authorization"};
constexpr std::array<std::string_view, 4> kHandshakeFields = {"sec-websocket-key", "sec-websocket-accept",
                                                              "sec-websocket-version", "sec-websocket-extensions"};

bool is_handshake_field(std::string_view name) {
  for (const auto f : kHandshakeFields)
    if (f == name) return true;
  return false;
}

LocalForwardError handshake_failure(std::string message) { return {std::move(message), kHandshakeFailed, "handshake"}; }

}  // namespace

// Names are compared exactly, so callers lower-case them first; otherwise "Cookie" and "cookie"
// would become two entries. A repeated name adds its value to the existing entry and keeps that
// entry's position.
void HeaderMap::append(const std::string& name, std::string value) {
  for (auto& [n, values] : entries) {
    if (n == name) {
      values.push_back(std::move(value));
      return;
    }
  }
  entries.emplace_back(name, std::vector<std::string>{std::move(value)});
}

void HeaderMap::set(const std::string& name, std::string value) {
  for (auto& [n, values] : entries) {
    if (n == name) {
      values = {std::move(value)};
      return;
    }
  }
  entries.emplace_back(name, std::vector<std::string>{std::move(value)});
}

const std::vector<std::string>* HeaderMap::find(std::string_view name) const {
  for (const auto& [n, values] : entries)
    if (n == name) return &values;
  return nullptr;
}

bool is_hop_by_hop_header(std::string_view lower_name) noexcept {
  for (const auto h : kHopByHop)
    if (h == lower_name) return true;
  return false;
}

Result<void, LocalForwardError> collect_connection_tokens(std::string_view value, std::set<std::string>& drop) {
  if (!tunnel_common::add_connection_tokens(value, drop)) {
    return request_failure("Connection包含非法的动态逐跳WebSocket Header名称");
  }
  return {};
}

Result<HeaderMap, LocalForwardError> build_request_headers(const std::vector<RawHeader>& headers,
                                                           std::string_view upstream_host, std::size_t max_count,
                                                           std::size_t max_bytes) {
  if (headers.size() > max_count) return request_failure("服务端下发的WebSocket Header数量超过客户端安全上限");
  std::size_t total = 0;
  // The count and the sum cover the headers as received, including those dropped later. Both
  // additions are tested for wrap-around, because a wrapped total would look small and pass the
  // byte limit.
  for (const auto& [name, value] : headers) {
    const std::size_t add = name.size() + value.size();
    if (add < name.size() || total > std::numeric_limits<std::size_t>::max() - add) {
      return request_failure("WebSocket请求Header大小计算溢出");
    }
    total += add;
  }
  if (total > max_bytes) return request_failure("服务端下发的WebSocket Header总字节超过客户端安全上限");

  std::set<std::string> drop;
  // This needs its own pass, because a Connection header may come after the header it names. With
  // "X-Trace: 1" followed by "Connection: X-Trace", a single pass would already have copied
  // x-trace.
  for (const auto& [name, value] : headers) {
    if (ascii_iequals(name, "connection")) {
      if (auto r = collect_connection_tokens(value, drop); !r) return std::move(r).error();
    }
  }
  HeaderMap map;
  for (const auto& [raw_name, value] : headers) {
    if (!is_http_token(raw_name)) return request_failure("服务端下发了非法的WebSocket Header名称");
    const std::string name = ascii_lower(raw_name);
    // The name check above applies even to headers skipped here, while the value check below
    // applies only to headers that are kept.
    if (is_hop_by_hop_header(name) || name == "content-length" || name == "host" || is_handshake_field(name) ||
        drop.contains(name)) {
      continue;
    }
    if (has_header_control_byte(value)) return request_failure("服务端下发了非法的WebSocket Header值");
    map.append(name, value);
  }
  if (has_header_control_byte(upstream_host)) return request_failure("上游Host不是合法HTTP Header值");
  // Any received host was skipped in the loop, so this adds a new last entry instead of replacing
  // one.
  map.set("host", std::string(upstream_host));
  return map;
}

Result<std::vector<RawHeader>, LocalForwardError> filter_response_headers(const std::vector<RawHeader>& response,
                                                                          std::size_t max_count, std::size_t max_bytes) {
  std::set<std::string> drop;
  HeaderMap grouped;
  for (const auto& [name, value] : response) {
    const std::string lower = ascii_lower(name);
    if (lower == "connection") {
      if (auto r = collect_connection_tokens(value, drop); !r) return std::move(r).error();
    }
    // Nothing is filtered yet, since a later Connection header can still add names to drop.
    // Grouping also brings repeats together: a, b, a comes out as a, a, b.
    grouped.append(lower, value);
  }
  std::vector<RawHeader> kept;
  std::size_t total = 0;
  for (const auto& [name, values] : grouped.entries) {
    if (is_hop_by_hop_header(name) || name == "content-length" || is_handshake_field(name) || drop.contains(name)) {
      continue;
    }
    for (const auto& value : values) {
      // Unlike the request side, only kept headers count towards the limits. With a limit of 128,
      // the 128th header still passes and the 129th fails.
      if (kept.size() >= max_count) return handshake_failure("本地WebSocket响应Header数量超过允许上限");
      // The name is counted once per value: two set-cookie values of 20 and 30 bytes add 30 and
      // 40, which makes 70.
      const std::size_t add = name.size() + value.size();
      if (total > std::numeric_limits<std::size_t>::max() - add) return handshake_failure("本地WebSocket响应Header大小溢出");
      total += add;
      if (total > max_bytes) return handshake_failure("本地WebSocket响应Header总字节超过允许上限");
      kept.emplace_back(name, value);
    }
  }
  return kept;
}

bool agrees_to_extension(const std::vector<RawHeader>& response) {
  for (const auto& [name, value] : response) {
    if (!ascii_iequals(name, "sec-websocket-extensions")) continue;
    for (const char c : value) {
      // Commas count as empty list separators, so a value such as ", ," is not an agreement.
      if (c != ' ' && c != '\t' && c != ',') return true;
    }
  }
  return false;
}

Result<std::optional<std::string>, SubprotocolError> check_local_subprotocol(const std::vector<RawHeader>& response,
                                                                             const std::vector<RawHeader>& request) {
  // Only the first subprotocol header of the response is examined. Without one the result is an
  // empty optional, which is a success and not an error.
  const RawHeader* chosen = nullptr;
  for (const auto& header : response) {
    if (ascii_iequals(header.first, "sec-websocket-protocol")) {
      chosen = &header;
      break;
    }
  }
  if (chosen == nullptr) return std::optional<std::string>{};
  const std::string_view value = trim_unicode_space(chosen->second);
  // The answer must name a single subprotocol, so a comma-separated list is refused even if each
  // entry was requested.
  if (!is_valid_utf8(chosen->second) || value.empty() || value.find(',') != std::string_view::npos) {
    return SubprotocolError{"本机 WebSocket 返回了非法子协议"};
  }
  for (const auto& [name, line] : request) {
    if (!ascii_iequals(name, "sec-websocket-protocol")) continue;
    std::size_t at = 0;
    // For the line "chat, superchat" and the value "superchat", the first token ends at comma 4,
    // then at becomes 5 and the trimmed rest matches. After a trailing comma at equals the line
    // size, which substr still accepts; the resulting empty token cannot match because value is
    // not empty. The comparison is case-sensitive.
    while (at <= line.size()) {
      const std::size_t comma = line.find(',', at);
      const std::string_view token =
          trim_unicode_space(std::string_view{line}.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      if (token == value) return std::optional<std::string>{std::string(value)};
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  return SubprotocolError{"本机 WebSocket 选择了浏览器未请求的子协议"};
}

}  // namespace vuru::core::tunnel_ws
