/*
 * Filters the header fields of both exchanges. Each direction first gathers the names listed by
 * its Connection fields, then copies the remaining fields with lower-case names, so a field is
 * dropped even when it stands before the Connection field that lists it. Requests are measured
 * before filtering and get their own "host" at the end; responses are filtered and grouped first
 * and measured on what is left. A refusal comes back as a failed Admitted, with no partial list.
 * The functions share no mutable state.
 */
#include "core/tunnel_http/headers.hpp"

#include "agent_tunnel.pb.h"

#include <algorithm>
#include <numeric>

#include "core/common/ascii.hpp"
#include "core/common/http_token.hpp"
#include "core/tunnel_common/connection_tokens.hpp"

namespace vuru::core::tunnel_http {
namespace {

// Entries must stay lower-case: is_hop_by_hop_header compares them exactly, while
// is_fixed_dropped_header ignores case.
constexpr std::string_view kHopByHop[] = {"te", "trailer", "upgrade", "connection", "keep-alive",
                                          "proxy-connection", "transfer-encoding", "proxy-authenticate",
                                          "proxy-authorization"};

// Returns a view into `text`, valid only as long as its characters; text made of blanks alone
// gives an empty view.
std::string_view trim(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool is_valid_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and fail the <
    // 0x20 test; with it UTF-8 text passes, while CR, LF and NUL are refused, so a value cannot
    // start a new header line.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// Stricter than is_valid_value: bytes from 0x80 up fail too.
bool is_visible_ascii_or_tab(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte < 0x7F);
  });
}

// a + b into `total` unless it overflows.
bool add_checked(std::uint64_t& total, std::uint64_t amount) {
  // Tests the room left before adding, because an unsigned sum would wrap silently: with `total`
  // at UINT64_MAX - 3, an amount of 4 is refused and `total` keeps its value.
  if (amount > UINT64_MAX - total) return false;
  total += amount;
  return true;
}

// The names left out of both exchanges whatever Connection lists, matched in any case so that a
// dropped field is never lower-cased: the hop-by-hop names and "content-length", and on the
// request also "host".
bool is_fixed_dropped_header(std::string_view name) noexcept {
  return ascii_iequals(name, "content-length") ||
         std::any_of(std::begin(kHopByHop), std::end(kHopByHop), [&](std::string_view n) { return ascii_iequals(name, n); });
}
bool is_dropped_request_header(std::string_view name) noexcept {
  return ascii_iequals(name, "host") || is_fixed_dropped_header(name);
}

// Whether two fields may share a name: a few fields are compared pairwise, more are taken to.
bool may_repeat_a_name(const ResponseHeaders& fields) {
  constexpr std::size_t kPairwiseFields = 16;
  // A needless true costs only time, since group_by_name leaves the order as it was when no name
  // repeats; 16 fields take at most 120 comparisons.
  if (fields.size() > kPairwiseFields) return true;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (std::size_t j = i + 1; j < fields.size(); ++j) {
      if (fields[i].first == fields[j].first) return true;
    }
  }
  return false;
}

// Puts the fields in order of each name's first appearance, each name's values in their order: a
// sort of positions instead of a map of lists.
void group_by_name(ResponseHeaders& fields) {
  // For names b, a, b the steps give by_name = 1, 0, 2, then first = 0, 1, 0, then order = 0, 2,
  // 1, so the result is b, b, a.
  const std::size_t count = fields.size();
  std::vector<std::size_t> by_name(count);
  std::iota(by_name.begin(), by_name.end(), std::size_t{0});
  std::sort(by_name.begin(), by_name.end(), [&](std::size_t a, std::size_t b) {
    // std::sort is not stable, so equal names are ordered by position; the earliest field of a
    // name then leads its run, which the loop below relies on.
    return fields[a].first != fields[b].first ? fields[a].first < fields[b].first : a < b;
  });
  // first[i]: the position of the first field named as field i.
  std::vector<std::size_t> first(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = by_name[k];
    const bool same_as_before = k > 0 && fields[by_name[k - 1]].first == fields[i].first;
    // The previous entry of the run already holds the run's first position, so it is handed on
    // from neighbour to neighbour.
    first[i] = same_as_before ? first[by_name[k - 1]] : i;
  }
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return first[a] != first[b] ? first[a] < first[b] : a < b;
  });
  ResponseHeaders grouped;
  grouped.reserve(count);
  // Moving is sound because `order` holds each position exactly once and no name is compared after
  // this point.
  for (const std::size_t i : order) grouped.push_back(std::move(fields[i]));
  fields = std::move(grouped);
}

}  // namespace

