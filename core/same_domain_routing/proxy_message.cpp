/*
 * Reads a proxy request's head into the parts that routing needs, and builds the plain-text
 * answers. split_request_target is the base: both the normalised host and the raw authority start
 * from its result and turn to the Host header only when the target names no authority. The
 * functions keep no state.
 */
#include "core/same_domain_routing/proxy_message.hpp"

#include <boost/url/parse.hpp>

#include <unordered_map>

#include "core/common/ascii.hpp"
#include "core/same_domain_routing/route.hpp"

namespace vuru::core::same_domain_routing {
namespace {

constexpr std::string_view kUriHostInvalid = "代理请求 URI Host 无效";
constexpr std::string_view kHostMissing = "代理请求缺少 Host";

std::string_view without_user_information(std::string_view authority) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority;
}

}  // namespace

// The returned view points into headers and is invalid once they are changed, moved or destroyed.
std::optional<std::string_view> ProxyRequestHead::first(std::string_view lower_name) const {
  for (const auto& [name, value] : headers)
    if (ascii_iequals(name, lower_name)) return std::string_view{value};
  return std::nullopt;
}

// An empty text passes, so callers that need a value must test for that themselves.
bool is_visible_ascii(std::string_view text) noexcept {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

RequestTarget split_request_target(std::string_view target) {
  RequestTarget out;
  if (target.empty() || target == "*") return out;
  if (target.front() == '/') {
    out.path_and_query = std::string(target);
    return out;
  }
  // The has_authority test matters for CONNECT: "localhost:443" can parse as a URI with the scheme
  // "localhost", and must fall through to the authority form.
  if (auto uri = boost::urls::parse_absolute_uri(target); uri && uri->has_authority()) {
    out.authority = std::string(uri->encoded_authority());
    std::string path(uri->encoded_path());
    if (uri->has_query()) path += "?" + std::string(uri->encoded_query());
    if (!path.empty()) out.path_and_query = std::move(path);
    return out;
  }
  // The authority form of CONNECT ("host:port").
  out.authority = std::string(target);
  return out;
}

HeaderPairs header_pairs(const HeaderPairs& received) {
  // One pass numbers the names in order of first appearance and counts each name's entries; the
  // second puts every entry at the next free place of its name's run.
  // Names compare in lower case; each entry keeps its own spelling.
  std::unordered_map<std::string, std::size_t> name_numbers;
  name_numbers.reserve(received.size());
  std::vector<std::size_t> number_of(received.size());
  std::vector<std::size_t> run_start;
  for (std::size_t i = 0; i < received.size(); ++i) {
    const auto [it, is_new] = name_numbers.try_emplace(ascii_lower(received[i].first), run_start.size());
    if (is_new) run_start.push_back(0);
    number_of[i] = it->second;
    ++run_start[it->second];
  }
  // Turns the counts into start positions. For A, b, a the counts are 2 and 1, the starts 0 and 2,
  // and the output order is A, a, b.
  std::size_t offset = 0;
  for (std::size_t& start : run_start) {
    const std::size_t count = start;
    start = offset;
    offset += count;
  }
  HeaderPairs out(received.size());
  for (std::size_t i = 0; i < received.size(); ++i) out[run_start[number_of[i]]++] = received[i];
  return out;
}

// An authority in the target decides alone: if it is malformed the request is refused, even when
// the Host header is good.
Result<std::string, Refusal> proxy_request_host(const ProxyRequestHead& request) {
  const RequestTarget target = split_request_target(request.target);
  if (target.authority && !target.authority->empty()) {
    const std::string_view authority = without_user_information(*target.authority);
    auto parts = parse_http_authority(authority);
    if (!parts) return Refusal{std::string(kUriHostInvalid)};
    auto normalized = normalize_route_hostname(parts->host);
    if (!normalized) return Refusal{std::string(kUriHostInvalid)};
    return std::move(*normalized);
  }
  const auto host = request.first("host");
  if (!host || !is_visible_ascii(*host)) return Refusal{std::string(kHostMissing)};
  auto parts = parse_http_authority(*host);
  if (!parts) return Refusal{std::string(kProxyHostInvalid)};
  auto normalized = normalize_route_hostname(parts->host);
  if (!normalized) return Refusal{std::string(kProxyHostInvalid)};
  return std::move(*normalized);
}

// Does not fail: with neither an authority nor a Host header the result is empty.
std::string addressed_authority(const ProxyRequestHead& request) {
  const RequestTarget target = split_request_target(request.target);
  if (target.authority && !target.authority->empty()) return std::string(without_user_information(*target.authority));
  return std::string(request.first("host").value_or(std::string_view{}));
}

// The no-store header keeps a passing refusal from being cached and shown again later.
ProxyResponse plain_text_response(std::uint16_t status, std::string message) {
  ProxyResponse response;
  response.status = status;
  response.headers = {{"content-type", "text/plain; charset=utf-8"}, {"cache-control", "no-store"}};
  response.body = std::move(message);
  return response;
}

}  // namespace vuru::core::same_domain_routing
