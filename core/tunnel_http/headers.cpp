#include "core/tunnel_http/headers.hpp"

#include "agent_tunnel.pb.h"

#include <algorithm>

namespace vuru::core::tunnel_http {
namespace {

constexpr std::string_view kHopByHop[] = {"te", "trailer", "upgrade", "connection", "keep-alive",
                                          "proxy-connection", "transfer-encoding", "proxy-authenticate",
                                          "proxy-authorization"};
constexpr std::string_view kBlanks = " \t\n\f\r";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

char lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` is `lower_name` in any case.
bool is_named(std::string_view text, std::string_view lower_name) {
  return text.size() == lower_name.size() &&
         std::equal(text.begin(), text.end(), lower_name.begin(), [](char a, char b) { return lower_byte(a) == b; });
}

std::string_view trim(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool is_valid_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

bool is_visible_ascii_or_tab(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte < 0x7F);
  });
}

// a + b into `total` unless it overflows.
bool add_checked(std::uint64_t& total, std::uint64_t amount) {
  if (amount > UINT64_MAX - total) return false;
  total += amount;
  return true;
}

}  // namespace

bool is_hop_by_hop_header(std::string_view name) noexcept {
  return std::find(std::begin(kHopByHop), std::end(kHopByHop), name) != std::end(kHopByHop);
}

Admitted<void> collect_connection_tokens(std::string_view value, std::set<std::string>& names) {
  std::size_t start = 0;
  while (start <= value.size()) {
    const auto comma = value.find(',', start);
    const auto piece = trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start),
                            kBlanks);
    if (!piece.empty()) {
      if (!is_token(piece)) return request_failure("Connection包含非法的动态逐跳Header名称");
      names.insert(lower(piece));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {};
}

Admitted<net::HttpHeaders> build_request_headers(const google::protobuf::RepeatedPtrField<pb::Header>& headers,
                                                 std::string_view upstream_host, std::size_t max_count,
                                                 std::size_t max_bytes) {
  if (static_cast<std::size_t>(headers.size()) > max_count) {
    return request_failure("服务端下发的请求Header数量超过客户端安全上限");
  }
  std::uint64_t total = 0;
  for (const auto& header : headers) {
    if (!add_checked(total, header.name().size()) || !add_checked(total, header.value().size())) {
      return request_failure("请求Header大小计算溢出");
    }
  }
  if (total > max_bytes) return request_failure("服务端下发的请求Header总字节超过客户端安全上限");

  std::set<std::string> listed;
  for (const auto& header : headers) {
    if (header.name().size() == 10 && lower(header.name()) == "connection") {
      if (auto collected = collect_connection_tokens(header.value(), listed); !collected) return std::move(collected).error();
    }
  }

  net::HttpHeaders out;
  out.reserve(static_cast<std::size_t>(headers.size()) + 1);  // the fields kept and "host"
  for (const auto& header : headers) {
    if (!is_token(header.name())) return request_failure("服务端下发了非法的请求Header名称");
    std::string name = lower(header.name());
    if (is_hop_by_hop_header(name) || name == "content-length" || name == "host" || listed.count(name) > 0) continue;
    if (!is_valid_value(header.value())) return request_failure("服务端下发了非法的请求Header值");
    out.emplace_back(std::move(name), header.value());
  }
  if (!is_valid_value(upstream_host)) return request_failure("上游Host不是合法的HTTP Header值");
  out.emplace_back("host", std::string(upstream_host));
  return out;
}

bool is_event_stream(const net::HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (!is_named(name, "content-type") || !is_visible_ascii_or_tab(value)) continue;
    const auto media = trim(std::string_view(value).substr(0, value.find(';')), " \t");
    if (is_named(media, "text/event-stream")) return true;
  }
  return false;
}

Admitted<ResponseHeaders> collect_response_headers(const net::HttpHeaders& headers, std::uint32_t max_count,
                                                   std::uint64_t max_bytes) {
  std::set<std::string> listed;
  for (const auto& [name, value] : headers) {
    if (is_named(name, "connection")) {
      if (auto collected = collect_connection_tokens(value, listed); !collected) return std::move(collected).error();
    }
  }
  // The kept fields by lower-case name, then put in order of each name's first appearance, each
  // name's values in order: a sort of the few fields instead of a map of lists.
  struct Kept {
    std::string name;
    const std::string* value;
    std::size_t first;  // the position of the name's first field
    std::size_t at;
  };
  std::vector<Kept> kept;
  kept.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    std::string key = lower(name);
    if (is_hop_by_hop_header(key) || key == "content-length" || (!listed.empty() && listed.count(key) > 0)) continue;
    kept.push_back({std::move(key), &value, 0, kept.size()});
  }
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.name != b.name ? a.name < b.name : a.at < b.at; });
  for (std::size_t i = 0; i < kept.size(); ++i) kept[i].first = i > 0 && kept[i].name == kept[i - 1].name ? kept[i - 1].first : kept[i].at;
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.first != b.first ? a.first < b.first : a.at < b.at; });

  ResponseHeaders out;
  out.reserve(std::min<std::size_t>(kept.size(), max_count));
  std::uint64_t total = 0;
  for (Kept& field : kept) {
    if (out.size() >= max_count) return request_failure("本地响应Header数量超过允许上限");
    if (!add_checked(total, field.name.size()) || !add_checked(total, field.value->size())) {
      return request_failure("本地响应Header大小溢出");
    }
    if (total > max_bytes) return request_failure("本地响应Header总字节超过允许上限");
    out.emplace_back(std::move(field.name), *field.value);
  }
  return out;
}

bool keep_replay_header(std::string_view name) {
  const std::string key = lower(trim(name, " \t\n\v\f\r"));
  if (key.empty()) return true;
  static constexpr std::string_view kDropped[] = {"te", "host", "upgrade", "trailer", "connection", "keep-alive",
                                                  "content-length", "proxy-connection", "transfer-encoding",
                                                  "x-vexlin-public-request-ticket", "forwarded", "via", "x-real-ip"};
  if (std::find(std::begin(kDropped), std::end(kDropped), key) != std::end(kDropped)) return false;
  // The original hop's forwarding facts and the service's own headers (its secrets among them)
  // are not the sender's request.
  return !key.starts_with("x-forwarded-") && !key.starts_with("x-vexlin-");
}

}  // namespace vuru::core::tunnel_http