bool is_hop_by_hop_header(std::string_view name) noexcept {
  return std::find(std::begin(kHopByHop), std::end(kHopByHop), name) != std::end(kHopByHop);
}

Admitted<void> collect_connection_tokens(std::string_view value, std::set<std::string>& names) {
  if (!tunnel_common::add_connection_tokens(value, names)) return request_failure("Connection包含非法的动态逐跳Header名称");
  return {};
}

Admitted<net::HttpHeaders> build_request_headers(const google::protobuf::RepeatedPtrField<pb::Header>& headers,
                                                 std::string_view upstream_host, std::size_t max_count,
                                                 std::size_t max_bytes) {
  // Count and bytes cover the fields as received, including those dropped later, and are checked
  // before any field is copied.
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
    if (ascii_iequals(header.name(), "connection")) {
      if (auto collected = collect_connection_tokens(header.value(), listed); !collected) return std::move(collected).error();
    }
  }

  net::HttpHeaders out;
  out.reserve(static_cast<std::size_t>(headers.size()) + 1);  // the fields kept and "host"
  for (const auto& header : headers) {
    // Comes before the drop tests, so a malformed name fails the whole request even if Connection
    // lists it. Values are checked only for fields that are kept.
    if (!is_http_token(header.name())) return request_failure("服务端下发了非法的请求Header名称");
    if (is_dropped_request_header(header.name())) continue;
    std::string name = ascii_lower(header.name());
    // `listed` holds lower-case names, hence the lookup with the lowered name; the empty test
    // spares the lookup when no Connection field named anything.
    if (!listed.empty() && listed.count(name) > 0) continue;
    if (!is_valid_value(header.value())) return request_failure("服务端下发了非法的请求Header值");
    out.emplace_back(std::move(name), header.value());
  }
  if (!is_valid_value(upstream_host)) return request_failure("上游Host不是合法的HTTP Header值");
  // A received "host" was dropped above, so the result has exactly one, in last place.
  out.emplace_back("host", std::string(upstream_host));
  return out;
}

bool is_event_stream(const net::HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (!ascii_iequals(name, "content-type")) continue;
    // Without a ';' find gives npos and substr keeps the whole value. "Text/Event-Stream ;
    // charset=utf-8" is cut to "Text/Event-Stream " and trimmed, and matches in any case.
    const auto media = trim(std::string_view(value).substr(0, value.find(';')), " \t");
    if (ascii_iequals(media, "text/event-stream") && is_visible_ascii_or_tab(value)) return true;
  }
  return false;
}

Admitted<ResponseHeaders> collect_response_headers(const net::HttpHeaders& headers, std::uint32_t max_count,
                                                   std::uint64_t max_bytes) {
  std::set<std::string> listed;
  for (const auto& [name, value] : headers) {
    if (ascii_iequals(name, "connection")) {
      if (auto collected = collect_connection_tokens(value, listed); !collected) return std::move(collected).error();
    }
  }
  // The kept fields in their order with lower-case names, grouped by name when one repeats; the
  // limits apply in that final order.
  ResponseHeaders out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    if (is_fixed_dropped_header(name)) continue;
    std::string key = ascii_lower(name);
    if (!listed.empty() && listed.count(key) > 0) continue;
    out.emplace_back(std::move(key), value);
  }
  // Grouping needs the names already lower-cased: "Set-Cookie" and "set-cookie" must compare equal
  // to be put together.
  if (may_repeat_a_name(out)) group_by_name(out);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Checked per field, so the first limit crossed decides the message: with max_count 2 and
    // three kept fields, the third fails here unless the first two already exceeded max_bytes. A
    // limit of 0 admits only an empty list.
    if (i >= max_count) return request_failure("本地响应Header数量超过允许上限");
    if (!add_checked(total, out[i].first.size()) || !add_checked(total, out[i].second.size())) {
      return request_failure("本地响应Header大小溢出");
    }
    if (total > max_bytes) return request_failure("本地响应Header总字节超过允许上限");
  }
  return out;
}

bool keep_replay_header(std::string_view name) {
  // Trimming and lowering come first because the list and the prefixes below are compared exactly;
  // " Host " becomes "host" and is dropped.
  const std::string key = ascii_lower(trim(name, " \t\n\v\f\r"));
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
